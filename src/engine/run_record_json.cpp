/*
 * Builds the one-line JSON record of a run and writes it to a file or to standard output.
 * RunRecordJson drives a small append-only writer, Json, through one helper per section; the order
 * of those calls is the order of the keys in the line. Helpers write null for an absent value
 * instead of dropping its key, while whole sections depend on whether the run was an
 * identification or an update. WriteRunReport then takes the finished line as it is and reports a
 * failed write on standard error.
 */
#include "engine/run_record_json.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/identify_report.h"
#include "engine/image_kind.h"
#include "engine/line_facts.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/record_file.h"
#include "platform/serial_ports.h"
#include "engine/languages.h"

namespace {

// Appends JSON text from left to right, with `fresh_` deciding the commas: it is true right after
// an opening bracket or a key, where none may stand. Open('{'), Key("a"), Number(1), Key("b"),
// Bool(true), Close('}') gives {"a":1,"b":true}. Nothing checks the nesting, so the caller must
// follow each key with one value and match each Open with the right closing bracket.
class Json {
public:
    void Key(const char* key) {
        Separate();
        Quoted(key);
        text_ += ':';
        // Marks the value that follows as first in its place, otherwise Separate would put a comma
        // between the colon and the value.
        fresh_ = true;
    }
    void String(const char* value) {
        Separate();
        Quoted(value);
    }
    // The text goes in without quotes or escapes, so it must already be a valid JSON value, such
    // as a number or true.
    void Raw(const std::string& value) {
        Separate();
        text_ += value;
    }
    void Number(long long value) { Raw(std::to_string(value)); }
    void Bool(bool value) { Raw(value ? "true" : "false"); }
    void Null() { Raw("null"); }
    // Seconds with three decimals, written from whole numbers (no locale).
    void Seconds(double seconds) {
        // Adding 0.5 before the cut rounds to the nearest millisecond: 12.3456 becomes 12346 and
        // prints as 12.346. The value must not be negative; both callers pass 0.0 when the end
        // does not lie after the start.
        const long long ms = static_cast<long long>(seconds * 1000.0 + 0.5);
        char text[32];
        std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
        Raw(text);
    }
    void Open(char bracket) {
        Separate();
        text_ += bracket;
        fresh_ = true;
    }
    void Close(char bracket) {
        text_ += bracket;
        // The closed object or array now counts as a written value, so whatever follows it gets a
        // comma, even when it was empty.
        fresh_ = false;
    }
    std::string& Text() { return text_; }

private:
    // A byte that does not belong to valid UTF-8 (a device path is bytes,
    // not text) becomes U+FFFD, so the line stays JSON and the rest of the
    // name reads as it was.
    void Quoted(const char* value) {
        text_ += '"';
        const unsigned char* c = reinterpret_cast<const unsigned char*>(value);
        while (*c != 0) {
            if (*c == '"' || *c == '\\') {
                text_ += '\\';
                text_ += static_cast<char>(*c++);
            } else if (*c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", *c++);
                text_ += escaped;
            } else if (const std::size_t length = Utf8Length(c); length > 0) {
                text_.append(reinterpret_cast<const char*>(c), length);
                c += length;
            } else {
                text_ += "\\ufffd";
                ++c;
            }
        }
        text_ += '"';
    }
    // The length of the UTF-8 sequence `c` starts, 0 when it is not one
    // (a stray continuation, an overlong form, a surrogate, past U+10FFFF).
    static std::size_t Utf8Length(const unsigned char* c) {
        if (c[0] < 0x80) return 1;
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        // Lead bytes C0 and C1 are left out because they could only spell ASCII values in two
        // bytes, an overlong form. The narrowed second-byte ranges below do the same job for
        // longer sequences: E0 80 is refused as overlong, ED A0 as a surrogate, F4 90 as past the
        // last code point.
        if (c[0] >= 0xC2 && c[0] <= 0xDF) length = 2;
        else if (c[0] >= 0xE0 && c[0] <= 0xEF) {
            length = 3;
            if (c[0] == 0xE0) low = 0xA0;
            if (c[0] == 0xED) high = 0x9F;
        } else if (c[0] >= 0xF0 && c[0] <= 0xF4) {
            length = 4;
            if (c[0] == 0xF0) low = 0x90;
            if (c[0] == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        // A sequence cut off by the end of the string stops here or in the loop below: the
        // terminating zero is under 0x80, so no byte after it is read.
        if (c[1] < low || c[1] > high) return 0;
        for (std::size_t i = 2; i < length; ++i)
            if (c[i] < 0x80 || c[i] > 0xBF) return 0;
        return length;
    }
    void Separate() {
        if (!fresh_ && !text_.empty()) text_ += ',';
        fresh_ = false;
    }
    std::string text_;
    bool fresh_ = true;
};

// Formats milliseconds since 1970 as UTC text: 1500 gives 1970-01-01T00:00:01.500Z. The calendar
// works in whole seconds, so the milliseconds are taken from the remainder.
std::string IsoTime(long long unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm utc{};
    platform::UtcCalendar(seconds, utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unixMs % 1000));
    return text;
}

// A key whose value is absent reads null.
void TextOrNull(Json& json, const char* key, const char* value) {
    json.Key(key);
    if (value != nullptr && value[0] != '\0') json.String(value);
    else json.Null();
}

void NumberOrNull(Json& json, const char* key, bool present, long long value) {
    json.Key(key);
    if (present) json.Number(value);
    else json.Null();
}

// An image's size and hash where they are known.
void SizeAndHash(Json& json, bool known, long long size, const char* sha256) {
    NumberOrNull(json, "size", known, size);
    json.Key("sha256");
    if (known) json.String(sha256);
    else json.Null();
}

// 0xFF is what IdentityRecord's byte fields start with, so a value that was not learned reads null
// and not 255.
void ByteOrNull(Json& json, const char* key, std::uint8_t value) {
    json.Key(key);
    if (value == 0xFF) json.Null();
    else json.Number(value);
}

void VersionOrNull(Json& json, const char* key, const std::uint8_t* version) {
    json.Key(key);
    const std::string text = ApplianceVersionText(version);
    // Absence is recognised by the word ApplianceVersionText returns for it; if that word changes,
    // this comparison must change with it, or the word itself lands in the record as a version.
    if (text == "none") json.Null();
    else json.String(text.c_str());
}

// A slot is one count byte followed by `bytes` data bytes. The data bytes are written in full
// whatever the count says, so the array length stays fixed and a reader sees both.
void List(Json& json, const char* key, const std::uint8_t* slot, int bytes) {
    json.Key(key);
    json.Open('{');
    json.Key("count");
    json.Number(slot[0]);
    json.Key("bytes");
    json.Open('[');
    for (int i = 1; i <= bytes; ++i) json.Number(slot[i]);
    json.Close(']');
    json.Close('}');
}

void Identity(Json& json, const RunRecord& record, const RunReportFacts& facts) {
    const IdentityRecord& identity = record.identity;
    json.Key("identification");
    json.Open('{');
    json.Key("port_opened");
    json.Bool(identity.portOpened);
    json.Key("answered");
    json.Bool(identity.answered);
    ByteOrNull(json, "product_id", identity.productId);
    ByteOrNull(json, "family", identity.family);
    VersionOrNull(json, "application_version", identity.appVersion);
    VersionOrNull(json, "boot_loader_version", identity.bootVersion);
    ByteOrNull(json, "brand_index", identity.oemId);
    TextOrNull(json, "brand", BrandName(identity.oemId));
    TextOrNull(json, "brand_override", facts.oemName);
    ByteOrNull(json, "board_revision", identity.boardRevision);
    json.Key("users");
    json.Number(identity.users);
    json.Key("systems");
    json.Number(identity.systems);
    // The three slots fill the 27 bytes exactly: 1 + 8 puts the second at 9, 1 + 7 more puts the
    // third at 17, and 1 + 9 ends at 27. Changing one length moves the offsets after it.
    List(json, "system_ids_a", identity.systemIdLists, 8);
    List(json, "system_ids_b", identity.systemIdLists + 9, 7);
    List(json, "system_ids_c", identity.systemIdLists + 17, 9);
    json.Key("command22");
    json.Bool(identity.command22);
    json.Key("language");
    json.String(LanguageCodeOf(identity.languageIndex));
    TextOrNull(json, "application_image", identity.appImage);
    json.Close('}');
}

// Milliseconds with one decimal (the histogram's step), from whole numbers.
void LatencyOrNull(Json& json, const char* key, const LatencySummary& latency) {
    json.Key(key);
    // With no replies there is nothing to summarise; null keeps that apart from a measured 0.0.
    if (latency.replies == 0) {
        json.Null();
        return;
    }
    const auto tenths = [](std::uint32_t us) {
        // Rounds microseconds to tenths of a millisecond: 1249 gives 12 and prints 1.2, 1250 gives
        // 13 and prints 1.3.
        const unsigned t = (us + 50) / 100;
        return std::to_string(t / 10) + "." + std::to_string(t % 10);
    };
    json.Open('{');
    json.Key("p50_ms");
    json.Raw(tenths(latency.p50Us));
    json.Key("p95_ms");
    json.Raw(tenths(latency.p95Us));
    json.Key("replies");
    json.Number(latency.replies);
    json.Close('}');
}

// `what` is read only when `problem` holds, so callers may pass the field as it stands.
void Reason(Json& json, bool problem, ImageProblem what) {
    json.Key("reason");
    if (problem) json.String(ImageProblemText(what));
    else json.Null();
}

void Transfers(Json& json, const RunRecord& record) {
    json.Key("images");
    json.Open('[');
    // Kinds the run did not reach are listed too, so the array has ImageKindCount entries in
    // ImageKind order, and the outcome tells them apart.
    for (int kind = 0; kind < ImageKindCount; ++kind) {
        const ImageRecord& image = record.images[kind];
        json.Open('{');
        json.Key("kind");
        json.String(ImageKindOf(static_cast<ImageKind>(kind)).recordKey);
        TextOrNull(json, "file", image.name);
        SizeAndHash(json, image.started, image.size, image.sha256);
        json.Key("blocks_sent");
        json.Number(image.blocks);
        json.Key("resends");
        json.Number(image.resends);
        json.Key("seconds");
        // The times are unsigned: without the comparison, a transfer that has a start but no later
        // end would wrap round to a huge duration.
        json.Seconds(image.endUs > image.startUs ? static_cast<double>(image.endUs - image.startUs) / 1e6 : 0.0);
        json.Key("outcome");
        json.String(ImageOutcomeText(image.outcome));
        Reason(json, image.outcome == ImageOutcome::NotLoaded, image.problem);
        LatencyOrNull(json, "reply_latency", image.latency);
        json.Close('}');
    }
    json.Close(']');
}

void Adapter(Json& json, const platform::AdapterInfo& adapter) {
    json.Key("adapter");
    json.Open('{');
    TextOrNull(json, "description", platform::AdapterDescription(adapter).c_str());
    TextOrNull(json, "driver", adapter.driver);
    char id[8];
    // `id` is reused for the product id below, which works because TextOrNull copies the text into
    // the record before returning. Both ids read null for an adapter not on USB, where the digits
    // would mean nothing.
    std::snprintf(id, sizeof id, "%04x", adapter.vendorId);
    TextOrNull(json, "vendor_id", adapter.usb ? id : nullptr);
    std::snprintf(id, sizeof id, "%04x", adapter.productId);
    TextOrNull(json, "product_id", adapter.usb ? id : nullptr);
    TextOrNull(json, "manufacturer", adapter.manufacturer);
    TextOrNull(json, "product", adapter.product);
    TextOrNull(json, "serial", adapter.serial);
    TextOrNull(json, "friendly_name", adapter.friendlyName);
    // A negative timer stands for an unknown one, while 0 is written as a number.
    NumberOrNull(json, "latency_timer_ms", adapter.latencyTimerMs >= 0, adapter.latencyTimerMs);
    TextOrNull(json, "by_id", adapter.byId);
    TextOrNull(json, "by_path", adapter.byPath);
    json.Key("system_console");
    json.Bool(adapter.systemConsole);
    json.Close('}');
}

void ReplyLatencies(Json& json, const RunRecord& record) {
    json.Key("reply_latency");
    json.Open('{');
    LatencyOrNull(json, "identification", record.identificationLatency);
    LatencyOrNull(json, "run", RunLatency(record));
    // A cause is named only when the run's replies count as late; otherwise the key stays and
    // reads null.
    TextOrNull(json, "late_cause", RepliesLate(RunLatency(record)) ? LateCause(record.adapter) : nullptr);
    json.Close('}');
}

void Plan(Json& json, const ImagePlan& plan) {
    json.Key("planned_images");
    json.Open('[');
    for (int kind = 0; kind < ImageKindCount; ++kind) {
        const PlannedImage& image = plan.images[kind];
        json.Open('{');
        json.Key("kind");
        json.String(ImageKindOf(static_cast<ImageKind>(kind)).recordKey);
        TextOrNull(json, "file", image.name);
        json.Key("loadable");
        json.Bool(image.loadable);
        SizeAndHash(json, image.loadable, image.size, image.sha256);
        // A kind without a file name has nothing to load, so it gets no reason although `loadable`
        // is false; a reason appears for a named image that could not be loaded.
        Reason(json, image.name[0] != '\0' && !image.loadable, image.problem);
        json.Close('}');
    }
    json.Close(']');
    json.Key("manufacturing_skips_update");
    json.Bool(plan.manufacturingSkips);
}

}  // namespace

namespace {

// Without labels, station and operator read null but tags is still an object, an empty one, so a
// reader can walk it without a test.
void Labels(Json& json, const RunLabels* labels) {
    json.Key("station");
    if (labels != nullptr && !labels->station.empty()) json.String(labels->station.c_str());
    else json.Null();
    json.Key("operator");
    if (labels != nullptr && !labels->operatorName.empty()) json.String(labels->operatorName.c_str());
    else json.Null();
    json.Key("tags");
    json.Open('{');
    if (labels != nullptr)
        for (const auto& tag : labels->tags) {
            json.Key(tag.first.c_str());
            json.String(tag.second.c_str());
        }
    json.Close('}');
}

void Verification(Json& json, const RunRecord& record) {
    json.Key("verified");
    // Three answers are kept apart: null when verification was not asked for, false when it was
    // asked for but `verified` is not set, true when it is.
    if (record.verifyAsked) json.Bool(record.verified);
    else json.Null();
    VersionOrNull(json, "version_before", record.identity.appVersion);
    VersionOrNull(json, "version_sent", record.sentAppVersion);
    VersionOrNull(json, "version_after", record.verifiedAppVersion);
}

}  // namespace

// The line stands on its own, and Quoted escapes line breaks inside strings, so the line feed
// added at the end is the only one and records can follow one another, one per line.
std::string RunRecordJson(const RunRecord& record, const RunReportFacts& facts) {
    Json json;
    json.Open('{');
    json.Key("program");
    json.String("comflash");
    json.Key("version");
    json.String(COMFLASH_VERSION);
    json.Key("schema");
    json.Number(RunRecordSchemaVersion);
    json.Key("mode");
    json.String(facts.identifyOnly ? "identify" : "update");
    json.Key("start");
    json.String(IsoTime(record.startUnixMs).c_str());
    json.Key("end");
    json.String(IsoTime(record.endUnixMs).c_str());
    json.Key("duration_s");
    json.Seconds(record.Seconds());
    json.Key("port");
    json.String(("COM" + std::to_string(facts.comPort)).c_str());
    json.Key("device");
    char device[512];
    // A device name given by the caller wins; otherwise the platform is asked for the one behind
    // the port number, and null is written when it has none to give.
    if (facts.device != nullptr) json.String(facts.device);
    else if (platform::ComPortDevice(facts.comPort, device, sizeof device)) json.String(device);
    else json.Null();
    Adapter(json, record.adapter);
    Identity(json, record, facts);
    ReplyLatencies(json, record);
    // An identification sends nothing, so it shows what would be sent, if a plan was made; an
    // update shows its transfers and their verification instead.
    if (facts.identifyOnly && facts.plan != nullptr) Plan(json, *facts.plan);
    if (!facts.identifyOnly) {
        Transfers(json, record);
        json.Key("all_images_sent");
        json.Bool(record.AllImagesSent());
        Verification(json, record);
    }
    Labels(json, facts.labels);
    json.Key("port_not_opened");
    json.Bool(record.portNotOpened);
    json.Key("line_stalled");
    json.Bool(record.lineStalled);
    // Both codes use a negative number for "none", since 0 is a real value that means a pass.
    NumberOrNull(json, "result_code", facts.resultCode >= 0, facts.resultCode);
    NumberOrNull(json, "exit_status", facts.exitStatus >= 0, facts.exitStatus);
    json.Key("mfglog");
    if (facts.mfgLog != nullptr) json.String(facts.mfgLog);
    else json.Null();
    json.Close('}');
    json.Text() += '\n';
    return json.Text();
}

// A path of exactly "-" selects standard output. `reason` starts empty so that the message can be
// formatted even if the writer leaves no text in it.
bool WriteRunReport(const char* path, const std::string& line) {
    char reason[160] = {};
    const bool toOutput = std::strcmp(path, "-") == 0;
    const bool whole = toOutput ? platform::WriteRecordToStandardOutput(line.data(), line.size(), reason, sizeof reason)
                                : platform::AppendRecord(path, line.data(), line.size(), reason, sizeof reason);
    if (whole) return true;
    char message[600];
    std::snprintf(message, sizeof message, "comflash: cannot write the run report %s: %s\n",
                  toOutput ? "to standard output" : path, reason);
    platform::WriteStandardError(message);
    return false;
}
