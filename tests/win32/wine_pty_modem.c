/* Preloaded into Wine (LD_PRELOAD) for the Windows tests on a pseudo-terminal.
 *
 * 1. A pty has no modem lines: TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC fail on it,
 *    and Wine's WaitCommEvent then returns at once instead of blocking. Here
 *    those calls succeed on pty slaves, with DTR/RTS kept per descriptor and
 *    CTS, DSR and CD always on. With COMFLASH_MODEM_LOG set, every change of
 *    DTR/RTS is appended to that file as "DTR=d RTS=r".
 * 2. A guard: a test must never reach the machine's real serial ports (here
 *    /dev/ttyS0 is the system console). Any open that lands on a ttyS device,
 *    by whatever name or link, is closed again and fails with EACCES.
 *
 * Build: cc -shared -fPIC -O2 -o wine_pty_modem.so wine_pty_modem.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#define TRACKED_FDS 4096

static unsigned modem_lines[TRACKED_FDS];
static const unsigned always_on = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

static int is_pty_slave(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return 0;
    return major(info.st_rdev) >= 136 && major(info.st_rdev) <= 143;
}

static int is_real_serial_port(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return 0;
    return major(info.st_rdev) == 4 && minor(info.st_rdev) >= 64;  /* /dev/ttyS* */
}

static void log_lines(unsigned before, unsigned after) {
    const unsigned mask = TIOCM_DTR | TIOCM_RTS;
    if ((before & mask) == (after & mask)) return;
    const char *path = getenv("COMFLASH_MODEM_LOG");
    if (path == NULL || path[0] == '\0') return;
    FILE *out = fopen(path, "a");
    if (out == NULL) return;
    fprintf(out, "DTR=%d RTS=%d\n", (after & TIOCM_DTR) != 0, (after & TIOCM_RTS) != 0);
    fclose(out);
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real_ioctl)(int, unsigned long, ...);
    if (real_ioctl == NULL) real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);

    const int modem = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (!modem || fd < 0 || fd >= TRACKED_FDS || !is_pty_slave(fd)) return real_ioctl(fd, request, argument);

    unsigned *bits = (unsigned *)argument;
    const unsigned before = modem_lines[fd];
    switch (request) {
        case TIOCMGET: *bits = modem_lines[fd] | always_on; return 0;
        case TIOCMSET: modem_lines[fd] = *bits & (TIOCM_DTR | TIOCM_RTS); break;
        case TIOCMBIS: modem_lines[fd] |= *bits & (TIOCM_DTR | TIOCM_RTS); break;
        case TIOCMBIC: modem_lines[fd] &= ~*bits; break;
    }
    log_lines(before, modem_lines[fd]);
    return 0;
}

/* The guard. Every open of the process passes here, so it stays cheap: one
 * fstat of a descriptor that was opened anyway. */
static int guarded(int fd) {
    if (fd >= 0 && is_real_serial_port(fd)) {
        close(fd);
        fputs("wine_pty_modem: refused to open a real serial port (ttyS)\n", stderr);
        errno = EACCES;
        return -1;
    }
    if (fd >= 0 && fd < TRACKED_FDS) modem_lines[fd] = 0;
    return fd;
}

typedef int (*open_function)(const char *, int, ...);
typedef int (*openat_function)(int, const char *, int, ...);

#define REAL(name, type) \
    static type real_##name; \
    if (real_##name == NULL) real_##name = (type)dlsym(RTLD_NEXT, #name)

static mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...) {
    REAL(open, open_function);
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return guarded(real_open(path, flags, mode));
}

int open64(const char *path, int flags, ...) {
    REAL(open64, open_function);
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return guarded(real_open64(path, flags, mode));
}

int openat(int dir, const char *path, int flags, ...) {
    REAL(openat, openat_function);
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return guarded(real_openat(dir, path, flags, mode));
}

int openat64(int dir, const char *path, int flags, ...) {
    REAL(openat64, openat_function);
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return guarded(real_openat64(dir, path, flags, mode));
}
