// The human summary and the JSON report of a simulator session.
#pragma once

#include <string>

#include "appliance.h"

namespace sim {
class TcpLine;
}

namespace sim {

struct SessionFacts {
    long bytesDroppedWhileClosed = 0;  // written while no one held the slave
    long bytesLostInput = 0;           // more arrived than the paced line could hold
    long bytesLostUnread = 0;          // the utility did not read them for a second
    bool lineDropped = false;
    std::string lineKind = "pty";  // pty, tcp, rfc2217
    std::string lineAddress;       // the pty's name, or the address listened on
    const TcpLine* tcp = nullptr;  // its clients and, for rfc2217, what they set
};

std::string SummaryText(const Appliance& appliance, const SessionFacts& facts);
std::string ReportJson(const Appliance& appliance, const SessionFacts& facts);

// Writes DIR/<kind>.bin for the last image of each kind; false if a file could not be written.
bool SaveImages(const Appliance& appliance, const std::string& directory);

}  // namespace sim
