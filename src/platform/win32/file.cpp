/*
 * Wraps Win32 file handles for two uses: reading a whole file through File, and opening a log for
 * appending through OpenLogFile, with small helpers for removing a file and expanding a path. File
 * keeps one handle in handle_, where -1 means closed; Open fills it only after the checks pass,
 * and Size and Read fail or return 0 without it. Failures come back in two styles: Open sets
 * problem_, while the log functions translate Windows errors to errno values.
 */
#include "platform/file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

File::~File() { Close(); }

bool File::Open(const char* name) {
    // A File can be reused: an earlier handle is released first, so a failed Open leaves the
    // object closed rather than on the old file.
    Close();
    problem_ = FileProblem::NoSuchFile;
    if (name == nullptr || name[0] == '\0') return false;
    // No sharing: the open fails while another holder has the file open, and
    // nobody can write to it while it is read. Windows names are case-blind
    // already, so no second look is needed.
    HANDLE handle = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Saved at once, because the attribute lookup below may overwrite the thread's last error.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(name);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) problem_ = FileProblem::NoSuchFile;
        else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            problem_ = FileProblem::NotRegularFile;  // a directory opens as access denied
        else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) problem_ = FileProblem::InUse;
        else if (error == ERROR_ACCESS_DENIED) problem_ = FileProblem::PermissionDenied;
        else problem_ = FileProblem::Other;
        return false;
    }
    // A device or pipe carrying an image's name is not an image file.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        problem_ = FileProblem::NotRegularFile;
        return false;
    }
    problem_ = FileProblem::None;
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

bool File::IsOpen() const { return handle_ != -1; }

bool File::Size(std::uint64_t& bytes) const {
    if (handle_ == -1) return false;
    DWORD high = 0;
    const DWORD low = GetFileSize(AsHandle(handle_), &high);
    // 0xFFFFFFFF is also a valid low half of a large size, so only the last error tells failure
    // from success. With high = 1 and low = 0 the result is 4294967296.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    bytes = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
}

// Returns fewer bytes than asked at the end of the file and on a read error alike; the caller sees
// only the total.
std::size_t File::Read(void* buffer, std::size_t count) {
    if (handle_ == -1) return 0;
    auto* into = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        const std::size_t left = count - total;
        // ReadFile takes a 32-bit count, so large reads go in pieces of at most 1 GiB: 2.5 GiB is
        // read as 1, 1 and 0.5.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(AsHandle(handle_), into + total, chunk, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}

void File::Close() {
    if (handle_ == -1) return;
    CloseHandle(AsHandle(handle_));
    // Makes a second Close, or the destructor after it, do nothing.
    handle_ = -1;
}

namespace {

// Codes not listed become EIO, so a failure never turns into 0.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

bool IsReparsePoint(const char* name) {
    const DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

LogOpening OpenLogFile(const char* name, LogCreation creation) {
    LogOpening opening;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never its target;
    // it is then refused below. CREATE_NEW refuses whatever is there.
    const DWORD disposition = creation == LogCreation::CreateNew ? CREATE_NEW : OPEN_ALWAYS;
    HANDLE handle = CreateFileA(name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Translated before the attribute lookups, which can change the last error.
        opening.error = ErrnoOf(GetLastError());
        const DWORD attributes = GetFileAttributesA(name);
        // A directory answers as the C runtime's open would, whatever the disposition.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) opening.error = EACCES;
        opening.refusal = IsReparsePoint(name) ? LogRefusal::SymbolicLink : LogRefusal::System;
        return opening;
    }
    // The opened handle is examined, not the name, so the answer holds for the very file that will
    // be written.
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) opening.refusal = LogRefusal::SymbolicLink;
    else if (GetFileType(handle) != FILE_TYPE_DISK) opening.refusal = LogRefusal::NotRegularFile;
    if (opening.refusal != LogRefusal::None) {
        CloseHandle(handle);
        return opening;
    }
    // On success the descriptor owns the handle. That is why the failure branch here closes the
    // handle, while the later one closes only the descriptor.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        opening.refusal = LogRefusal::System;
        opening.error = EIO;
        return opening;
    }
    opening.file = _fdopen(fd, "ab");
    if (opening.file == nullptr) {
        opening.refusal = LogRefusal::System;
        opening.error = errno != 0 ? errno : EIO;
        _close(fd);  // closes the handle too
    }
    return opening;
}

// A file that is already gone counts as removed and gives 0; other failures return the errno
// value.
int RemoveFile(const char* name) {
    // The C runtime's unlink refuses directories (EACCES) and sets errno.
    if (::_unlink(name) == 0 || errno == ENOENT) return 0;
    return errno;
}

void FullPathOf(const char* name, char* path, std::size_t size) {
    if (size == 0) return;
    const DWORD n = GetFullPathNameA(name, static_cast<DWORD>(size), path, nullptr);
    // When the buffer is too small, GetFullPathNameA returns the size it needs, hence n >= size.
    // The name is then copied as given, cut to fit if necessary.
    if (n == 0 || n >= size) std::snprintf(path, size, "%s", name);
}

}  // namespace platform
