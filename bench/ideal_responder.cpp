// The fastest possible utility, to calibrate the line: asks comflash-sim for an
// application download and answers every block request at once (no pause, no
// loop), then sends the two reboot requests. What it measures per block is the
// simulator's and the pty's own share: the wire time plus their latency.
//   ideal_responder PTY IMAGE
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ideal_responder PTY IMAGE\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[2], "rb");
    if (!f) return 2;
    std::vector<unsigned char> image(389120);
    size_t size = std::fread(image.data(), 1, image.size(), f);
    std::fclose(f);
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) return 1;
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const unsigned char start[2] = {0x01, 0x11};
    if (write(fd, start, 2) != 2) return 1;
    unsigned char got[4];
    int have = 0;
    unsigned char reply[132];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return 1;  // the simulator gave up
        ssize_t n = read(fd, got + have, sizeof got - have);
        if (n <= 0) return 1;
        have += int(n);
        if (have < 4) continue;
        have = 0;
        if (got[0] != 0x03 || got[1] != 0x13) return 1;
        unsigned block = (got[2] << 8) | got[3];
        if ((block + 1) * 128 > size) break;
        reply[0] = 0x83;
        reply[1] = 0x12;
        reply[2] = got[2];
        reply[3] = got[3];
        for (int i = 0; i < 128; ++i) reply[4 + i] = image[block * 128 + i];
        if (write(fd, reply, sizeof reply) != sizeof reply) return 1;
    }
    const unsigned char reboot[2] = {0x01, 0x14};
    for (int i = 0; i < 2; ++i) {
        if (write(fd, reboot, 2) != 2) return 1;
        usleep(20000);
    }
    close(fd);
    return 0;
}
