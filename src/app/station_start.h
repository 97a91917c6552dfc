#pragma once
#include "app/update_app.h"

// A station: --port given more than once.
bool StationAsked(const StartOptions& start);

// Checks the station's command line (ExitUsage after saying why: no F
// switch, a device name that cannot be a line, a device given twice) and
// runs the station; returns its exit status.
int StartStation(const StartOptions& start);
