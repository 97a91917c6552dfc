// scripts/check-readme.sh: the README's code fences pair up, and a fence that
// would swallow the sections after it when rendered fails the check, naming
// its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/fault_support.h"

namespace {

constexpr int CheckLimitMs = 60000;  // only a hung script reaches it

// Joined from a build-time path, so the test finds the script whatever directory it is run from.
const std::string Checker = std::string(COMFLASH_SOURCE_DIR) + "/scripts/check-readme.sh";

// A status of -1 means the script did not start or did not end in time. No row expects it, so such
// a run cannot pass for a verdict of the script.
struct CheckResult {
    int status;
    std::string output;
};

CheckResult Check(const std::string& file) {
    faults::ChildProcess checker;
    checker.CaptureErrors = true;
    if (!checker.Start("/bin/bash", {Checker, file}, COMFLASH_SOURCE_DIR, {}, true)) return {-1, ""};
    // Read before waiting: a script blocked on a full pipe that nobody empties could not exit.
    // Output gathered before a timeout is still handed back for the failure message.
    const std::string output = checker.RestOfOutput();
    if (!checker.WaitExit(CheckLimitMs)) return {-1, output};
    return {checker.ExitStatus(), output};
}

TEST(ReadmeFences, TheReadmePasses) {
    const CheckResult result = Check(std::string(COMFLASH_SOURCE_DIR) + "/README.md");
    // Status 0 is not enough: a README that passes must also leave the output empty.
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
}

// A row with status 0 expects no output, so its said is empty. Otherwise said begins with
// ":line:", as it is joined straight to the file's path.
struct FenceRow {
    const char* what;
    const char* text;
    int status;
    const char* said;  // a part of the output, with the line it names
};

TEST(ReadmeFences, BrokenFencesFailNamingTheirLine) {
    const FenceRow rows[] = {
        {"paired fences", "# a\n\n```sh\nmake\n```\n\ntext\n\n```\nout\n```\n", 0, ""},
        {"tildes and a longer fence around a short one", "~~~\n```\n~~~\n\n````md\n```sh\n```\n````\n", 0, ""},
        {"indented fences in a list", "- item\n\n  ```\n  code\n  ```\n", 0, ""},
        {"a closing fence with text after it", "```\n$ comflash\n``` An unknown\noption\n```\n", 1,
         ":3: text after a closing fence"},
        {"a closing fence that opens a block of its own", "```\na\n```sh\nb\n```\n", 1,
         ":3: text after a closing fence (the block opened at line 1"},
        {"a fence never closed", "text\n\n```sh\nmake\n\n## Next section\n", 1, ":3: the fence opened here is never closed"},
        {"prose on an opening fence", "``` Exit status\ncode\n```\n", 1, ":1: text after an opening fence"},
        {"a closing fence with Windows line ends", "```\r\ncode\r\n```\r\n", 0, ""},
    };
    faults::ScratchDirectory directory;
    int n = 0;
    for (const FenceRow& row : rows) {
        // Each row gets a file of its own, numbered from 1, and the name is part of what is
        // expected. The fourth row must report "README-4.md:3: text after a closing fence", since
        // its fence with text is the third line.
        const std::string file = directory / ("README-" + std::to_string(++n) + ".md");
        // The bytes are written as they stand, so the row with Windows line ends keeps its \r\n.
        const std::string text = row.text;
        ASSERT_TRUE(faults::WriteFile(file, std::vector<unsigned char>(text.begin(), text.end()))) << row.what;
        const CheckResult result = Check(file);
        EXPECT_EQ(result.status, row.status) << row.what << "\n" << result.output;
        if (row.status == 0) {
            EXPECT_EQ(result.output, "") << row.what;
        } else {
            EXPECT_NE(result.output.find(file + row.said), std::string::npos) << row.what << "\n" << result.output;
        }
    }
}

// Status 1, not -1, shows that the script ran and refused the file itself.
TEST(ReadmeFences, AMissingFileFails) {
    faults::ScratchDirectory directory;
    const CheckResult result = Check(directory / "absent.md");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("cannot read"), std::string::npos) << result.output;
}

}  // namespace
