#include "platform/console.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace platform {

namespace {

bool Usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void WriteAll(HANDLE handle, const char* text, std::size_t length) {
    while (length > 0) {
        DWORD done = 0;
        const DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
        // WriteFile may take fewer bytes than asked, so the loop advances by what was taken:
        // 100000 bytes go out as 65536 and then 34464 if both writes complete. A successful write
        // of zero bytes also ends it, as the loop would otherwise spin.
        if (!WriteFile(handle, text, chunk, &done, nullptr) || done == 0) return;
        text += done;
        length -= done;
    }
}

// A GUI program inherits standard handles only when they were redirected;
// started from a console, it can still write to that console.
HANDLE Output(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (Usable(handle)) return handle;
    // Fails when the parent has no console; the null result then sends ShowProgramText to its
    // message box.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return nullptr;
    handle = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    return Usable(handle) ? handle : nullptr;
}

}  // namespace

void ShowProgramText(const char* text, bool error) {
    if (HANDLE handle = Output(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE)) {
        WriteAll(handle, text, std::strlen(text));
        return;
    }
    MessageBoxA(nullptr, text, "comflash", MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

bool StandardErrorIsTerminal() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (!Usable(handle) || GetFileType(handle) != FILE_TYPE_CHAR) return false;
    // NUL is a character device too, but no console.
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) return false;
    // The station's table and the fixture's board move the cursor with
    // escape sequences; a console before Windows 10 shows them as they are.
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

int StandardErrorColumns() {
    const char* text = std::getenv("COMFLASH_COLUMNS");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long columns = std::strtol(text, &end, 10);
        if (*end == '\0' && columns >= 1 && columns <= 10000) return static_cast<int>(columns);
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (!Usable(handle) || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
    // The window's width, not the buffer's: lines wrap at what is seen.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int StandardErrorRows() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (!Usable(handle) || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

void WriteStandardError(const char* text, std::size_t length) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (Usable(handle)) WriteAll(handle, text, length);
}

void WriteStandardError(const char* text) { WriteStandardError(text, std::strlen(text)); }

}  // namespace platform
