#include "engine/run_logs.h"

#include <cstdarg>
#include <ctime>

TraceLog TraceFile;

TraceLog::~TraceLog() { Close(); }

bool TraceLog::IsOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return file_ != nullptr;
}

bool TraceLog::Open(const char* path) {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::fopen(path, "ab");
    return file_ != nullptr;
}

void TraceLog::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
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
    std::fwrite(text, 1, length, file_);
    // Flushed at once: a run that is ended by force still leaves its lines.
    std::fflush(file_);
}

void PrepareManufacturingLog() {
    std::FILE* existing = std::fopen(ManufacturingLogName, "rb");
    if (existing == nullptr) return;
    std::fclose(existing);
    // Removed through the file API; no command interpreter is involved.
    std::remove(ManufacturingLogName);
}

void OpenDebugTrace(int comPort) {
    // Run start happens on the window thread only, so ctime's shared buffer is safe here.
    const std::time_t now = std::time(nullptr);
    const char* date = std::ctime(&now);
    if (date == nullptr) date = "";
    if (!TraceFile.Open(DebugTraceName)) return;
    TraceFile.Line("\r\nStart Time: %.24s\r\n\r\n", date);
    TraceFile.Line("COM Selected\t\t\t\t\t- COM%d\r\n", comPort);
}

void WriteManufacturingLog(std::uint8_t resultCode) {
    std::FILE* log = std::fopen(ManufacturingLogName, "ab");
    if (log == nullptr) return;
    const bool pass = resultCode == 0 || resultCode == 7;  // UpdateComplete, NoUpdateRequired
    std::fprintf(log, pass ? "Pass %d\r\n" : "Fail %d\r\n", resultCode);
    std::fclose(log);
}
