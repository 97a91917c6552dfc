// What --resume reads of a report file: each target's last update, a
// fixture's start without its unit's record counting as a run that did not
// pass, identification records passed over.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/resume.h"
#include "faults/fault_support.h"

namespace {

std::string Update(const char* device, int exitStatus) {
    return std::string("{\"program\":\"comflash\",\"schema\":2,\"mode\":\"update\",\"port\":\"COM1\",\"device\":\"") +
           device + "\",\"images\":[],\"all_images_sent\":true,\"exit_status\":" + std::to_string(exitStatus) +
           ",\"tags\":{\"fixture\":\"start\"}}";
}

std::string Start(const char* port, int sequence) {
    return std::string("{\"fixture\":\"start\",\"slot\":1,\"port\":\"") + port +
           "\",\"sequence\":" + std::to_string(sequence) + ",\"time\":\"2027-01-04T10:00:00Z\"}";
}

std::string End(const char* port, int sequence) {
    return std::string("{\"fixture\":\"end\",\"slot\":1,\"port\":\"") + port + "\",\"sequence\":" +
           std::to_string(sequence) + ",\"time\":\"2027-01-04T10:01:00Z\",\"result\":\"pass\",\"exit_status\":0}";
}

TEST(Resume, EachTargetsLastRunCountsAndALostFixtureRunDidNotPass) {
    faults::ScratchDirectory directory;
    const std::string path = directory / "report.jsonl";
    {
        std::ofstream file(path);
        file << Update("/dev/a", 1) << "\n"                                // failed, then passed
             << Start("/dev/a", 1) << "\n" << Update("/dev/a", 0) << "\n" << End("/dev/a", 1) << "\n"
             << Update("/dev/b", 0) << "\n" << Start("/dev/b", 2) << "\n"  // passed once, then lost
             << Update("/dev/c", 0) << "\n"
             << "{\"program\":\"comflash\",\"mode\":\"identify\",\"device\":\"/dev/c\",\"exit_status\":3}\n"
             << "{\"fixture\":\"start\",\"slot\":1,\"po";  // a line cut by a crash
    }
    const std::vector<LastRecord> records = ReadLastRecords(path.c_str());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].device, "/dev/a");
    EXPECT_TRUE(records[0].passed);
    EXPECT_EQ(records[1].device, "/dev/b");
    EXPECT_FALSE(records[1].passed);
    EXPECT_EQ(records[2].device, "/dev/c");
    EXPECT_TRUE(records[2].passed);
}

}  // namespace
