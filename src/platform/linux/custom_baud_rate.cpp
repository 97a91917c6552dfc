// Baud rates without a B* constant (14400, 56000, 128000, 256000) are set
// through termios2; its header clashes with <termios.h>, so it lives alone here.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace platform::linux_backend {

bool SetCustomBaudRate(int fd, unsigned baud) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    settings.c_cflag &= ~(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace platform::linux_backend
