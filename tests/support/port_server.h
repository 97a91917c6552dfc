// ser2net as a test's child: its own config file, in the foreground, on
// free ports of 127.0.0.1, serving each pty through a Telnet (RFC 2217)
// accepter and a raw TCP one. Never the system's config or service.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace support {

class Ser2net {
public:
    Ser2net();
    ~Ser2net();  // ends the server
    // Starts it in `directory` for `pty`, with ser2net's packing delay
    // (chardelay) at its default or off; true once both ports accept.
    bool Start(const std::string& pty, bool chardelay, const std::string& directory);
    // The same for several ptys in one config, as a console server serves its lines.
    bool Start(const std::vector<std::string>& ptys, bool chardelay, const std::string& directory);
    // rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT of the pty at `index`.
    std::string Url(const std::string& scheme, std::size_t index = 0) const;
    unsigned RawPort() const { return raw_.empty() ? 0 : raw_[0]; }

private:
    ChildProcess process_;
    std::vector<unsigned> rfc2217_;
    std::vector<unsigned> raw_;
};

// A port of 127.0.0.1 that nothing listens on now.
unsigned FreeLoopbackPort();

}  // namespace support
