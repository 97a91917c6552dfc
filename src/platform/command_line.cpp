#include "platform/command_line.h"

namespace platform {

void CommandLineInfo::ParseParam(const char* param, bool isSwitch, bool isLast) {
    if (isSwitch) ParseParamFlag(param);
    ParseLast(isLast);
}

// The framework's own switches (print, registration requests...) and its end
// step set nothing the program uses, so there is nothing to record.
void CommandLineInfo::ParseParamFlag(const char*) {}

void CommandLineInfo::ParseLast(bool) {}

void ParseCommandLine(int argc, const char* const* argv, CommandLineInfo& info) {
    if (argv == nullptr) return;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i] != nullptr ? argv[i] : "";
        const bool isSwitch = argument[0] == '/' || argument[0] == '-';
        info.ParseParam(isSwitch ? argument + 1 : argument, isSwitch, i == argc - 1);
    }
}

}  // namespace platform
