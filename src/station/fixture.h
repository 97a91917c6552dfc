#pragma once
#include <cstddef>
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

// What a slot's row on the terminal's board shows.
struct FixtureSlotView {
    enum class State { Waiting, Identifying, Sending, Verifying, Passed, Failed };
    std::string name;
    State state = State::Waiting;
    int percent = 0;   // Sending: of the image being sent
    int passed = 0;
    int failed = 0;
    std::string last;  // the last unit's result, "" before the first
};
// The board's head and a slot's row in at most `usable` columns (0: whole);
// `nameColumns`: the widest slot name (the slot column widens up to 40 for it).
std::string FixtureBoardHead(std::size_t usable, std::size_t nameColumns);
std::string FixtureBoardRow(const FixtureSlotView& slot, std::size_t usable, std::size_t nameColumns);

// The --report lines of a unit's start and end (without their line ends).
std::string FixtureStartLine(int slot, const std::string& device, unsigned long long sequence);
std::string FixtureEndLine(int slot, const std::string& device, unsigned long long sequence, int exitStatus);
