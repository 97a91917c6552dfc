// The pseudo-terminal pair the simulator speaks on: it keeps the master and lets the utility
// open and close the slave as often as it likes.
#pragma once

#include <string>

#include "line.h"

namespace sim {

class PtyLine : public Line {
public:
    PtyLine() = default;
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool Open(std::string& error);
    // Points linkPath at the slave; an existing symlink there is replaced, anything else refused.
    bool MakeLink(const std::string& linkPath, std::string& error);
    void Close() override;
    void DropLink() override;

    const std::string& SlaveName() const { return slaveName_; }
    // True while some process holds the slave open (the master then reports no hang-up).
    bool Held() override;
    long Write(const std::uint8_t* bytes, std::size_t length) override;
    long Read(std::uint8_t* bytes, std::size_t capacity) override;
    Ready Wait(bool wantRead, bool wantWrite, std::uint64_t waitUs) override;

private:
    int master_ = -1;
    std::string slaveName_;
    std::string linkPath_;
};

}  // namespace sim
