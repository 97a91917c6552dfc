/*
 * Runs argument lists through the long-option parser and then through the switch parser, the way
 * one command line passes through both. A helper builds the argument array, lets TakeLongOptions
 * remove what it recognises, and hands the remaining arguments to platform::ParseCommandLine, so a
 * test can look at the options, the leftovers and the switches of a single run. A table covers the
 * individual options and their errors. Separate tests cover the language table, the opt-in flag,
 * paths that resemble switches and very long arguments.
 */
#include "app/long_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/keyboard_languages.h"
#include "engine/command_line_options.h"
#include "engine/languages.h"
#include "platform/command_line.h"
#include "ui/language_choice.h"
#include "ui/main_window_template.h"
#include "ui/update_dialog.h"

namespace {

using Action = LongOptions::Action;

// The strings in rest are copies, but an option such as ReportPath points into the argument it
// came from. The vector given to Parse must therefore outlive every use of such a pointer.
struct Parsed {
    LongOptions options;
    std::vector<std::string> rest;  // after argv[0]
    CommandLineOptions switches;    // the rest through the switch rules
};

// For {"/F", "--port=/dev/ttyUSB0", "/D"} argv has 4 entries and rest 5 slots. The count comes
// back as 3 (comflash, /F, /D), rest[3] is null and parsed.rest becomes {"/F", "/D"}.
Parsed Parse(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"comflash"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // One slot more than argv, so that the terminating null fits even when no argument is taken
    // out. The filler is not null, so the check of rest[count] passes only if TakeLongOptions
    // wrote the terminator itself.
    std::vector<const char*> rest(argv.size() + 1, "unset");
    Parsed parsed;
    const int count = TakeLongOptions(static_cast<int>(argv.size()), argv.data(), parsed.options, rest.data());
    EXPECT_EQ(rest[count], nullptr);
    // The program name has to stay in front: the copy loop below starts at 1, and the switch
    // parser gets this same array with its count.
    EXPECT_STREQ(rest[0], "comflash");
    for (int i = 1; i < count; ++i) parsed.rest.emplace_back(rest[i]);
    platform::ParseCommandLine(count, rest.data(), parsed.switches);
    return parsed;
}

// One command line and what must come of it. The field what is printed with a failure to identify
// the row, and rest lists the leftover arguments in their original order without the program name.
struct Row {
    const char* what;
    std::vector<std::string> arguments;
    Action action;
    std::vector<std::string> rest;
    const char* port;      // nullptr: none
    int languageButton;    // 0: none
    const char* errorHas;  // part of the error line, for UsageError
};

TEST(LongOptions, TakenOutBeforeTheSwitches) {
    const std::vector<Row> rows = {
        {"nothing", {}, Action::Run, {}, nullptr, 0, ""},
        {"switches only pass through", {"/F", "/D", "-Obrand"}, Action::Run, {"/F", "/D", "-Obrand"}, nullptr, 0, ""},
        {"help", {"--help"}, Action::Help, {}, nullptr, 0, ""},
        {"version", {"--version"}, Action::Version, {}, nullptr, 0, ""},
        {"list ports", {"--list-ports"}, Action::ListPorts, {}, nullptr, 0, ""},
        {"the first action wins", {"--version", "--help"}, Action::Version, {}, nullptr, 0, ""},
        {"port between switches", {"/F", "--port=/dev/ttyUSB0", "/D"}, Action::Run, {"/F", "/D"}, "/dev/ttyUSB0", 0, ""},
        {"windows port names", {"--port=\\\\.\\COM12"}, Action::Run, {}, "\\\\.\\COM12", 0, ""},
        {"the last port counts", {"--port=/dev/a", "--port=/dev/b"}, Action::Run, {}, "/dev/b", 0, ""},
        {"language pt", {"--language=pt", "/F"}, Action::Run, {"/F"}, nullptr, IdcPortuguese, ""},
        {"language ja", {"--language=ja"}, Action::Run, {}, nullptr, IdcJapanese, ""},
        {"language da", {"--language=da"}, Action::Run, {}, nullptr, IdcDanish, ""},
        {"language by its English name", {"--language=french"}, Action::Run, {}, nullptr, IdcFrench, ""},
        {"single-dash h and v stay switches", {"-h", "-v"}, Action::Run, {"-h", "-v"}, nullptr, 0, ""},
        {"a bare -- stays a switch", {"--"}, Action::Run, {"--"}, nullptr, 0, ""},
        {"unknown long option", {"/F", "--bogus"}, Action::UsageError, {"/F"}, nullptr, 0, "unknown option --bogus"},
        {"an error beats an action", {"--help", "--bogus"}, Action::UsageError, {}, nullptr, 0, "--bogus"},
        {"port without a value", {"--port"}, Action::UsageError, {}, nullptr, 0, "--port needs a value"},
        {"port with an empty value", {"--port="}, Action::UsageError, {}, nullptr, 0, "no device named"},
        {"port as a separate argument", {"--port", "/dev/ttyUSB0"}, Action::UsageError, {"/dev/ttyUSB0"}, nullptr, 0,
         "--port needs a value"},
        {"unknown language", {"--language=xx"}, Action::UsageError, {}, nullptr, 0, "--language=xx"},
        {"unknown language names the codes", {"--language=fr_FR"}, Action::UsageError, {}, nullptr, 0,
         "unknown language (one of en, da, de, es, fr, it, ja, nl, pt)"},
        {"language code in capitals", {"--language=DE"}, Action::UsageError, {}, nullptr, 0, "unknown language"},
        {"help with a value", {"--help=all"}, Action::UsageError, {}, nullptr, 0, "--help=all takes no value"},
        {"prefix of an option", {"--ver"}, Action::UsageError, {}, nullptr, 0, "unknown option --ver"},
        {"slash question mark is help", {"/F", "/?"}, Action::Help, {"/F"}, nullptr, 0, ""},
        {"identify with switches", {"--identify", "/D", "/OTarn"}, Action::Identify, {"/D", "/OTarn"}, nullptr, 0, ""},
        {"identify with a value", {"--identify=x"}, Action::UsageError, {}, nullptr, 0, "takes no value"},
        {"require all images with a value", {"--require-all-images=yes"}, Action::UsageError, {}, nullptr, 0,
         "--require-all-images=yes takes no value"},
        {"report without a value", {"--report"}, Action::UsageError, {}, nullptr, 0, "--report needs a value"},
        {"report with an empty value", {"--report="}, Action::UsageError, {}, nullptr, 0, "no file named"},
        {"targets without a value", {"--targets"}, Action::UsageError, {}, nullptr, 0, "--targets needs a value"},
        {"targets with an empty value", {"--targets="}, Action::UsageError, {}, nullptr, 0, "no file named"},
        {"jobs in words", {"--jobs=many"}, Action::UsageError, {}, nullptr, 0, "not a count from 1 to 256"},
        {"jobs with a sign", {"--jobs=+4"}, Action::UsageError, {}, nullptr, 0, "not a count from 1 to 256"},
        {"jobs with a tail", {"--jobs=4x"}, Action::UsageError, {}, nullptr, 0, "not a count from 1 to 256"},
        {"jobs without a value", {"--jobs"}, Action::UsageError, {}, nullptr, 0, "--jobs needs a value"},
        {"resume with a value", {"--resume=yes"}, Action::UsageError, {}, nullptr, 0, "takes no value"},
        {"a fleet's options pass", {"/F", "--targets=rack.txt", "--jobs=256", "--resume"}, Action::Run, {"/F"},
         nullptr, 0, ""},
    };
    // The checks are EXPECT, not ASSERT, so a failing row does not hide the ones after it.
    for (const Row& row : rows) {
        const Parsed parsed = Parse(row.arguments);
        EXPECT_EQ(parsed.options.action, row.action) << row.what;
        EXPECT_EQ(parsed.rest, row.rest) << row.what;
        // Checked on error rows too: "--port=" must leave PortDevice null, not pointing at an
        // empty string.
        if (row.port == nullptr) EXPECT_EQ(parsed.options.PortDevice, nullptr) << row.what;
        else EXPECT_STREQ(parsed.options.PortDevice, row.port) << row.what;
        // An unknown language such as "--language=xx" must likewise leave the button at 0.
        EXPECT_EQ(parsed.options.LanguageButton, row.languageButton) << row.what;
        const std::string error = parsed.options.Error;
        // An error line has to name the problem, mention --help and stay on one line. Any other
        // action must leave Error empty.
        if (row.action == Action::UsageError) {
            EXPECT_NE(error.find(row.errorHas), std::string::npos) << row.what << ": " << error;
            EXPECT_NE(error.find("--help"), std::string::npos) << row.what << ": " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << row.what;
        } else {
            EXPECT_EQ(error, "") << row.what;
        }
    }
}

// Every name of the languages' one table (the simulator's too) selects the
// button of that language's index.
TEST(LongOptions, EveryLanguageNameSelectsItsLanguage) {
    for (const FirmwareCatalogue::KeyboardLanguage& language : FirmwareCatalogue::KeyboardLanguages) {
        for (const char* name : {language.code, language.name}) {
            // The argument list is a temporary that ends with this statement, so nothing below may
            // read an option that points into it. The button is a plain number and stays usable.
            const Parsed parsed = Parse({std::string("--language=") + name});
            ASSERT_EQ(parsed.options.action, Action::Run) << name << ": " << parsed.options.Error;
            EXPECT_EQ(LanguageIndexOfButton(parsed.options.LanguageButton), language.index) << name;
            // 0 stands for no language chosen, so this shows that a button was really recorded,
            // apart from the index it maps to.
            EXPECT_NE(parsed.options.LanguageButton, 0) << name;
        }
        // The way back, checked once per language: its index must give the same code again.
        EXPECT_STREQ(LanguageCodeOf(language.index), language.code);
    }
}

// --require-all-images is taken out wherever it stands, off unless given.
TEST(LongOptions, RequireAllImagesIsOptIn) {
    EXPECT_FALSE(Parse({"/F"}).options.RequireAllImages);
    const Parsed parsed = Parse({"/F", "--require-all-images", "/D"});
    EXPECT_TRUE(parsed.options.RequireAllImages);
    EXPECT_EQ(parsed.options.action, Action::Run);
    // The parentheses around the vector keep the comma inside its braces from splitting the
    // macro's arguments.
    EXPECT_EQ(parsed.rest, (std::vector<std::string>{"/F", "/D"}));
}

// A device path after --port= never reaches the switch rules: before, the
// "/dev..." argument counted as the D switch.
TEST(LongOptions, APortPathIsNeverASwitch) {
    const Parsed parsed = Parse({"/F", "--port=/dev/ttyUSB0"});
    EXPECT_EQ(parsed.switches.ManufacturingMode, 1);
    EXPECT_EQ(parsed.switches.DebugTraceEnabled, 0);
    // The same line with a real /D added. It shows that the 0 above comes from the path being
    // taken out, not from a D switch that never registers.
    const Parsed both = Parse({"/F", "--port=/dev/ttyUSB0", "/D"});
    EXPECT_EQ(both.switches.ManufacturingMode, 1);
    EXPECT_EQ(both.switches.DebugTraceEnabled, 1);
}

// The report's path is taken as written, "-" included, and never read as a switch.
TEST(LongOptions, ReportPathIsNeverASwitch) {
    // The option points into its argument: the arguments outlive it.
    const std::vector<std::string> arguments = {"/F", "--report=/data/runs.jsonl"};
    const Parsed parsed = Parse(arguments);
    EXPECT_STREQ(parsed.options.ReportPath, "/data/runs.jsonl");
    // The path starts with /d, as the /dev path in the test above does, so if it reached the
    // switch rules it could show up here as the D switch.
    EXPECT_EQ(parsed.switches.DebugTraceEnabled, 0);
    const std::vector<std::string> dash = {"--report=-"};
    EXPECT_STREQ(Parse(dash).options.ReportPath, "-");
}

TEST(LongOptions, AnOverlongArgumentIsCutInTheMessage) {
    const Parsed parsed = Parse({"--" + std::string(5000, 'x')});
    EXPECT_EQ(parsed.options.action, Action::UsageError);
    // Strictly less than ErrorSize, because the terminating null needs a place in the buffer as
    // well.
    EXPECT_LT(std::string(parsed.options.Error).size(), static_cast<std::size_t>(LongOptions::ErrorSize));
    // The pointer to --help must survive the cut, so it is the quoted argument that gets shortened
    // and not the advice.
    EXPECT_NE(std::string(parsed.options.Error).find("--help"), std::string::npos);
}

}  // namespace
