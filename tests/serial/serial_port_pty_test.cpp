// SerialPort over real pseudo-terminals named as COM ports.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/window_messages.h"
#include "platform/debug_output.h"
#include "protocol/device_link.h"
#include "serial/interval_timer.h"
#include "serial/serial_port.h"
#include "serial_test_support.h"

using namespace serial_test;

namespace {

std::uint32_t FrozenClock() { return 5000; }

// Clock frozen for the test: Close's 1000 ms limit can only pass by a real fault.
struct FrozenTime {
    FrozenTime() { IntervalTimer::SetTimeSource(&FrozenClock); }
    ~FrozenTime() { IntervalTimer::SetTimeSource(nullptr); }
};

bool WaitForListening(SerialPort& port) {
    const auto deadline = std::chrono::steady_clock::now() + LongWait;
    while (port.Listening.load() != 1) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(SerialPortPty, OpenConfiguresTheLineAndCloseEndsEverything) {
    Pty pty;
    DebugCapture debug;
    SerialPort port;
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    EXPECT_EQ(port.PortNumber.load(), 1);
    EXPECT_NE(port.ReceiveThreadId.load(), 0u);

    const termios settings = pty.Settings();
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INPCK), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);

    // A pty has no modem lines: the calls fail and change nothing else.
    EXPECT_EQ(port.RaiseControlLines(), 0);
    EXPECT_EQ(port.LowerControlLines(), 0);

    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.PortNumber.load(), 0);
    EXPECT_EQ(port.ReceiveThreadId.load(), 0u);
    EXPECT_EQ(port.Close(), 1);  // again, on no port
    EXPECT_EQ(debug.Text(), "Port Opened\nPort Closed\nPort Closed\n");
}

// One table, run against a pty (what reaches the line discipline) and a
// recording device (the line-settings record itself: a pty forces 8 data bits
// and no parity generation, so those are seen only in the record).
TEST(SerialPortPty, LineSettingsTable) {
    using namespace platform;
    struct Case {
        unsigned baud;
        char parity;
        int dataBits;
        float stopBits;
        int result;
        std::uint8_t parityValue, stopValue;
        tcflag_t ptyFlags;  // PARODD, CMSPAR, CSTOPB as the pty keeps them
    };
    const Case cases[] = {
        {115200, 'n', 8, 1.0f, 1, NoParity, OneStopBit, 0},
        {115200, 'N', 8, 1.0f, 1, NoParity, OneStopBit, 0},
        {9600, 'o', 7, 1.0f, 1, OddParity, OneStopBit, PARODD},
        {9600, 'E', 7, 2.0f, 1, EvenParity, TwoStopBits, CSTOPB},
        {2400, 'm', 8, 1.0f, 1, MarkParity, OneStopBit, PARODD | CMSPAR},
        {2400, 'S', 6, 2.0f, 1, SpaceParity, TwoStopBits, CMSPAR | CSTOPB},
        {110, 'n', 5, 1.5f, 1, NoParity, One5StopBits, CSTOPB},
        {56000, 'n', 8, 1.0f, 1, NoParity, OneStopBit, 0},
        {256000, 'n', 8, 1.0f, 1, NoParity, OneStopBit, 0},
        {14400, 'n', 8, 1.0f, 1, NoParity, OneStopBit, 0},
        {128000, 'n', 8, 1.0f, 1, NoParity, OneStopBit, 0},
        {9601, 'n', 8, 1.0f, 0, 0, 0, 0},
        {230400, 'n', 8, 1.0f, 0, 0, 0, 0},
        {0, 'n', 8, 1.0f, 0, 0, 0, 0},
        {9600, 'x', 8, 1.0f, 0, 0, 0, 0},
        {9600, 'n', 5, 2.0f, 0, 0, 0, 0},
        {9600, 'n', 8, 1.5f, 0, 0, 0, 0},
        {9600, 'n', 6, 1.5f, 0, 0, 0, 0},
        {9600, 'n', 4, 1.0f, 0, 0, 0, 0},
        {9600, 'n', 9, 1.0f, 0, 0, 0, 0},
        {9600, 'n', 8, 1.25f, 0, 0, 0, 0},
    };
    Pty pty;
    SerialPort port;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << ' ' << c.parity << ' ' << c.dataBits << ' ' << c.stopBits);
        ASSERT_EQ(port.Open(1, c.baud, c.parity, c.dataBits, c.stopBits), c.result);
        if (c.result == 1) {
            const termios settings = pty.Settings();
            EXPECT_EQ(settings.c_cflag & (PARODD | CMSPAR | CSTOPB), c.ptyFlags);
            EXPECT_EQ(settings.c_iflag & INPCK, 0u);  // generated, never checked
        } else {
            EXPECT_EQ(port.ReceiveThreadId.load(), 0u);
        }
        port.Close();

        auto device = std::make_unique<FakeCommDevice>();
        FakeCommDevice& fake = *device;
        fake.lastSettings.fDummy2 = 0x1ABCD;  // a field nobody sets survives
        fake.lastSettings.wReserved = 7;
        SerialPort recorded(std::move(device));
        ASSERT_EQ(recorded.Open(1, c.baud, c.parity, c.dataBits, c.stopBits), c.result);
        recorded.Close();
        const auto calls = fake.Calls();
        const bool written = std::find(calls.begin(), calls.end(), "SetLineSettings") != calls.end();
        EXPECT_EQ(written, c.result == 1) << "refused settings are never written";
        if (!written) continue;
        const CommLineSettings& dcb = fake.lastSettings;
        EXPECT_EQ(dcb.DCBlength, 28u);
        EXPECT_EQ(dcb.BaudRate, c.baud);
        EXPECT_EQ(dcb.ByteSize, c.dataBits);
        EXPECT_EQ(dcb.Parity, c.parityValue);
        EXPECT_EQ(dcb.StopBits, c.stopValue);
        EXPECT_EQ(dcb.fBinary, 1u);
        EXPECT_EQ(dcb.fParity, 0u);
        EXPECT_EQ(dcb.fOutxCtsFlow + dcb.fOutxDsrFlow + dcb.fDsrSensitivity, 0u);
        EXPECT_EQ(dcb.fDtrControl, DtrControlDisable);
        EXPECT_EQ(dcb.fRtsControl, RtsControlDisable);
        EXPECT_EQ(dcb.fTXContinueOnXoff, 1u);
        EXPECT_EQ(dcb.fOutX + dcb.fInX + dcb.fErrorChar + dcb.fNull + dcb.fAbortOnError, 0u);
        EXPECT_EQ(dcb.XonLim, 100);
        EXPECT_EQ(dcb.XoffLim, 100);
        EXPECT_EQ(dcb.XonChar, 0x11);
        EXPECT_EQ(dcb.XoffChar, 0x13);
        EXPECT_EQ(dcb.ErrorChar, 0);
        EXPECT_EQ(dcb.EofChar, 0);
        EXPECT_EQ(static_cast<std::uint8_t>(dcb.EvtChar), 0x80);
        EXPECT_EQ(dcb.wReserved1, 0);
        EXPECT_EQ(dcb.fDummy2, 0x1ABCDu);
        EXPECT_EQ(dcb.wReserved, 7);
    }
}

TEST(SerialPortPty, HeldPortCannotBeOpenedAgainUntilClosed) {
    Pty pty;
    DebugCapture debug;
    SerialPort first;
    SerialPort second;
    ASSERT_EQ(first.Open(1, 115200, 'n', 8, 1.0f), 1);
    EXPECT_EQ(second.Open(1, 115200, 'n', 8, 1.0f), 0);
    EXPECT_EQ(second.ReceiveThreadId.load(), 0u);
    EXPECT_EQ(second.OpenFailure().problem, platform::CommOpenProblem::InUse);
    EXPECT_EQ(std::string(second.OpenFailure().device), pty.Name());
    first.Close();
    // The exclusive flag was cleared on close: the port opens again.
    EXPECT_EQ(second.Open(1, 115200, 'n', 8, 1.0f), 1);
    EXPECT_EQ(second.OpenFailure().problem, platform::CommOpenProblem::None);
    second.Close();
}

TEST(SerialPortPty, PortHeldByAnotherProgramsLockIsBusy) {
    Pty pty;
    const int other = open(pty.Name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    DebugCapture debug;
    SerialPort port;
    EXPECT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 0);
    EXPECT_EQ(port.OpenFailure().problem, platform::CommOpenProblem::InUse);
    EXPECT_EQ(port.OpenFailure().port, 1);
    close(other);
}

TEST(SerialPortPty, MissingPortFailsAndSaysSo) {
    setenv("COMFLASH_COM3", "/dev/comflash-no-such-port", 1);
    DebugCapture debug;
    SerialPort port;
    EXPECT_EQ(port.Open(3, 115200, 'n', 8, 1.0f), 0);
    EXPECT_EQ(port.ReceiveThreadId.load(), 0u);
    EXPECT_EQ(port.OpenFailure().problem, platform::CommOpenProblem::NoSuchDevice);
    EXPECT_STREQ(port.OpenFailure().device, "/dev/comflash-no-such-port");
    EXPECT_EQ(port.OpenFailure().port, 3);
    unsetenv("COMFLASH_COM3");
}

// A COMFLASH_COM<n> that does not fit is a path too long, told so, and never
// passed over for a port of the machine.
TEST(SerialPortPty, PathTooLongFailsAndSaysSo) {
    const std::string tooLong(10000, 'x');
    setenv("COMFLASH_COM1", tooLong.c_str(), 1);
    DebugCapture debug;
    SerialPort port;
    EXPECT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 0);
    EXPECT_EQ(port.ReceiveThreadId.load(), 0u);
    EXPECT_EQ(port.OpenFailure().problem, platform::CommOpenProblem::NameTooLong);
    EXPECT_GT(port.OpenFailure().nameLimit, 0u);
    EXPECT_EQ(debug.Text().find("none found"), std::string::npos);
    unsetenv("COMFLASH_COM1");
}

// Messages without a line end of their own still end their line on standard error.
TEST(SerialPortPty, DebugOutputEndsEveryMessageWithALineEnd) {
    DebugCapture debug;
    platform::DebugOutput("Terminate Thread");
    platform::DebugOutput("Size doesn't match buffer size");
    platform::DebugOutput("Thread abnormally terminated\n");
    EXPECT_EQ(debug.Text(), "Terminate Thread\nSize doesn't match buffer size\nThread abnormally terminated\n");
}

TEST(SerialPortPty, PacketsReachTheLineExactlyAndTheQueueEmpties) {
    Pty pty;
    DeviceLink link;
    ASSERT_EQ(link.Open(1, 115200), 1);
    EXPECT_EQ(link.RequestVersion(), 1);
    EXPECT_EQ(pty.Receive(2), (std::vector<std::uint8_t>{0x01, 0x15}));
    // The transmit queue is empty: what is queued next goes out alone.
    ASSERT_EQ(link.SendQueued(), 1);
    EXPECT_TRUE(pty.NothingWaiting());

    std::uint8_t image[4 * 128];
    for (unsigned i = 0; i < sizeof image; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(link.SendBlockReply(0x12, 2, image), 1);
    const std::vector<std::uint8_t> reply = pty.Receive(132);
    ASSERT_EQ(reply.size(), 132u);
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + 4),
              (std::vector<std::uint8_t>{0x83, 0x12, 0x00, 0x02}));
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 4, reply.end()),
              std::vector<std::uint8_t>(image + 256, image + 384));
    EXPECT_TRUE(pty.NothingWaiting());
    link.Close();
}

TEST(SerialPortPty, ReceivedBytesReachTheReceiveQueueInOrderThroughTheMessage) {
    Pty pty;
    SerialPort port;
    std::atomic<int> reads{0};
    WindowThread window([&](unsigned message) {
        if (message == WM_DATA_ARRIVED) {
            port.Read();
            ++reads;
        }
    });
    port.SetOwnerWindow(&window);
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);

    ByteQueue packets;
    std::vector<std::uint8_t> got;
    auto collect = [&] {
        port.MoveReceivedBytes(packets);
        while (packets.Count() != 0) got.push_back(packets.Take());
    };
    pty.Send({0x03, 0x13, 0x00, 0x05});
    ASSERT_TRUE(window.WaitUntil([&] { return port.ReceiveQueueHasBytes() && (collect(), got.size() >= 4); }));
    pty.Send({0x83, 0x01});
    ASSERT_TRUE(window.WaitUntil([&] { return (collect(), got.size() >= 6); }));
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x03, 0x13, 0x00, 0x05, 0x83, 0x01}));
    EXPECT_GE(window.Posted(), 1);
    port.Close();
}

TEST(SerialPortPty, UnreadBytesArePostedOnceNotFlooded) {
    Pty pty;
    SerialPort port;
    WindowThread window([](unsigned) {});  // never reads
    port.SetOwnerWindow(&window);
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    pty.Send({0x01, 0x02});
    ASSERT_TRUE(window.WaitForPosts(1));
    pty.Send({0x03});  // new bytes: reported again
    ASSERT_TRUE(window.WaitForPosts(2));
    // An observation window, not a synchronisation: a level-triggered wait
    // would have posted thousands of messages by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(window.Posted(), 2);
    EXPECT_EQ(port.Read(), 1);
    {
        std::lock_guard<std::mutex> guard(port.ReceiveLock);
        EXPECT_EQ(port.ReceiveQueue.Count(), 3);
    }
    port.Close();
}

TEST(SerialPortPty, CloseWakesABlockedReceiveThreadWithoutForce) {
    Pty pty;
    FrozenTime frozen;
    for (int round = 0; round < 20; ++round) {
        DebugCapture debug;
        SerialPort port;
        ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
        // Half of the rounds close while the thread may still be starting.
        if (round % 2 == 0) {
            ASSERT_TRUE(WaitForListening(port));
        }
        EXPECT_EQ(port.Close(), 1);
        EXPECT_EQ(port.ReceiveThreadId.load(), 0u);
        EXPECT_EQ(debug.Text(), "Port Opened\nPort Closed\n");
    }
}

TEST(SerialPortPty, ReadAfterCloseReadsNothing) {
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    pty.Send({0x55});
    port.Close();
    EXPECT_EQ(port.Read(), 0);
    EXPECT_FALSE(port.ReceiveQueueHasBytes());
    // Writes and control lines on the closed port act on nothing.
    port.TransmitQueue.Append(0x01);
    EXPECT_EQ(port.Write(port.TransmitQueue), 0);
    EXPECT_EQ(port.TransmitQueue.Count(), 0);
    EXPECT_EQ(port.RaiseControlLines(), 0);
    EXPECT_EQ(port.LowerControlLines(), 0);
}

TEST(SerialPortPty, ReceiveQueueNeverOverflowsAndNothingIsLost) {
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    std::vector<std::uint8_t> sent(300);
    for (unsigned i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i);
    pty.Send(sent);
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + LongWait;
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(port.Read(), 1);
        {
            std::lock_guard<std::mutex> guard(port.ReceiveLock);
            EXPECT_LE(port.ReceiveQueue.Count(), ByteQueue::Capacity);
        }
        ByteQueue packets;
        port.MoveReceivedBytes(packets);
        while (packets.Count() != 0) got.push_back(packets.Take());
    }
    EXPECT_EQ(got, sent);
    port.Close();
}

TEST(SerialPortPty, ConcurrentReadsAndMovesLoseAndDuplicateNothing) {
    Pty pty;
    SerialPort port;
    WindowThread window([&](unsigned message) {
        if (message == WM_DATA_ARRIVED) port.Read();
    });
    port.SetOwnerWindow(&window);
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    std::vector<std::uint8_t> sent(3000);
    for (unsigned i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    std::thread sender([&] {
        for (std::size_t at = 0; at < sent.size(); at += 7) {
            const std::size_t n = std::min<std::size_t>(7, sent.size() - at);
            pty.Send(std::vector<std::uint8_t>(sent.begin() + at, sent.begin() + at + n));
        }
    });
    // The worker's side: whenever bytes are there, move them out (the packet
    // queue is emptied as the reply handler would).
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + LongWait;
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        ByteQueue packets;
        if (port.MoveReceivedBytes(packets) == 0) std::this_thread::yield();
        while (packets.Count() != 0) got.push_back(packets.Take());
    }
    sender.join();
    EXPECT_EQ(got, sent);
    port.Close();
}

// Two readers at once, as the window thread and a worker could be: each takes
// what is waiting whenever it can, one byte at a time or a backlog, and the
// worker moves the bytes on. Every byte comes out once, in the order sent.
TEST(SerialPortPty, TwoReadersAtOnceKeepEveryByteInOrder) {
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    std::vector<std::uint8_t> sent(200000);
    for (unsigned i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // Mostly single bytes, now and then a burst that builds a backlog.
        for (std::size_t at = 0; at < sent.size();) {
            const std::size_t n = std::min<std::size_t>(at % 997 == 0 ? 600 : 1 + at % 3, sent.size() - at);
            std::size_t put = 0;
            while (put < n) {
                const ssize_t w = write(pty.Master(), sent.data() + at + put, n - put);
                if (w > 0) put += static_cast<std::size_t>(w);
                else std::this_thread::yield();
            }
            at += n;
        }
    });
    std::thread window([&] {
        while (!done.load()) port.Read();
    });
    std::vector<std::uint8_t> got;
    got.reserve(sent.size());
    const auto deadline = std::chrono::steady_clock::now() + LongWait;
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        port.ReadForWorker();
        ByteQueue packets;
        port.MoveReceivedBytes(packets);
        while (packets.Count() != 0) got.push_back(packets.Take());
    }
    done = true;
    window.join();
    sender.join();
    ASSERT_EQ(got.size(), sent.size());
    std::size_t misplaced = 0;
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (got[i] != sent[i]) ++misplaced;
    EXPECT_EQ(misplaced, 0u);
    port.Close();
}

TEST(SerialPortPty, AHungUpLineNeitherSpinsNorBlocksClose) {
    FrozenTime frozen;
    DebugCapture debug;
    auto pty = std::make_unique<Pty>();
    SerialPort port;
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    ASSERT_TRUE(WaitForListening(port));
    pty.reset();  // the other end goes away: the port reports a hang-up from now on
    timespec before{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    // An observation window: a spinning receive thread would burn it all.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    timespec after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 250.0);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(debug.Text(), "Port Opened\nPort Closed\n");
}

TEST(SerialPortPty, BytesLeftInTheDriverByAFullQueueAreReadOnceThereIsRoom) {
    Pty pty;
    SerialPort port;
    WindowThread window([&](unsigned message) {
        if (message == WM_DATA_ARRIVED) port.Read();
    });
    port.SetOwnerWindow(&window);
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    std::vector<std::uint8_t> sent(400);
    for (unsigned i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    pty.Send(sent);
    ASSERT_TRUE(window.WaitUntil([&] {
        std::lock_guard<std::mutex> guard(port.ReceiveLock);
        return port.ReceiveQueue.Count() == ByteQueue::Capacity;
    }));
    // Nothing new arrives from the line now; the rest must still come.
    std::vector<std::uint8_t> got;
    ByteQueue packets;
    port.MoveReceivedBytes(packets);
    while (packets.Count() != 0) got.push_back(packets.Take());
    ASSERT_TRUE(window.WaitUntil([&] {
        port.MoveReceivedBytes(packets);
        while (packets.Count() != 0) got.push_back(packets.Take());
        return got.size() >= sent.size();
    }));
    EXPECT_EQ(got, sent);
    port.Close();
}

// As an ordinary user (root ignores TIOCEXCL and file modes): a port that
// may not be opened says so, and the port's own exclusive flag never refuses
// its next open.
TEST(SerialPortPty, OrdinaryUserSeesPermissionAndReopensItsOwnPort) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an ordinary user";
    Pty pty;
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(chmod(pty.Name().c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(output[1], 2);
        setenv("COMFLASH_DEBUG", "1", 1);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int code = 0;
        {
            SerialPort port;
            if (port.Open(1, 115200, 'n', 8, 1.0f) != 0) code = 11;
            else if (port.OpenFailure().problem != platform::CommOpenProblem::PermissionDenied) code = 13;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(output[1]);
    char text[512] = {};
    const ssize_t got = read(output[0], text, sizeof text - 1);
    close(output[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(got, 0);

    ASSERT_EQ(chmod(pty.Name().c_str(), 0666), 0);
    const pid_t again = fork();
    ASSERT_GE(again, 0);
    if (again == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int code = 0;
        {
            SerialPort port;
            SerialPort other;
            if (port.Open(1, 115200, 'n', 8, 1.0f) != 1) code = 11;
            else if (other.Open(1, 115200, 'n', 8, 1.0f) != 0) code = 12;  // held: refused
            port.Close();
            if (code == 0 && port.Open(1, 115200, 'n', 8, 1.0f) != 1) code = 13;  // our own flag cleared
            port.Close();
        }
        _exit(code);
    }
    waitpid(again, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// Clocks that count their readings: a write that polls the clock in a loop
// while the line is full reads it without end, one that sleeps in the
// driver's wait a few times.
std::atomic<long> ClockReads{0};
std::uint32_t CountedFrozenClock() {
    ClockReads.fetch_add(1);
    return 5000;
}
std::uint32_t CountedRealClock() {
    ClockReads.fetch_add(1);
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct CountedTime {
    explicit CountedTime(IntervalTimer::ClockFunction clock) {
        ClockReads = 0;
        IntervalTimer::SetTimeSource(clock);
    }
    ~CountedTime() { IntervalTimer::SetTimeSource(nullptr); }
};

// The peer reads nothing: about 17 KB (129 whole block replies and part of
// the 130th) fill a pseudo-terminal before a write has to wait.
constexpr int FullLineBlocks = 100;

std::vector<std::uint8_t> BlockReplyBytes(const std::uint8_t* image, int block) {
    std::vector<std::uint8_t> bytes(132);
    bytes[0] = 0x83;
    bytes[1] = 0x12;
    bytes[2] = static_cast<std::uint8_t>(block >> 8);
    bytes[3] = static_cast<std::uint8_t>(block & 0xFF);
    std::copy(image + block * 128, image + block * 128 + 128, bytes.begin() + 4);
    return bytes;
}

// Waits (bounded) until the writer has sent at least `blocks` and then
// stopped getting further: the line is full and its write waits.
bool WaitForLineFull(const std::atomic<int>& sent, int blocks) {
    const auto deadline = std::chrono::steady_clock::now() + LongWait;
    int last = -1;
    while (sent.load() < blocks || sent.load() != last) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        last = sent.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace

TEST(SerialPortPty, AFullLineIsWaitedForAsleepAndEveryPacketArrivesWhole) {
    Pty pty;
    CountedTime clock(&CountedFrozenClock);  // the limit cannot pass: only the peer ends the wait
    DeviceLink link;
    ASSERT_EQ(link.Open(1, 115200), 1);
    constexpr int Blocks = 200;
    static std::uint8_t image[Blocks * 128];
    for (unsigned i = 0; i < sizeof image; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + i / 128);

    std::atomic<int> failures{0};
    std::atomic<int> sent{0};
    std::thread writer([&] {
        for (int block = 0; block < Blocks; ++block, ++sent)
            if (link.SendBlockReply(0x12, block, image) != 1) ++failures;
    });
    // Whatever happens, the writer is let go before the test ends.
    struct Drain {
        const Pty& pty;
        std::thread& writer;
        ~Drain() {
            while (writer.joinable()) {
                std::vector<std::uint8_t> rest = pty.Receive(512);
                if (rest.empty()) writer.join();
            }
        }
    };
    const bool full = WaitForLineFull(sent, FullLineBlocks);
    Drain drain{pty, writer};
    ASSERT_TRUE(full);
    ASSERT_LT(sent.load(), Blocks);
    // The writer now waits for room; while it does, it hardly looks at the clock.
    const long before = ClockReads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LE(ClockReads.load() - before, 20);

    const std::vector<std::uint8_t> received = pty.Receive(Blocks * 132);
    writer.join();
    EXPECT_EQ(sent.load(), Blocks);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(link.PacketUnfinished(), 0);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(Blocks * 132));
    for (int block = 0; block < Blocks; ++block) {
        SCOPED_TRACE(block);
        const std::vector<std::uint8_t> packet(received.begin() + block * 132, received.begin() + block * 132 + 132);
        ASSERT_EQ(packet, BlockReplyBytes(image, block));
    }
    link.Close();
}

TEST(SerialPortPty, ALineThatStaysFullFailsTheWriteTracesWhatWentOutAndSendsNothingMore) {
    Pty pty;
    char tracePath[] = "/tmp/comflash-stalled-trace-XXXXXX";
    const int traceFd = mkstemp(tracePath);
    ASSERT_GE(traceFd, 0);
    close(traceFd);
    setenv("COMFLASH_BYTE_TRACE", tracePath, 1);
    CountedTime clock(&CountedRealClock);
    DeviceLink link;
    ASSERT_EQ(link.Open(1, 115200), 1);
    unsetenv("COMFLASH_BYTE_TRACE");
    static std::uint8_t image[256 * 128];
    for (unsigned i = 0; i < sizeof image; ++i) image[i] = static_cast<std::uint8_t>(i * 5);

    // Nobody reads: block replies go out until one cannot be finished in time.
    int sent = 0;
    while (sent < 256 && link.SendBlockReply(0x12, sent, image) == 1) ++sent;
    ASSERT_LT(sent, 256);
    EXPECT_EQ(link.PacketUnfinished(), 1);
    EXPECT_LE(ClockReads.load(), 20 + 2 * sent);  // asleep in the wait, not polling
    // Nothing follows the cut packet, not even a short request.
    EXPECT_EQ(link.RequestReboot(), 0);
    EXPECT_EQ(link.SendBlockReply(0x12, sent + 1, image), 0);

    std::vector<std::uint8_t> received;
    for (;;) {
        std::vector<std::uint8_t> more = pty.Receive(1);
        if (more.empty()) break;
        received.insert(received.end(), more.begin(), more.end());
        if (pty.NothingWaiting()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (pty.NothingWaiting()) break;
        }
    }
    link.Close();
    // A new open starts clean.
    ASSERT_EQ(link.Open(1, 115200), 1);
    EXPECT_EQ(link.PacketUnfinished(), 0);
    EXPECT_EQ(link.RequestVersion(), 1);
    EXPECT_EQ(pty.Receive(2), (std::vector<std::uint8_t>{0x01, 0x15}));
    link.Close();
    ASSERT_GT(received.size(), static_cast<std::size_t>(sent * 132));
    ASSERT_LT(received.size(), static_cast<std::size_t>(sent * 132 + 132));
    for (int block = 0; block < sent; ++block)
        ASSERT_EQ(std::vector<std::uint8_t>(received.begin() + block * 132, received.begin() + block * 132 + 132),
                  BlockReplyBytes(image, block));

    // The trace holds the bytes that reached the line, the cut packet's part included.
    std::FILE* trace = std::fopen(tracePath, "rb");
    ASSERT_NE(trace, nullptr);
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, trace)) > 0;) text.append(chunk, got);
    std::fclose(trace);
    std::remove(tracePath);
    std::size_t traced = 0;
    for (std::size_t at = text.find(" T - "); at != std::string::npos; at = text.find(" T - ", at + 1)) {
        const std::size_t end = text.find("\r\n", at);
        traced += (end - at - 5) / 3;
    }
    EXPECT_EQ(traced, received.size());
}

namespace {

// The bytes the byte trace at `path` says were read from the line.
std::size_t TracedReadBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    std::size_t bytes = 0;
    char line[8192];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const char* at = std::strstr(line, " R - ");
        if (at == nullptr) continue;
        // "%2X " per byte: three characters each, up to the CR LF.
        bytes += std::strcspn(at + 5, "\r\n") / 3;
    }
    std::fclose(file);
    return bytes;
}

}  // namespace

// While the worker pauses, the receive thread reads every arrival: the driver
// never fills however much comes, what the receive queue cannot hold is
// dropped, and once the pause ends the worker reads on from an empty driver.
TEST(SerialPortPty, WhileTheWorkerPausesTheLineIsStillRead) {
    Pty pty;
    char tracePath[] = "/tmp/comflash_pause_trace_XXXXXX";
    const int traceFd = mkstemp(tracePath);
    ASSERT_GE(traceFd, 0);
    close(traceFd);
    SerialPort port;
    port.ByteTracePath = tracePath;
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    ASSERT_TRUE(WaitForListening(port));
    port.SetWorkerReads(true);
    port.SetWorkerPausing(true);
    std::vector<std::uint8_t> flood(2000);
    for (unsigned i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i * 7 + 1);
    pty.Send(flood);
    const auto deadline = std::chrono::steady_clock::now() + LongWait;
    while (TracedReadBytes(tracePath) < flood.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a file another thread writes
    EXPECT_EQ(TracedReadBytes(tracePath), flood.size());
    port.SetWorkerPausing(false);
    // After the pause: the first 255 bytes, then what comes next, nothing in between.
    pty.Send({0xA5});
    ByteQueue packets;
    std::vector<std::uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + LongWait;
    while (got.size() < ByteQueue::Capacity + 1u && std::chrono::steady_clock::now() < until) {
        port.ReadForWorker();
        port.MoveReceivedBytes(packets);
        while (packets.Count() != 0) got.push_back(packets.Take());
        if (got.size() < ByteQueue::Capacity + 1u) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got.size(), ByteQueue::Capacity + 1u);
    EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, flood.begin()));
    EXPECT_EQ(got.back(), 0xA5);
    EXPECT_EQ(port.Close(), 1);
    std::remove(tracePath);
}
