#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>

// The port's byte trace: the port selected at each open, and every byte
// written (T) and read (R) with the tick count. A sink of its own, separate
// from the debug trace even when both name the same file; each line goes out
// whole with one write in append mode, so lines of both stay whole and in order.
class PortTrace {
public:
    // Opens `path` for appending; a sink already open is closed first.
    void Open(const char* path);
    void Close();
    bool IsOpen() const;

    // "COM Selected\t\t\t- COM%d\r\n"
    void WriteSelected(int port);
    // "%8d T - " (or R) with the tick count, "%2X " per byte, "\r\n".
    void WriteBytes(char direction, const std::uint8_t* bytes, std::uint32_t count);

private:
    void WriteLine(const char* text, std::size_t length);

    mutable std::mutex lock_;
    std::FILE* file_ = nullptr;
};
