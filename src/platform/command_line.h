#pragma once

namespace platform {

// Stands in for a framework's command-line information class: the parser
// calls ParseParam once per argument after the program name, in order.
class CommandLineInfo {
public:
    virtual ~CommandLineInfo() = default;
    // `param` is the text after a leading '/' or '-' when isSwitch is true,
    // else the whole argument; isLast is true for the final argument only.
    virtual void ParseParam(const char* param, bool isSwitch, bool isLast);
    // The base's own switch handling and final step; the program never acts on them.
    void ParseParamFlag(const char* param);
    void ParseLast(bool isLast);
};

// Splits each argument into switch or plain argument and hands it to `info`.
void ParseCommandLine(int argc, const char* const* argv, CommandLineInfo& info);

}  // namespace platform
