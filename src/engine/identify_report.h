#pragma once
#include <cstdint>
#include <string>

#include "engine/identify_probe.h"

// What --identify prints: one "key: value" line per fact of the appliance on
// `comPort` (the device named on the command line, or nullptr for the one
// behind the COM port), then the images an update would send for the language chosen,
// and whether /F would skip the update.
std::string IdentifyText(const RunRecord& record, const ImagePlan& plan, int comPort, const char* namedDevice,
                         const char* oemName);

// "identified", "the COM port could not be opened", "no product connected",
// "invalid product connected" for a ProbeStatus.
const char* ProbeStatusText(int status);

// "2.0.7", or "none" when the appliance did not say.
std::string ApplianceVersionText(const std::uint8_t* version);
// The brand's name, or "" for an index outside the table.
const char* BrandName(std::uint8_t oemId);
