#pragma once
// A host nobody watches: the run shows nothing. A run without a window
// derives from it, overriding only what it does want to hear.
#include "engine/run_host.h"

class SilentHost : public RunHost {
public:
    void ShowStatus(RunStatus) override {}
    void ShowStatus(RunStatus, int) override {}
    void ShowStatus(RunStatus, const char*) override {}
    void ShowStatus(RunStatus, ImageKind) override {}
    void ShowProgressBar(int) override {}
    void ShowPercent(int) override {}
    void ClearPercent() override {}
    void ShowTransferProgress(int, int) override {}
    void RunEnded() override {}
    void CloseAfterRun() override {}
};
