#pragma once
#include <atomic>
#include <cstdint>

#include "engine/command_line_options.h"
#include "engine/image_file.h"
#include "engine/run_record.h"

class RunReport;

// One image an update would send, as found in the current directory.
struct PlannedImage {
    char name[64] = {};  // "" when none is named for this product
    bool loadable = false;
    ImageProblem problem = ImageProblem::None;  // why it is not loadable
    unsigned size = 0;
    char sha256[65] = {};
    // The application image holds the version the appliance runs (bytes 12 to 14).
    bool holdsRunningVersion = false;
};

// The images an update of the identified product would send, in order.
struct ImagePlan {
    PlannedImage images[ImageKindCount];
    // With /F the update would be skipped: the application image carries the appliance's version.
    bool manufacturingSkips = false;
};

// The outcome of identification alone, as an exit status: 0 identified,
// 1 port not opened, 2 invalid product (no product ID came, or a product
// reply came and the brand the appliance reported is outside the table), 3 no
// product. It follows the facts as identification left them, whatever order
// the replies came in.
int ProbeStatus(const IdentityRecord& identity, bool portNotOpened);

// Identification on COM `comPort` (on the device `namedDevice` names when
// given, made by the port factory, else the device behind the COM port) exactly as a run does it, on the calling
// thread, without command 22, download requests or reboots; no MfgLog.txt,
// the debug trace with the D switch. A port that does not open is told to
// `report` (nullptr: nobody). `stop`, once set (by any thread), ends it
// within a tick, its record then incomplete. Returns the run's record.
RunRecord ProbeAppliance(int comPort, const char* namedDevice, std::uint8_t languageIndex,
                         const CommandLineOptions& options, RunReport* report = nullptr,
                         const std::atomic<bool>* stop = nullptr);

// Which image files an update after `identity` would look for and how each
// one stands on disk.
void PlanImages(const IdentityRecord& identity, ImagePlan& plan);
