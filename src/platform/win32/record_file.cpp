#include "platform/record_file.h"

#include <windows.h>

#include <cstdio>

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

}  // namespace

bool AppendRecord(const char* path, const char* text, std::size_t length, char* reason, std::size_t size) {
    // FILE_APPEND_DATA alone: every write goes to the end, whoever else appends.
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SayWhy(GetLastError(), reason, size);
        return false;
    }
    bool whole = WriteOnce(file, text, length, reason, size);
    if (whole && !FlushFileBuffers(file)) {
        SayWhy(GetLastError(), reason, size);
        whole = false;
    }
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
