// ser2net as a test's child: its own config file, in the foreground, on
// free ports of 127.0.0.1, serving one pty through a Telnet (RFC 2217)
// accepter and a raw TCP one. Never the system's config or service.
#pragma once

#include <string>

#include "support/child_process.h"

namespace support {

class Ser2net {
public:
    Ser2net();
    ~Ser2net();  // ends the server
    // Starts it in `directory` for `pty`, with ser2net's packing delay
    // (chardelay) at its default or off; true once both ports accept.
    bool Start(const std::string& pty, bool chardelay, const std::string& directory);
    // rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT.
    std::string Url(const std::string& scheme) const;
    unsigned RawPort() const { return raw_; }

private:
    ChildProcess process_;
    unsigned rfc2217_ = 0;
    unsigned raw_ = 0;
};

// A port of 127.0.0.1 that nothing listens on now.
unsigned FreeLoopbackPort();

}  // namespace support
