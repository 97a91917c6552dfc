// comflash-sim as a child process: started on a pty of its own, its report
// and summary collected when it ends.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace support {

class SimSession {
public:
    // Starts the simulator in `directory` with its JSON report there, adds
    // --idle-exit (so a run that goes quiet still ends) and reads the pty
    // line. `args` are the fault and image options.
    bool Start(const std::string& simPath, const std::vector<std::string>& args, const std::string& directory,
               int idleExitSeconds = 60, const std::string& reportName = "sim-report.json");
    const std::string& Pty() const { return pty_; }
    // Waits for the simulator to end by itself (second reboot request, idle
    // time, dropped line); if it does not within waitMs, stops it with SIGTERM
    // so that it still writes its report. True when it ended by itself.
    bool Finish(int waitMs);
    // The report as text, "" before Finish.
    const std::string& Report() const { return report_; }
    const std::string& ReportPath() const { return reportPath_; }
    const std::string& Summary() const { return summary_; }
    ChildProcess& Process() { return process_; }

private:
    ChildProcess process_;
    std::string pty_;
    std::string reportPath_;
    std::string report_;
    std::string summary_;
};

// The whole file as text, "" when missing.
std::string ReadFileText(const std::string& path);

}  // namespace support
