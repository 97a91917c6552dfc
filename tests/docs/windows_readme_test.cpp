// The Windows package's README.txt, all a Windows user gets besides --help,
// names every long option --help lists and tells of the station.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "faults/fault_support.h"

namespace {

constexpr int HelpLimitMs = 60000;  // only a hung program reaches it

TEST(WindowsReadme, NamesEveryLongOptionOfTheHelp) {
    faults::ScratchDirectory directory;
    faults::ChildProcess program;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"--help"}, directory.Path(), {"QT_QPA_PLATFORM="}, true));
    const std::string help = program.RestOfOutput();
    ASSERT_TRUE(program.WaitExit(HelpLimitMs));
    ASSERT_EQ(program.ExitStatus(), 0);

    // Each option line of the help begins with its name: "  --port=DEVICE ...".
    std::set<std::string> options;
    const std::regex optionLine(R"(^  (--[a-z-]+))");
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, optionLine)) options.insert(match[1]);
    }
    ASSERT_GE(options.size(), 7u) << help;

    const std::string readme = faults::ReadFileText(std::string(COMFLASH_SOURCE_DIR) + "/packaging/README-windows.txt.in");
    ASSERT_FALSE(readme.empty());
    for (const std::string& option : options) EXPECT_NE(readme.find(option), std::string::npos) << option;
    EXPECT_NE(readme.find("station"), std::string::npos);
    EXPECT_NE(readme.find("13"), std::string::npos);  // the station's status when a unit did not pass
}

}  // namespace
