// The standard-error report's lines as a script or an operator reads them.
#include "app/stderr_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The row of 1 guards the singular: 1 gives "(1 byte)", 2 gives "(2 bytes)". The text is compared
// whole, so the prefix, the image's name and the line's end count too.
TEST(StandardErrorSink, TransferLineCountsItsBytes) {
    const struct {
        unsigned length;
        const char* said;
    } rows[] = {
        {1, "comflash: sending application image 5208508.bin (1 byte)\n"},
        {2, "comflash: sending application image 5208508.bin (2 bytes)\n"},
        {389120, "comflash: sending application image 5208508.bin (389120 bytes)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        StandardErrorSink sink;
        ProgressPrinter report(sink, "", ProgressPrinter::Steps::Lines, "MfgLog.txt");
        // Capture begins after the printer is built, so only what TransferStarted writes is
        // compared.
        testing::internal::CaptureStderr();
        report.TransferStarted(ImageKind::Application, "5208508.bin", row.length);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.said);
    }
}

TEST(StandardErrorSink, RunRefusedForAnOldLogSaysNothingWasSent) {
    StandardErrorSink sink;
    ProgressPrinter report(sink, "", ProgressPrinter::Steps::Lines, "MfgLog.txt");
    testing::internal::CaptureStderr();
    // The reason passed last must not show: the expected line names the old log and exit 12
    // instead, and the whole text is compared.
    report.FinalLine(RefusedOutcome(), true, "left before the run ended");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "comflash: the old MfgLog.txt is still there, exit 12, nothing sent, the port not opened\n");
}

}  // namespace
