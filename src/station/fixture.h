#pragma once
#include <string>

#include "station/station.h"

// A fixture: every device of the setup is a slot that, until a stop
// request, waits quietly for a unit (identification alone, nothing logged
// while nothing answers), updates it as a single /F run does, records it,
// and waits for it to be gone (its device leaves the slot's name, or it no
// longer answers identification) before it takes the next. A slot follows
// its name, never a device: another slot's device is never opened.
// Returns, once stopped: 0 when no unit failed, ExitStationUnitFailed when
// one did.
int RunFixture(const StationSetup& setup);

// The --report lines of a unit's start and end (without their line ends).
std::string FixtureStartLine(int slot, const std::string& device, unsigned long long sequence);
std::string FixtureEndLine(int slot, const std::string& device, unsigned long long sequence, int exitStatus);
