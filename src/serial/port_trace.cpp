#include "serial/port_trace.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/file.h"

void PortTrace::Open(const char* path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_ != nullptr) std::fclose(file_);
    // As the logs are: never through a link, never a FIFO that would hold
    // the open until somebody reads it; what is refused is not traced.
    file_ = platform::OpenLogFile(path, platform::LogCreation::AppendOrCreate).file;
    // Larger than the longest line, so each line leaves in one write.
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, 8192);
}

void PortTrace::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

bool PortTrace::IsOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return file_ != nullptr;
}

void PortTrace::WriteSelected(int port) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "COM Selected\t\t\t- COM%d\r\n", port);
    if (length > 0) WriteLine(line, static_cast<std::size_t>(length));
}

void PortTrace::WriteBytes(char direction, const std::uint8_t* bytes, std::uint32_t count) {
    // Up to 1024 bytes of one read at 3 characters each, plus the head and CR LF.
    constexpr std::uint32_t MaxBytes = 1024;
    char line[24 + MaxBytes * 3 + 3];
    // Skips the formatting when closed. The lock is released again here, so WriteLine repeats the
    // check.
    if (!IsOpen()) return;
    int length = std::snprintf(line, 24, "%8d %c - ", static_cast<int>(platform::TickCount()), direction);
    if (length <= 0) return;
    // snprintf returns the untruncated length; 23 is the most text the 24-byte head can hold.
    if (length > 23) length = 23;
    static const char Digits[] = "0123456789ABCDEF";
    std::size_t at = static_cast<std::size_t>(length);
    if (count > MaxBytes) count = MaxBytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        // A high digit of zero becomes a space: 0x0A gives " A ", 0x3F gives "3F ".
        line[at++] = byte < 0x10 ? ' ' : Digits[byte >> 4];  // "%2X "
        line[at++] = Digits[byte & 0x0F];
        line[at++] = ' ';
    }
    line[at++] = '\r';
    line[at++] = '\n';
    WriteLine(line, at);
}

void PortTrace::WriteLine(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_ == nullptr) return;
    std::fwrite(text, 1, length, file_);
    // Pushes the line out of the stream buffer now, so it does not wait for later lines or the
    // close.
    std::fflush(file_);
}
