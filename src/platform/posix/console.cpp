#include "platform/console.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

void WriteAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t done = ::write(fd, text, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;  // a closed pipe or a full disk: the run goes on
        text += done;
        length -= static_cast<std::size_t>(done);
    }
}

}  // namespace

void ShowProgramText(const char* text, bool error) { WriteAll(error ? 2 : 1, text, strlen(text)); }

bool StandardErrorIsTerminal() { return isatty(2) == 1; }

namespace {

int ColumnsSetting() {
    const char* text = getenv("COMFLASH_COLUMNS");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long columns = strtol(text, &end, 10);
    return *end == '\0' && columns >= 1 && columns <= 10000 ? static_cast<int>(columns) : 0;
}

}  // namespace

int StandardErrorColumns() {
    if (const int set = ColumnsSetting()) return set;
    winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

int StandardErrorRows() {
    winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
}

void WriteStandardError(const char* text, std::size_t length) { WriteAll(2, text, length); }

void WriteStandardError(const char* text) { WriteAll(2, text, strlen(text)); }

}  // namespace platform
