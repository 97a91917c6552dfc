#pragma once

#include "engine/run_logs.h"

// A trace line from the DownloadThread (inside UpdateRun's members): a
// halted thread writes none. A macro keeps the format checked as printf's.
#define RUN_TRACE(...)                                  \
    do {                                                \
        if (!Halted()) Trace.Line(__VA_ARGS__);         \
    } while (0)
