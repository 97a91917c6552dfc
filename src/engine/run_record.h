#pragma once
#include <cstdint>

#include "engine/image_file.h"
#include "engine/run_report.h"
#include "platform/adapter_info.h"
#include "protocol/reply_latency.h"

// Milliseconds since 1970 (UTC) by the wall clock.
std::int64_t WallClockMs();

// What became of one image kind in a run.
enum class ImageOutcome : std::uint8_t { NotReached, Sent, Skipped, NotLoaded, NotCompleted };

// "sent", "skipped", "not loaded", "not reached", "not completed".
const char* ImageOutcomeText(ImageOutcome outcome);

struct ImageRecord {
    ImageOutcome outcome = ImageOutcome::NotReached;
    ImageProblem problem = ImageProblem::None;  // with NotLoaded
    char name[64] = {};
    unsigned size = 0;
    char sha256[65] = {};    // lower-case hex, "" until the transfer started
    unsigned blocks = 0;     // block replies sent
    unsigned resends = 0;    // blocks sent again after a time-out
    std::uint64_t startUs = 0;  // IntervalTimer clock
    std::uint64_t endUs = 0;
    bool started = false;
    bool completed = false;  // the appliance asked past the last block
    LatencySummary latency;  // how late the block requests came after each block
};

// What identification found out, as it stood when it ended.
struct IdentityRecord {
    bool portOpened = false;
    bool answered = false;  // any byte came back
    bool command22 = false;  // an older product: command 22 sent (or, when probing, would be)
    bool brandRejected = false;  // the product reply came with a brand outside the table
    bool productReplySeen = false;  // the Infineon product reply came
    // The brand as it stood when that reply came: what an update chose the
    // application image by.
    std::uint8_t productReplyOemId = 0xFF;
    std::uint8_t productId = 0xFF;
    std::uint8_t family = 0xFF;
    std::uint8_t appVersion[3] = {0xFF, 0xFF, 0xFF};
    std::uint8_t bootVersion[3] = {0xFF, 0xFF, 0xFF};
    std::uint8_t boardRevision = 0xFF;
    std::uint8_t oemId = 0xFF;
    std::uint8_t users = 0;
    std::uint8_t systems = 0;
    std::uint8_t systemIdLists[27] = {};
    std::uint8_t languageIndex = 0;
    char appImage[64] = {};  // the application image identification chose, "" for none
};

// One run from its start to its end, filled by the run's DownloadThread and
// read by the window thread once that thread has been joined. A plain value:
// one per run, copied out whole.
struct RunRecord {
    std::uint64_t startUs = 0;  // IntervalTimer clock
    std::uint64_t endUs = 0;
    std::int64_t startUnixMs = 0;  // wall clock, milliseconds since 1970 (UTC)
    std::int64_t endUnixMs = 0;
    bool portNotOpened = false;  // at identification or at a transfer
    bool lineStalled = false;    // ended by a packet the line would not take whole
    IdentityRecord identity;
    ImageRecord images[ImageKindCount];
    // The adapter behind the port, as the system told at the run's open.
    platform::AdapterInfo adapter;
    // How late identification's replies came.
    LatencySummary identificationLatency;
    // The version bytes 12 to 14 of the application image sent hold; FF FF FF
    // when none was sent.
    std::uint8_t sentAppVersion[3] = {0xFF, 0xFF, 0xFF};
    // --verify: the appliance identified again after its reboot.
    bool verifyAsked = false;
    bool verified = false;
    std::uint8_t verifiedAppVersion[3] = {0xFF, 0xFF, 0xFF};  // FF FF FF: it did not come back

    // Bytes of image sent in block replies, resends included.
    unsigned long long BytesSent() const;
    // Every image the catalogue names for the product went whole: the
    // application image was sent, and every other kind was sent or has no
    // name. False for a run that sent nothing (no update required included).
    bool AllImagesSent() const;
    double Seconds() const { return endUs > startUs ? static_cast<double>(endUs - startUs) / 1e6 : 0.0; }
};
