#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/file.h"

// A log that could not be kept, as values: what failed ("cannot open the
// debug trace"), the log's full path, and why: a refusal of what stands
// there (a link, a device), else the system's error (errno).
struct LogFault {
    const char* what;
    const char* path;
    int error;
    platform::LogRefusal refusal = platform::LogRefusal::System;
};

// Why, in words: "a symbolic link, not followed", "not a regular file", or
// the system error's text.
const char* LogFaultReason(const LogFault& fault);

// Who hears of a log fault: a run's voice, which tells it as it tells every
// other cause. nullptr where a function takes one: nobody.
class LogFaultListener {
public:
    virtual void LogNotKept(const LogFault& fault) = 0;

protected:
    ~LogFaultListener() = default;
};

// The debug trace "KovDbg.txt": opened at run start, written by the
// DownloadThread, closed at run end. Opening, every line and closing happen
// under one lock, so a close on the window thread never cuts a line in half.
class TraceLog {
public:
    TraceLog() = default;
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    bool IsOpen() const;
    // Who hears of this trace's faults; set before it is opened.
    void SetFaultListener(LogFaultListener* listener) { listener_ = listener; }
    // Binary append. Returns false (and stays closed) when the file cannot be
    // opened; the listener is told the path and the reason.
    bool Open(const char* path);
    void Close();
    // One printf-style line; writes nothing while the trace is closed. The
    // first line of an opening that cannot be written is reported as a log
    // fault; later ones of the same opening are not.
    void Line(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

private:
    // Reports a failed write once per opening; called with the lock held.
    void WriteFailed(int error);

    mutable std::mutex lock_;
    std::FILE* file_ = nullptr;
    char path_[256] = {};
    bool writeFailed_ = false;
    LogFaultListener* listener_ = nullptr;
};

constexpr const char* ManufacturingLogName = "MfgLog.txt";
constexpr const char* DebugTraceName = "KovDbg.txt";

// The file names of one run's logs, in the current directory unless they hold a path.
struct RunLogNames {
    std::string Manufacturing = ManufacturingLogName;
    std::string DebugTrace = DebugTraceName;
};

// Run start with the F switch: removes an existing manufacturing log `name`
// (a file only, never a directory of that name). False when one is still
// there, reported to `listener` as a log fault.
bool PrepareManufacturingLog(const char* name = ManufacturingLogName, LogFaultListener* listener = nullptr);
// Run start with the D switch: opens `trace` on `name` and writes the start header.
void OpenDebugTrace(TraceLog& trace, int comPort, const char* name = DebugTraceName);
// Run end with the F switch: appends "Pass %d" or "Fail %d" for `resultCode`
// to `name`. False, reported to `listener` as a log fault, unless the whole
// line reached the file.
bool WriteManufacturingLog(std::uint8_t resultCode, const char* name = ManufacturingLogName,
                           LogFaultListener* listener = nullptr);
