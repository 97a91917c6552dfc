#include "engine/run_logs.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <cstdio>

#include "engine/run_outcome.h"
#include "platform/file.h"

namespace {

// A log that cannot be kept must not go unnoticed: a production line reads
// the file, so a missing or stale one is told with where it is and why. The
// current directory makes a bare name findable.
void ReportLogFault(LogFaultListener* listener, const char* what, const char* name, int error,
                    platform::LogRefusal refusal = platform::LogRefusal::System) {
    if (listener == nullptr) return;
    char where[1024];
    platform::FullPathOf(name, where, sizeof where);
    listener->LogNotKept(LogFault{what, where, error, refusal});
}

void ReportLogFault(LogFaultListener* listener, const char* what, const char* name,
                    const platform::LogOpening& opening) {
    switch (opening.refusal) {
    case platform::LogRefusal::SymbolicLink:
    case platform::LogRefusal::NotRegularFile: ReportLogFault(listener, what, name, 0, opening.refusal); return;
    case platform::LogRefusal::None:
    case platform::LogRefusal::System: break;
    }
    ReportLogFault(listener, what, name, opening.error != 0 ? opening.error : EIO);
}

// errno after a failed stream call; some C libraries leave it unset.
int LastError() { return errno != 0 ? errno : EIO; }

}  // namespace

const char* LogFaultReason(const LogFault& fault) {
    switch (fault.refusal) {
    case platform::LogRefusal::SymbolicLink: return "a symbolic link, not followed";
    case platform::LogRefusal::NotRegularFile: return "not a regular file";
    case platform::LogRefusal::None:
    case platform::LogRefusal::System: break;
    }
    return std::strerror(fault.error);
}

TraceLog::~TraceLog() { Close(); }

bool TraceLog::IsOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return file_ != nullptr;
}

bool TraceLog::Open(const char* path) {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ != nullptr) std::fclose(file_);
    std::snprintf(path_, sizeof path_, "%s", path);
    writeFailed_ = false;
    // Appended to across runs, but never through a link or into a FIFO.
    const platform::LogOpening opening = platform::OpenLogFile(path, platform::LogCreation::AppendOrCreate);
    file_ = opening.file;
    if (file_ == nullptr) ReportLogFault(listener_, "cannot open the debug trace", path_, opening);
    return file_ != nullptr;
}

void TraceLog::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ == nullptr) return;
    errno = 0;
    if (std::fclose(file_) != 0) WriteFailed(LastError());
    file_ = nullptr;
}

void TraceLog::WriteFailed(int error) {
    if (writeFailed_) return;
    writeFailed_ = true;
    ReportLogFault(listener_, "cannot write the debug trace", path_, error);
}

void TraceLog::Line(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const int formatted = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (formatted < 0) return;
    std::size_t length = static_cast<std::size_t>(formatted);
    if (length >= sizeof text) {
        // Cut short, but keep the line end so the next line starts on its own.
        length = sizeof text - 1;
        text[length - 2] = '\r';
        text[length - 1] = '\n';
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ == nullptr) return;
    errno = 0;
    const bool whole = std::fwrite(text, 1, length, file_) == length;
    // Flushed at once: a run that is ended by force still leaves its lines.
    if (std::fflush(file_) != 0 || !whole) WriteFailed(LastError());
}

bool PrepareManufacturingLog(const char* name, LogFaultListener* listener) {
    // Removed through the file API; no command interpreter is involved.
    const int error = platform::RemoveFile(name);
    if (error == 0) return true;
    ReportLogFault(listener, "cannot remove the old manufacturing log", name, error);
    return false;
}

void OpenDebugTrace(TraceLog& trace, int comPort, const char* name) {
    // Runs start on the thread that owns them (the window's, or a station's
    // one main thread), never two at once, so ctime's shared buffer is safe here.
    const std::time_t now = std::time(nullptr);
    const char* date = std::ctime(&now);
    if (date == nullptr) date = "";
    if (!trace.Open(name)) return;
    trace.Line("\r\nStart Time: %.24s\r\n\r\n", date);
    trace.Line("COM Selected\t\t\t\t\t- COM%d\r\n", comPort);
}

bool WriteManufacturingLog(std::uint8_t resultCode, const char* name, LogFaultListener* listener) {
    char text[ManufacturingLineSize];
    FormatManufacturingLine(resultCode, text, sizeof text);
    char line[ManufacturingLineSize + 2];
    const int length = std::snprintf(line, sizeof line, "%s\r\n", text);
    char what[64];
    std::snprintf(what, sizeof what, "cannot write \"%.*s\" to the manufacturing log", length - 2, line);
    // The old log was removed at the run's start: whatever stands at the
    // name now (a link, a FIFO, a file) was put there since, and is refused.
    const platform::LogOpening opening = platform::OpenLogFile(name, platform::LogCreation::CreateNew);
    std::FILE* log = opening.file;
    if (log == nullptr) {
        ReportLogFault(listener, what, name, opening);
        return false;
    }
    errno = 0;
    const bool whole = std::fwrite(line, 1, static_cast<std::size_t>(length), log) == static_cast<std::size_t>(length);
    int error = whole ? 0 : LastError();
    // The line reaches the file only at the close: its failure counts too.
    errno = 0;
    if (std::fclose(log) != 0 && error == 0) error = LastError();
    if (error == 0) return true;
    ReportLogFault(listener, what, name, error);
    return false;
}
