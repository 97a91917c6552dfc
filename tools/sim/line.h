// The line the appliance speaks on: a pseudo-terminal, or a TCP connection. The appliance and
// its pacing know nothing of which.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class Line {
public:
    struct Ready {
        bool readable = false;  // Read has something to say (bytes, or the line's end)
        bool hangup = false;    // nobody holds the line, and reading was not asked for
    };

    virtual ~Line() = default;

    // True while the utility holds the line (a pty's slave is open, a client is connected).
    virtual bool Held() = 0;
    // Bytes taken (> 0); 0 while the line takes nothing now; -1 when it cannot take them at all.
    virtual long Write(const std::uint8_t* bytes, std::size_t length) = 0;
    // Bytes from the utility (> 0); 0 for none now; -1 when the utility let go of the line.
    virtual long Read(std::uint8_t* bytes, std::size_t capacity) = 0;
    // Waits up to waitUs for bytes (when wantRead) or room to write (when wantWrite).
    virtual Ready Wait(bool wantRead, bool wantWrite, std::uint64_t waitUs) = 0;
    virtual void Close() = 0;
    // The line's name for others goes (a pty's --link); the line itself stays.
    virtual void DropLink() {}
};

}  // namespace sim
