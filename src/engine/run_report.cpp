// UpdateRun: its calls of the RunReport (the debug output says the same).
#include "engine/run_report.h"

#include <cstdio>

#include "engine/update_run.h"
#include "platform/debug_output.h"

void UpdateRun::ReportSkipped(ImageKind kind) {
    if (Halted()) return;
    char text[96];
    std::snprintf(text, sizeof text, "No %s image named for this product\n", ImageKindName(kind));
    platform::DebugOutput(text);
    if (Report != nullptr) Report->KindSkipped(kind);
}

void UpdateRun::ReportNotLoaded(ImageKind kind, const char* name) {
    if (Halted()) return;
    if (name != nullptr) {
        char text[400];
        std::snprintf(text, sizeof text, "%s image %s not loaded: %s\n", ImageKindName(kind), name,
                      ImageProblemText(LastImageProblem));
        platform::DebugOutput(text);
    }
    if (Report != nullptr) Report->ImageNotLoaded(kind, name, LastImageProblem);
}

void UpdateRun::ReportStarted(ImageKind kind, const char* name) {
    if (Halted() || Report == nullptr) return;
    Report->TransferStarted(kind, name, ImageLength);
}
