// Two pseudo-terminals joined by a simulated serial line: every byte takes
// 10 bit times (start, 8 data, stop) in its direction, one after the other,
// and is handed to the far side only once its last bit would have arrived.
// Bytes are delivered one by one as they fall due, never early, so the relay
// models an ideal UART with no FIFO hold-back: a fair line for any protocol.
//
//   pace_relay --baud 115200 [--link-a PATH] [--link-b PATH]
//              [--ack-log FILE] [--idle-exit SECONDS]
// Prints "a: /dev/pts/N" and "b: /dev/pts/M" on stdout. --baud 0 = no pacing.
// --ack-log writes "<usec>" for every 0x06 byte delivered from b to a
// (the XMODEM receiver's ACKs), monotonic microseconds.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t stopping = 0;
void OnSignal(int) { stopping = 1; }

std::int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One direction of the line: a ring of bytes with the time each falls due.
struct Direction {
    static constexpr unsigned Size = 1 << 16;
    unsigned char bytes[Size];
    std::int64_t due[Size];
    unsigned head = 0, tail = 0;  // tail - head = bytes in flight
    std::int64_t lineFree = 0;     // when the line can start the next byte
    int from = -1, to = -1;
    FILE* ackLog = nullptr;

    unsigned Space() const { return Size - (tail - head); }

    void Accept(const unsigned char* data, int n, std::int64_t now, std::int64_t byteNs) {
        for (int i = 0; i < n; ++i) {
            std::int64_t start = lineFree > now ? lineFree : now;
            lineFree = start + byteNs;
            bytes[tail % Size] = data[i];
            due[tail % Size] = lineFree;
            ++tail;
        }
    }

    // Writes every byte that has fallen due; returns false when the far side is gone.
    bool Deliver(std::int64_t now) {
        unsigned char out[4096];
        int n = 0;
        while (head != tail && due[head % Size] <= now && n < int(sizeof out)) {
            out[n++] = bytes[head % Size];
            ++head;
        }
        if (n == 0) return true;
        int done = 0;
        while (done < n) {
            ssize_t w = write(to, out + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno == EAGAIN) {  // far side full: wait, keep order
                pollfd p{to, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            if (w <= 0) return false;
            done += int(w);
        }
        if (ackLog) {
            std::int64_t us = now / 1000;
            for (int i = 0; i < n; ++i)
                if (out[i] == 0x06) std::fprintf(ackLog, "%lld\n", static_cast<long long>(us));
        }
        return true;
    }

    std::int64_t NextDue() const { return head == tail ? -1 : due[head % Size]; }
};

int MakePty(std::string& name, int& slave) {
    int master = -1;
    char path[128];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return -1;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    name = path;
    return master;
}

}  // namespace

int main(int argc, char** argv) {
    long baud = 115200;
    const char* linkA = nullptr;
    const char* linkB = nullptr;
    const char* ackPath = nullptr;
    long idleExit = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--baud" && v) baud = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--link-a" && v) linkA = argv[++i];
        else if (a == "--link-b" && v) linkB = argv[++i];
        else if (a == "--ack-log" && v) ackPath = argv[++i];
        else if (a == "--idle-exit" && v) idleExit = std::strtol(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: pace_relay --baud N [--link-a P] [--link-b P] [--ack-log F] [--idle-exit S]\n");
            return 2;
        }
    }
    if (baud < 0) return 2;
    const std::int64_t byteNs = baud == 0 ? 0 : (10LL * 1000000000LL) / baud;

    std::string nameA, nameB;
    int slaveA = -1, slaveB = -1;
    int masterA = MakePty(nameA, slaveA);
    int masterB = MakePty(nameB, slaveB);
    if (masterA < 0 || masterB < 0) {
        std::perror("openpty");
        return 1;
    }
    if (linkA) { unlink(linkA); if (symlink(nameA.c_str(), linkA) != 0) std::perror("symlink a"); }
    if (linkB) { unlink(linkB); if (symlink(nameB.c_str(), linkB) != 0) std::perror("symlink b"); }
    std::printf("a: %s\nb: %s\n", nameA.c_str(), nameB.c_str());
    std::fflush(stdout);

    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    static Direction ab, ba;  // large rings: keep them off the stack
    ab.from = masterA; ab.to = masterB;
    ba.from = masterB; ba.to = masterA;
    if (ackPath) ba.ackLog = std::fopen(ackPath, "w");

    std::int64_t lastTraffic = NowNs();
    while (!stopping) {
        std::int64_t now = NowNs();
        if (!ab.Deliver(now) || !ba.Deliver(now)) break;
        if (idleExit > 0 && now - lastTraffic > idleExit * 1000000000LL) break;

        std::int64_t next = -1;
        for (const Direction* d : {&ab, &ba}) {
            std::int64_t due = d->NextDue();
            if (due >= 0 && (next < 0 || due < next)) next = due;
        }
        timespec wait{0, 200000000};  // idle: look again every 200 ms
        if (next >= 0) {
            std::int64_t left = next - now;
            if (left < 0) left = 0;
            wait.tv_sec = left / 1000000000;
            wait.tv_nsec = left % 1000000000;
        }
        pollfd fds[2] = {{masterA, short(ab.Space() > 4096 ? POLLIN : 0), 0},
                         {masterB, short(ba.Space() > 4096 ? POLLIN : 0), 0}};
        int r = ppoll(fds, 2, &wait, nullptr);
        if (r < 0 && errno != EINTR) break;
        now = NowNs();
        Direction* dirs[2] = {&ab, &ba};
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;  // POLLHUP alone: no one holds the slave
            unsigned char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                dirs[i]->Accept(buf, int(n), now, byteNs);
                lastTraffic = now;
            }
        }
    }
    if (ba.ackLog) std::fclose(ba.ackLog);
    if (linkA) unlink(linkA);
    if (linkB) unlink(linkB);
    close(slaveA);
    close(slaveB);
    close(masterA);
    close(masterB);
    return 0;
}
