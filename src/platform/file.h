#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Why File::Open refused a file.
enum class FileProblem : std::uint8_t {
    None,
    NoSuchFile,
    NotRegularFile,    // a directory, FIFO, device...
    PermissionDenied,
    InUse,             // another holder has it open exclusively
    Other,
};

// An existing file opened for reading only and without sharing, closed by the
// destructor. Image files are read through it.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `name` (relative to the current directory unless it holds a path)
    // if it exists and is a regular file, and only if no other holder has it
    // open exclusively. Returns false and stays closed otherwise. A file that
    // is already open is closed first.
    //
    // Where the file system is case-sensitive and the exact name is missing,
    // a bare name (no directory part) falls back to the one file in the
    // current directory whose name matches it without regard to case; when
    // several match, nothing is opened and the debug output says so.
    bool Open(const char* name);
    bool IsOpen() const;
    // Why the last Open failed; None after one that succeeded.
    FileProblem Problem() const { return problem_; }

    // The file's size in bytes; false when closed or when it cannot be told.
    bool Size(std::uint64_t& bytes) const;

    // Reads up to `count` bytes from the current position (a fresh file
    // starts at 0). Returns the number of bytes read: fewer than `count` only
    // at the end of the file or on a read error.
    std::size_t Read(void* buffer, std::size_t count);

    void Close();

private:
    // The OS handle: a file descriptor or a HANDLE, -1 when closed.
    std::intptr_t handle_ = -1;
    FileProblem problem_ = FileProblem::None;
};

// How OpenLogFile treats a file that is already there.
enum class LogCreation : std::uint8_t {
    AppendOrCreate,  // appends to it, or creates it
    CreateNew,       // refuses it: only a file this open creates is written
};

// Why OpenLogFile refused.
enum class LogRefusal : std::uint8_t {
    None,
    SymbolicLink,    // a link (Windows: a reparse point) stands there; never followed
    NotRegularFile,  // a FIFO, device or socket
    System,          // the system refused; the error says why
};

// A log file opened for binary appending, or why not.
struct LogOpening {
    std::FILE* file = nullptr;  // closed by the caller (fclose)
    LogRefusal refusal = LogRefusal::None;
    int error = 0;  // an errno value when refusal is System
};

// Opens the log `name` so that nothing is written outside it: a symbolic
// link is never followed, only a regular file is taken, and the open never
// waits (a FIFO without a reader, a device).
LogOpening OpenLogFile(const char* name, LogCreation creation);

// Removes the file `name` and only a file: a directory of that name is left
// alone and reported. Returns 0 when the file is gone (or was never there),
// else an errno value saying why it is still there.
int RemoveFile(const char* name);

// Where `name` lies seen from the current directory, as a full path; `name`
// itself when the current directory cannot be told or the path does not fit.
void FullPathOf(const char* name, char* path, std::size_t size);

}  // namespace platform
