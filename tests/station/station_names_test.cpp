// The names a station gives its units: safe in a file name, one per unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/long_options.h"
#include "station/station.h"

namespace {

// Checks how a device path becomes a unit name, how a list of them is kept free of repeats, and
// how many --port arguments TakeLongOptions accepts. The name is mostly the path's last component,
// with a space, colon, asterisk or question mark turned into an underscore.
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
    // Case is ignored when looking for repeats but kept in the name: ttyusb0 is the third of its
    // kind and becomes ttyusb0-3.
    EXPECT_EQ(UnitNames(devices), (std::vector<std::string>{"ttyUSB0", "ttyUSB0-2", "ttyusb0-3", "ttyUSB1"}));
}

TEST(StationNames, EveryPortIsKeptInOrderUpToTheLimit) {
    std::vector<std::string> arguments = {"comflash", "/F"};
    // The <= makes one port more than the limit, 65 for a limit of 64.
    for (int i = 0; i <= LongOptions::MaxPorts; ++i) arguments.push_back("--port=/dev/ttyUSB" + std::to_string(i));
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    std::vector<const char*> rest(argv.size() + 1);
    LongOptions options;
    // This count covers the two leading words and MaxPorts ports, hiding the last one; the later
    // call passes them all and must fail.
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
