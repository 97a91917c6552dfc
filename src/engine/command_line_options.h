#pragma once

#include "platform/command_line.h"

// The three switches: F (manufacturing mode), D (debug trace), O<name> (brand).
class CommandLineOptions : public platform::CommandLineInfo {
public:
    static constexpr int OemNameSize = 28;  // 27 characters and the terminator

    void ParseParam(const char* param, bool isSwitch, bool isLast) override;

    int ManufacturingMode = 0;
    int DebugTraceEnabled = 0;
    char OemName[OemNameSize] = {};
};
