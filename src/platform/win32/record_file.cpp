#include "platform/record_file.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace platform {

namespace {

void SayWhy(DWORD error, char* reason, std::size_t size) {
    if (reason == nullptr || size == 0) return;
    switch (error) {
    case ERROR_ACCESS_DENIED: std::snprintf(reason, size, "permission denied"); break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: std::snprintf(reason, size, "no such folder"); break;
    case ERROR_SHARING_VIOLATION: std::snprintf(reason, size, "in use by another program"); break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: std::snprintf(reason, size, "disk full"); break;
    default: std::snprintf(reason, size, "error %lu", static_cast<unsigned long>(error)); break;
    }
}

bool WriteOnce(HANDLE handle, const char* text, std::size_t length, char* reason, std::size_t size) {
    DWORD done = 0;
    if (WriteFile(handle, text, static_cast<DWORD>(length), &done, nullptr) && done == length) return true;
    SayWhy(done != length && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError(), reason, size);
    return false;
}

// Whether the file ends its last line: one an earlier run left cut must not
// have the next line glued to it. What cannot be read says nothing.
bool EndsALine(HANDLE file, LONGLONG length) {
    if (length <= 0) return true;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(length - 1);
    at.OffsetHigh = static_cast<DWORD>((length - 1) >> 32);
    char last = '\n';
    DWORD got = 0;
    return !ReadFile(file, &last, 1, &got, &at) || got != 1 || last == '\n';
}

// Takes a cut line back: the file ends where it ended before, unless
// somebody else has written after it.
void CutBack(const char* path, HANDLE file, LONGLONG before, DWORD written) {
    LARGE_INTEGER now{};
    if (!GetFileSizeEx(file, &now) || now.QuadPart != before + written) return;
    HANDLE writer = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = before;
    SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end);
    CloseHandle(writer);
}

// A disk file holds the record whole or not at all, and on its own line.
bool AppendToDiskFile(const char* path, HANDLE file, const char* text, std::size_t length, char* reason,
                      std::size_t size) {
    LARGE_INTEGER before{};
    if (!GetFileSizeEx(file, &before)) {
        SayWhy(GetLastError(), reason, size);
        return false;
    }
    std::string line;
    line.reserve(length + 1);
    if (!EndsALine(file, before.QuadPart)) line += '\n';
    line.append(text, length);
    DWORD done = 0;
    const BOOL wrote = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
    const DWORD error = wrote ? ERROR_DISK_FULL : GetLastError();
    if (done != line.size()) {
        if (done > 0) CutBack(path, file, before.QuadPart, done);
        SayWhy(error, reason, size);
        return false;
    }
    if (!FlushFileBuffers(file)) {
        SayWhy(GetLastError(), reason, size);
        return false;
    }
    return true;
}

}  // namespace

bool AppendRecord(const char* path, const char* text, std::size_t length, char* reason, std::size_t size) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end,
    // whoever else appends. FILE_READ_DATA reads the last byte; where reading
    // is not allowed (an outbound pipe, a file only to be written) it is left out.
    HANDLE file = INVALID_HANDLE_VALUE;
    const DWORD accesses[] = {FILE_APPEND_DATA | FILE_READ_DATA, FILE_APPEND_DATA};
    for (const DWORD access : accesses) {
        file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        SayWhy(GetLastError(), reason, size);
        return false;
    }
    // Only a disk file has a disk to flush to and an end to take back; a
    // pipe, the console or NUL has the line once the write returns.
    const bool whole = GetFileType(file) == FILE_TYPE_DISK ? AppendToDiskFile(path, file, text, length, reason, size)
                                                           : WriteOnce(file, text, length, reason, size);
    CloseHandle(file);
    return whole;
}

bool WriteRecordToStandardOutput(const char* text, std::size_t length, char* reason, std::size_t size) {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN) {
        if (reason != nullptr && size > 0) std::snprintf(reason, size, "no standard output");
        return false;
    }
    return WriteOnce(handle, text, length, reason, size);
}

}  // namespace platform
