// The names a station gives its units: safe in a file name, one per unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/long_options.h"
#include "app/station.h"

namespace {

TEST(StationNames, FromTheDeviceAsWritten) {
    struct Row {
        const char* device;
        const char* name;
    };
    const Row rows[] = {
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_A10K-if00-port0", "usb-FTDI_FT232R_A10K-if00-port0"},
        {"/dev/pts/7", "pts7"},
        {"COM5", "COM5"},
        {"\\\\.\\COM12", "COM12"},
        {"/dev/odd name:*?", "odd_name___"},
        {"/dev/ttyACM0/", "ttyACM0"},
        {"../..", ".."},
        {"", "port"},
    };
    for (const Row& row : rows) EXPECT_EQ(UnitName(row.device), row.name) << row.device;
}

TEST(StationNames, RepeatedNamesAreMadeUnique) {
    const std::vector<const char*> devices = {"/dev/a/ttyUSB0", "/dev/b/ttyUSB0", "/dev/c/ttyusb0", "/dev/ttyUSB1"};
    EXPECT_EQ(UnitNames(devices), (std::vector<std::string>{"ttyUSB0", "ttyUSB0-2", "ttyusb0-3", "ttyUSB1"}));
}

// A name too long to make a log's file name of keeps its start and ends in
// a hash of the whole device, so names differing only at their ends stay
// apart; one of 200 characters is kept as it is.
TEST(StationNames, LongNamesAreShortenedApart) {
    const std::string longest = "/dev/serial/by-id/" + std::string(200, 'a');
    EXPECT_EQ(UnitName(longest.c_str()), std::string(200, 'a'));
    const std::string first = "/dev/serial/by-id/" + std::string(300, 'a') + "1";
    const std::string second = "/dev/serial/by-id/" + std::string(300, 'a') + "2";
    const std::string a = UnitName(first.c_str());
    const std::string b = UnitName(second.c_str());
    EXPECT_EQ(a.size(), 200u);
    EXPECT_EQ(a.substr(0, 191), std::string(191, 'a'));
    EXPECT_EQ(a[191], '-');
    EXPECT_NE(a, b);
    EXPECT_EQ(UnitName(first.c_str()), a);  // the same device, the same name, run after run
    const std::vector<const char*> devices = {first.c_str(), first.c_str()};
    EXPECT_EQ(UnitNames(devices)[1], a + "-2");
}

TEST(StationNames, EveryPortIsKeptInOrderUpToTheLimit) {
    std::vector<std::string> arguments = {"comflash", "/F"};
    for (int i = 0; i <= LongOptions::MaxPorts; ++i) arguments.push_back("--port=/dev/ttyUSB" + std::to_string(i));
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    std::vector<const char*> rest(argv.size() + 1);
    LongOptions options;
    TakeLongOptions(LongOptions::MaxPorts + 2, argv.data(), options, rest.data());
    ASSERT_EQ(options.action, LongOptions::Action::Run);
    ASSERT_EQ(options.PortCount, LongOptions::MaxPorts);
    EXPECT_STREQ(options.PortDevices[0], "/dev/ttyUSB0");
    EXPECT_STREQ(options.PortDevices[LongOptions::MaxPorts - 1], "/dev/ttyUSB63");
    TakeLongOptions(static_cast<int>(argv.size()), argv.data(), options, rest.data());
    EXPECT_EQ(options.action, LongOptions::Action::UsageError);
    EXPECT_NE(std::string(options.Error).find("more than 64 ports"), std::string::npos);
}

}  // namespace
