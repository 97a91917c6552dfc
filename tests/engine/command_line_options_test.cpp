/*
 * Checks how program arguments become switches and an OEM name. Parse sends a list through
 * platform::ParseCommandLine into a CommandLineOptions, and a table compares the resulting values.
 * The other tests pass a RecordingInfo instead, to see the calls that the parser makes before any
 * option is interpreted.
 */
#include "engine/command_line_options.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/command_line.h"

namespace {

// Puts a program name in front because the parser skips the first entry.
CommandLineOptions Parse(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"comflash"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    CommandLineOptions options;
    platform::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
    return options;
}

// One table line: the arguments and the three option values they must produce.
struct Row {
    const char* what;
    std::vector<std::string> arguments;
    int manufacturing;
    int debug;
    std::string oemName;
};

TEST(CommandLineOptions, SwitchesFollowTheParseSteps) {
    // 27 characters is the longest name kept. The 28-character row ends in a different letter, so
    // the test shows that it is the last one that gets dropped.
    const std::string n27(27, 'n');
    // The order of arguments matters. A plain argument resets everything before it: "/F" then
    // "image.bin" gives 0, while "x" then "/F" gives 1. Another switch clears only the name, so
    // "/Obrand" then "/D" loses "brand", but the reverse order keeps both.
    const std::vector<Row> rows = {
        {"no arguments", {}, 0, 0, ""},
        {"slash F", {"/F"}, 1, 0, ""},
        {"dash lower f", {"-f"}, 1, 0, ""},
        {"only the first letter counts", {"/Factory"}, 1, 0, ""},
        {"D with more text", {"/Dx"}, 0, 1, ""},
        {"lower d", {"-d"}, 0, 1, ""},
        {"O with a name", {"/Obrand"}, 0, 0, "brand"},
        {"lower o, dash", {"-oMorvale"}, 0, 0, "Morvale"},
        {"O alone", {"/O"}, 0, 0, ""},
        {"a later switch clears the name", {"/Obrand", "/D"}, 0, 1, ""},
        {"name after the other switch", {"/D", "/Obrand"}, 0, 1, "brand"},
        {"a plain argument clears every switch", {"/F", "image.bin"}, 0, 0, ""},
        {"a plain argument clears the name too", {"/D", "/Obrand", "x"}, 0, 0, ""},
        {"switches after a plain argument count", {"x", "/F"}, 1, 0, ""},
        {"unknown switch sets nothing, clears the name", {"/Obrand", "/X"}, 0, 0, ""},
        {"a bare switch character clears the name", {"/Obrand", "-"}, 0, 0, ""},
        {"the name is copied unchanged", {"/OHOLDOVER1"}, 0, 0, "HOLDOVER1"},
        {"27 characters fit", {"/O" + n27}, 0, 0, n27},
        {"a 28-character name is cut to 27", {"/O" + n27 + "m"}, 0, 0, n27},
        {"a very long name is cut, never overflowed", {"/O" + std::string(300, 'x')}, 0, 0,
         std::string(27, 'x')},
        {"all three", {"/F", "-D", "/OQZ"}, 1, 1, "QZ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CommandLineOptions options = Parse(row.arguments);
        EXPECT_EQ(options.ManufacturingMode, row.manufacturing);
        EXPECT_EQ(options.DebugTraceEnabled, row.debug);
        EXPECT_EQ(std::string(options.OemName), row.oemName);
    }
}

// Records what the parser hands to the parse step.
class RecordingInfo : public platform::CommandLineInfo {
public:
    // Records the call first and then forwards it, so the base class still does its normal work.
    // The text is copied into a string, so the record does not depend on the parser's pointer.
    void ParseParam(const char* param, bool isSwitch, bool isLast) override {
        calls.emplace_back(param, isSwitch, isLast);
        platform::CommandLineInfo::ParseParam(param, isSwitch, isLast);
    }
    std::vector<std::tuple<std::string, bool, bool>> calls;
};

TEST(ParseCommandLine, SplitsSwitchesFromPlainArgumentsAndFlagsTheLast) {
    // One leading switch character is removed, so "--x" arrives as the switch "-x" and "/" as a
    // switch with empty text. The last flag is true for the final argument alone.
    const char* argv[] = {"comflash", "/F", "-Obrand", "file.bin", "--x", "/"};
    RecordingInfo info;
    platform::ParseCommandLine(6, argv, info);
    using Call = std::tuple<std::string, bool, bool>;
    const std::vector<Call> expected = {
        Call{"F", true, false},    Call{"Obrand", true, false}, Call{"file.bin", false, false},
        Call{"-x", true, false},   Call{"", true, true},
    };
    EXPECT_EQ(info.calls, expected);
}

// The program name is not an argument, so with a count of 1 there is no call, not even one flagged
// as last.
TEST(ParseCommandLine, ProgramNameAloneCallsNothing) {
    const char* argv[] = {"comflash"};
    RecordingInfo info;
    platform::ParseCommandLine(1, argv, info);
    EXPECT_TRUE(info.calls.empty());
}

}  // namespace
