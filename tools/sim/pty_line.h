// The pseudo-terminal pair the simulator speaks on: it keeps the master and lets the utility
// open and close the slave as often as it likes.
#pragma once

#include <string>

namespace sim {

class PtyLine {
public:
    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool Open(std::string& error);
    // Points linkPath at the slave; an existing symlink there is replaced, anything else refused.
    bool MakeLink(const std::string& linkPath, std::string& error);
    void Close();

    int MasterFd() const { return master_; }
    const std::string& SlaveName() const { return slaveName_; }
    // True while some process holds the slave open (the master then reports no hang-up).
    bool SlaveHeld() const;

private:
    int master_ = -1;
    std::string slaveName_;
    std::string linkPath_;
};

}  // namespace sim
