// IdentifyProduct over a real pseudo-terminal against comflash-sim; the test
// thread plays the DownloadThread while the recording host's thread serves
// the messages, as the window thread would.
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_logs.h"
#include "engine_harness.h"
#include "engine_run.h"

namespace {

using namespace harness;

struct Row {
    const char* name;
    std::vector<std::string> simOptions;  // empty: the port cannot be opened
    std::uint8_t result;
    std::vector<std::string> requests;
    std::function<void(UpdateRun&, const std::string& trace, const std::string& report)> check;
};

// Request codes as the report spells them, in hex without a prefix.
const std::vector<std::string> Normal = {"15", "17", "6f"};
// The sequence when the first three requests bring no answer: two further requests, then the first
// three once more.
const std::vector<std::string> Twice = {"15", "17", "6f", "2f", "6e", "15", "17", "6f"};

TEST(IdentifyProductTest, Products) {
    const Row rows[] = {
        {"default product: version, boot version and Infineon ID, 50 ticks apart", {}, 3, Normal,
         [](UpdateRun& d, const std::string& trace, const std::string&) {
             EXPECT_EQ(d.AppImageName, FirmwareCatalogue::ApplicationImage(3, 2, 0));
             EXPECT_EQ(d.OemId, 2);
             const auto version = trace.find("\r\nRequesting Product Verion Info\r\n");
             const auto boot = trace.find("\r\nRequesting Product Boot Verion Info\r\n");
             const auto infineon = trace.find("\r\nRequesting Product Verion\r\n");
             EXPECT_LT(version, boot);
             EXPECT_LT(boot, infineon);
             EXPECT_NE(infineon, std::string::npos);
         }},
        {"old 1.2.5 product: command 22 and the fixed image", {"--profile", "old125"}, 1, Normal,
         [](UpdateRun& d, const std::string&, const std::string& report) {
             EXPECT_EQ(d.AppImageName, FixedApplicationImageName);
             EXPECT_EQ(TopField(report, "command22"), 1);
         }},
        {"version 2.5.3 without Infineon reply is family 0", {"--app-version", "2.5.3", "--infineon", "none"}, 0,
         Normal, nullptr},
        {"silent first sequence, product ID 3 in the second", {"--answer", "2f,6e", "--product-id", "96", "--system-id", "010000"},
         3, Twice,
         [](UpdateRun& d, const std::string& trace, const std::string&) {
             EXPECT_EQ(d.ProductId, 3);
             EXPECT_NE(trace.find("\r\nRequesting System ID\r\n"), std::string::npos);
         }},
        {"list A hint 4 overrides the product ID reply", {"--answer", "2f,6e", "--product-id", "96", "--system-id", "0200040000"},
         4, Twice, nullptr},
        {"list A hint 9 leaves the product ID reply", {"--answer", "2f,6e", "--product-id", "96", "--system-id", "0200090000"},
         3, Twice, nullptr},
        {"silent appliance: the full sequence once more, then nothing", {"--profile", "silent"}, 0xFF, Twice,
         [](UpdateRun&, const std::string& trace, const std::string&) {
             const auto first = trace.find("\r\nRequesting System ID\r\n");
             EXPECT_NE(first, std::string::npos);
             EXPECT_EQ(trace.find("\r\nRequesting System ID\r\n", first + 1), std::string::npos);
             EXPECT_EQ(trace.find("\r\nRequesting Product Info\r\n", trace.find("\r\nRequesting Product Info\r\n") + 1),
                       std::string::npos);
         }},
        {"replies split in two writes", {"--split-ident"}, 3, Normal, nullptr},
        {"a length byte one too large takes the next reply's length as a field", {"--bad-length-ident"}, 3, Normal,
         nullptr},
        {"port cannot be opened: 0, nothing sent, no status", {}, 0, {}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InstallFastTime();
        WorkDir dir;
        const bool openable = !(row.result == 0 && row.requests.empty());
        std::unique_ptr<Sim> sim;
        if (openable) {
            sim = std::make_unique<Sim>(dir, row.simOptions.empty() ? std::vector<std::string>{"--baud", "0"} : row.simOptions);
            ASSERT_TRUE(sim->Started());
        } else {
            setenv("COMFLASH_COM1", dir.File("no-such-port").c_str(), 1);
        }
        EngineRun run;
        ASSERT_TRUE(run.Run().Trace.Open(dir.File("trace.txt").c_str()));
        const std::uint8_t result = run.Run().IdentifyProduct();
        run.Run().Trace.Close();
        EXPECT_EQ(result, row.result);
        // "Identifying Product" once the port opened; nothing shown when it did not.
        const std::vector<ShownStatus> shown = run.Host().Statuses();
        if (openable) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].status, RunStatus::Identifying);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        std::string report;
        if (sim) {
            sim->Stop();
            report = sim->Report();
            EXPECT_EQ(IdentificationRequests(report), row.requests);
        }
        if (row.check) row.check(run.Run(), dir.ReadText("trace.txt"), report);
        RestoreTime();
        unsetenv("COMFLASH_COM1");
    }
}

}  // namespace
