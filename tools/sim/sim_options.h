// Command line of comflash-sim.
#pragma once

#include <array>
#include <string>

#include "appliance.h"
#include "listen_address.h"

namespace sim {

struct SimOptions {
    ApplianceConfig appliance;
    std::array<std::string, kKindCount> expectPaths;
    long baud = 115200;          // 0: unthrottled
    std::string linkPath;
    bool unlinkAtReboot = false;  // the link goes at the last reboot request, the pty stays
    bool listen = false;         // a TCP port instead of a pseudo-terminal
    bool rfc2217 = false;        // ... speaking Telnet with COM-PORT-OPTION
    ListenAddress listenAddress;
    std::string reportPath;
    std::string saveDir;
    std::string timestampsPath;
    double idleExitSeconds = 0;  // 0: never
    double latencyMs = 0;        // USB adapter latency timer on bytes to the utility; 0: none
    bool chatter = false;        // junk bytes 00 on the line to the utility
    double chatterMs = 0;        // one per this period; 0: a flood
    bool chatterInTransfer = false;
    double chatterQuietMs = 0;   // no junk this long before each packet of the appliance
    bool help = false;
    std::string profile = "default";
    std::string makeImagesDir;          // --make-images: write sample images there and end
    std::string language = "en";   // their keyboard language (a code of catalogue/keyboard_languages.h)
};

// Fills options from argv (profile first, then the overrides); reads the --expect files.
// Returns false with a message in error for anything it cannot use.
bool ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);

const char* SimUsage();

}  // namespace sim
