// The port's byte trace: formats, open by each Open, close by Close, and whole
// lines when it shares a file with another trace.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/window_messages.h"
#include "protocol/device_link.h"
#include "serial/port_trace.h"
#include "serial_test_support.h"

using namespace serial_test;

namespace {

// These tests run the byte trace against a temporary file and compare the text it leaves.
// TraceFileScope creates the file and puts its path in COMFLASH_BYTE_TRACE, so it must exist
// before a port is opened for that Open to trace into it; its destructor undoes both. The first
// test drives a PortTrace directly by path, while the others look at the shared PortTraceFile that
// opening a port may start. Text is read back whole and cut up by Lines.
class TraceFileScope {
public:
    TraceFileScope() {
        char pattern[] = "/tmp/comflash-trace-XXXXXX";
        const int fd = mkstemp(pattern);
        close(fd);
        // mkstemp fills in the X's in place, so the path can be copied only after the call.
        path_ = pattern;
        setenv("COMFLASH_BYTE_TRACE", path_.c_str(), 1);
    }
    ~TraceFileScope() {
        unsetenv("COMFLASH_BYTE_TRACE");
        std::remove(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
};

// Splits at CR LF; every line must end with it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line: " << text.substr(at);
            break;
        }
        lines.push_back(text.substr(at, end - at));
        // Steps over both CR and LF: for "a\r\nb\r\n" the starts are 0 and 3, and 6 ends the loop.
        // Empty text gives no lines.
        at = end + 2;
    }
    return lines;
}

}  // namespace

TEST(PortTrace, BytesAreWrittenInTheTraceFormat) {
    TraceFileScope file;
    PortTrace trace;
    trace.Open(file.Path().c_str());
    const std::uint8_t bytes[] = {0x01, 0x15, 0x00, 0xAB, 0x0F, 0xFF};
    trace.WriteBytes('T', bytes, sizeof bytes);
    // A transfer of no bytes still leaves a line, with nothing after the dash.
    trace.WriteBytes('R', bytes, 0);
    trace.WriteSelected(3);
    trace.Close();
    trace.WriteSelected(4);  // closed: nothing
    const auto lines = Lines(file.Text());
    ASSERT_EQ(lines.size(), 3u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, std::regex("( *-?[0-9]+) T - (.*)")));
    EXPECT_GE(match[1].length(), 8);
    // Each byte takes three characters: hex padded with a space to two places, then a space, so
    // 0x0F becomes " F ".
    EXPECT_EQ(match[2].str(), " 1 15  0 AB  F FF ");
    ASSERT_TRUE(std::regex_match(lines[1], match, std::regex("( *-?[0-9]+) R - ")));
    EXPECT_EQ(lines[2], "COM Selected\t\t\t- COM3");
}

TEST(PortTrace, OpenWritesSelectedAndEveryByteBothWaysUntilClose) {
    Pty pty;
    TraceFileScope file;
    // Another trace on the same file (as the debug trace could be): its own
    // handle, its own whole lines.
    std::FILE* other = std::fopen(file.Path().c_str(), "ab");
    ASSERT_NE(other, nullptr);
    std::setvbuf(other, nullptr, _IONBF, 0);

    DeviceLink link;
    WindowThread window([&](unsigned message) {
        if (message == WM_DATA_ARRIVED) link.Read();
    });
    link.SetOwnerWindow(&window);
    ASSERT_EQ(link.Open(1, 115200), 1);
    EXPECT_TRUE(link.ByteTraceOpen());
    std::fputs("other trace line\r\n", other);
    link.RequestVersion();
    ASSERT_EQ(pty.Receive(2).size(), 2u);
    pty.Send({0x03, 0x13, 0x00, 0x05});
    ASSERT_TRUE(window.WaitUntil([&] {
        link.CollectReceived();
        return link.QueuedReplyBytes() >= 4;
    }));
    std::fputs("other trace line\r\n", other);
    link.Close();
    EXPECT_FALSE(link.ByteTraceOpen());
    link.RequestVersion();  // after Close: no trace line
    std::fclose(other);

    const auto lines = Lines(file.Text());
    std::vector<std::string> shapes;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, std::regex(" *-?[0-9]{1,10} ([TR]) - (.*)")))
            shapes.push_back(match[1].str() + " " + match[2].str());
        else
            shapes.push_back(line);
    }
    // Read lines may come in several pieces if the bytes arrived in bursts.
    std::string received;
    std::vector<std::string> rest;
    for (const std::string& shape : shapes) {
        if (shape.rfind("R ", 0) == 0) received += shape.substr(2);
        else rest.push_back(shape);
    }
    EXPECT_EQ(received, " 3 13  0  5 ");
    EXPECT_EQ(rest, (std::vector<std::string>{"COM Selected\t\t\t- COM1", "other trace line", "T  1 15 ",
                                              "other trace line"}));
}

TEST(PortTrace, NotOpenedWithoutTheVariable) {
    Pty pty;
    unsetenv("COMFLASH_BYTE_TRACE");
    SerialPort port;
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    EXPECT_FALSE(port.ByteTrace.IsOpen());
    port.Close();
}

// A FIFO at the trace's path would hold a blocking open until somebody reads
// it, and a link would write the trace elsewhere: both are refused.
TEST(PortTrace, AFifoOrALinkAtThePathIsNotOpened) {
    char pattern[] = "/tmp/comflash-trace-dir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string fifo = dir + "/fifo.txt", target = dir + "/target.txt", link = dir + "/link.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::FILE* made = std::fopen(target.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // A reader comes in the end, so that a blocking open cannot hang the test;
    // the open must have been refused all the same.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    });
    for (const std::string& path : {fifo, link}) {
        SCOPED_TRACE(path);
        PortTrace trace;
        trace.Open(path.c_str());
        EXPECT_FALSE(trace.IsOpen());
        trace.Close();
    }
    reader.join();
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    for (const std::string& path : {fifo, target, link}) std::remove(path.c_str());
    rmdir(dir.c_str());
}
