/*
 * Turns an appliance's counters and image records, together with the facts of its line, into a
 * readable summary, a JSON report and saved image files. Both reports take time, speed and the
 * comparison with the expected file from FiguresOf, so they agree on them. The JSON is put
 * together by appending text, so its commas and brackets depend on the order of the steps. Nothing
 * here changes the appliance or keeps state between calls.
 */
#include "sim_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "sha256.h"
#include "tcp_line.h"

namespace sim {
namespace {

// Values derived from one ImageRecord. The last three mean something only when hasExpected is
// true; otherwise they keep their defaults, and matches = false does not signal a difference.
struct ImageFigures {
    std::size_t bytes = 0;
    double durationMs = 0;
    double bytesPerSecond = 0;
    bool hasExpected = false;
    bool matches = false;
    std::size_t tailNotSent = 0;  // bytes of the file's last part block that did not come
    std::size_t paddingNotErased = 0;  // bytes behind the file's end in its last block that are not 0xFF
};

// Compares the received image with the expected file of its kind, if there is one, and works out
// the transfer speed.
ImageFigures FiguresOf(const ImageRecord& image, const ApplianceConfig& config) {
    ImageFigures figures;
    figures.bytes = static_cast<std::size_t>(image.blocks) * kBlockSize;
    figures.durationMs = static_cast<double>(image.lastBlockUs - image.startUs) / 1000.0;
    // A zero duration leaves the speed at 0 instead of dividing by it. For example, 100000 bytes
    // in 2000 ms give 50000 bytes/s.
    if (figures.durationMs > 0) figures.bytesPerSecond = figures.bytes * 1000.0 / figures.durationMs;
    auto k = static_cast<std::size_t>(image.kind);
    figures.hasExpected = config.hasExpected[k];
    if (figures.hasExpected) {
        // A last part block that did not come is counted, not a mismatch (a utility may drop
        // it); if it came, the file's bytes in it are compared and its padding looked at.
        const auto& expected = config.expected[k];
        // Integer division rounds down to full blocks. If a block were 100 bytes, a 250-byte file
        // would give whole = 200.
        std::size_t whole = expected.size() / kBlockSize * kBlockSize;
        std::size_t compared = std::min(image.Size(), expected.size());
        // The image may end at the last full block or include the part block. In the 100-byte
        // example, 200 or 300 received bytes can match, while 199 or 400 cannot. The compared == 0
        // test keeps memcmp away from the pointers of empty data.
        figures.matches = image.MissingBlocks() == 0 && image.Size() >= whole &&
                          image.Size() < whole + 2 * kBlockSize &&
                          (compared == 0 || std::memcmp(image.data.data(), expected.data(), compared) == 0);
        // This counts everything expected beyond the received size: 250 expected and 200 received
        // give 50. It is less than one block only when the image reaches whole.
        figures.tailNotSent = expected.size() - compared;
        // Rounds up to the end of the last block, 300 for a 250-byte file, so bytes 250 to 299 are
        // checked if they came. A file that ends on a block boundary has no padding and the loop
        // does not run.
        const std::size_t blockEnd = (expected.size() + kBlockSize - 1) / kBlockSize * kBlockSize;
        for (std::size_t i = expected.size(); i < blockEnd && i < image.Size(); ++i)
            if (image.data[i] != 0xFF) ++figures.paddingNotErased;
    }
    return figures;
}

// mingw's C++ runtime formats as C99 says (%zu included), not as msvcrt's printf does.
#if defined(__MINGW32__)
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
// Formats printf-style into a string of at most 511 characters; vsnprintf cuts off anything
// longer. Lists and hashes are therefore appended by the callers outside of it.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Items are quoted but not escaped, so they must not contain quotes, backslashes or control
// characters; JsonText handles such text. An empty list gives [].
std::string JsonList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ",\"" : "\"") + items[i] + "\"";
    return text + "]";
}

std::vector<std::string> ExpectedNotReceived(const Appliance& appliance) {
    std::vector<std::string> kinds;
    for (int k = 0; k < kKindCount; ++k) {
        if (!appliance.Config().hasExpected[static_cast<std::size_t>(k)]) continue;
        // The download counter is used rather than the image list, because earlier images may have
        // been counted without being kept.
        if (appliance.Stats().downloads[static_cast<std::size_t>(k)] == 0)
            kinds.push_back(KindName(static_cast<ImageKind>(k)));
    }
    return kinds;
}

// Separates items with spaces and gives "none" for an empty list, so the summary line never ends
// in a blank.
std::string Joined(const std::vector<std::string>& items) {
    if (items.empty()) return "none";
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : " ") + item;
    return text;
}

// Quotes and backslashes get a backslash in front, and control characters are dropped: a"b becomes
// "a\"b", while a tab vanishes.
std::string JsonText(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        // The cast keeps bytes from 0x80 up, as in UTF-8, which would be negative where char is
        // signed.
        if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
    }
    return quoted + "\"";
}

// Code 0 stands for a setting the client never made; it becomes an unquoted null and the name
// function is not called.
std::string SettingOrNull(int code, const char* (*name)(int)) {
    return code == 0 ? "null" : JsonText(name(code));
}

// The line the session was served on; for RFC 2217, what the clients set.
std::string LineJson(const SessionFacts& facts) {
    std::string text = "  \"line\": {\"type\": " + JsonText(facts.lineKind) + ", \"address\": " +
                       JsonText(facts.lineAddress);
    // facts.tcp is null for a line that is not TCP, so it is tested before each use. The object
    // must still exist when the report is written.
    if (facts.tcp) text += Format(", \"connections\": %d", facts.tcp->Connections());
    if (facts.tcp && facts.tcp->Rfc2217()) {
        const ClientLineSettings& set = facts.tcp->Settings();
        text += ",\n    \"baud\": " + (set.baud ? std::to_string(set.baud) : std::string("null")) +
                ", \"data_size\": " + (set.dataSize ? std::to_string(set.dataSize) : std::string("null")) +
                ", \"parity\": " + SettingOrNull(set.parity, ParityName) +
                ", \"stop_size\": " + SettingOrNull(set.stopSize, StopSizeName) +
                ", \"flow_control_out\": " + SettingOrNull(set.flowOut, FlowControlName) +
                ", \"flow_control_in\": " + SettingOrNull(set.flowIn, FlowControlName) +
                Format(", \"purges\": %d, \"telnet_commands\": %ld,\n    \"modem_lines\": ", set.purges,
                       set.telnetCommands) +
                JsonList(set.modemLines) + Format(", \"modem_lines_not_kept\": %ld", set.modemLinesNotKept);
    }
    return text + "},\n";
}

}  // namespace

// Builds the summary line by line. Counters that matter only when something went wrong are left
// out while they are zero.
std::string SummaryText(const Appliance& appliance, const SessionFacts& facts) {
    const ApplianceStats& stats = appliance.Stats();
    std::string text = "identification: answered " + Joined(stats.answered) + " (requests " +
                       Joined(stats.requests) + ")\n";
    if (stats.imagesNotKept > 0) text += Format("%ld earlier image downloads counted, not kept\n", stats.imagesNotKept);
    if (stats.requestsNotKept > 0) text += Format("%ld later identification requests counted, not kept\n", stats.requestsNotKept);
    for (const auto& image : stats.images) {
        ImageFigures figures = FiguresOf(image, appliance.Config());
        text += Format("image %s: %zu bytes, %d blocks, %d resends, %d flush patterns, %d repeat answers, "
                       "%.1f s, %.0f bytes/s, ended %s",
                       KindName(image.kind), figures.bytes, image.blocks, image.resends, image.flushPatterns,
                       image.repeatAnswers, figures.durationMs / 1000.0, figures.bytesPerSecond,
                       ImageEndName(image.end));
        if (image.MissingBlocks() > 0) text += Format(", %d blocks missing", image.MissingBlocks());
        if (image.badReplies > 0) text += Format(", %d bad replies", image.badReplies);
        if (figures.hasExpected) text += figures.matches ? ", matches expected" : ", DIFFERS from expected";
        // Only a matching image gets this note, since only then is the unsent rest known to be
        // shorter than a block.
        if (figures.hasExpected && figures.matches && figures.tailNotSent > 0) {
            text += Format(" (its last %zu bytes, a part block, were not sent)", figures.tailNotSent);
        }
        if (figures.paddingNotErased > 0) {
            text += Format(", %zu padding bytes of its last block are not FF", figures.paddingNotErased);
        }
        text += "\n";
    }
    auto missing = ExpectedNotReceived(appliance);
    if (!missing.empty()) text += "expected but not received: " + Joined(missing) + "\n";
    text += Format("reboots: %d, command 22: %d, unexpected bytes: %ld\n", stats.reboots, stats.command22,
                   stats.unexpectedBytes);
    if (facts.bytesDroppedWhileClosed > 0) {
        text += Format("bytes not delivered (port closed): %ld\n", facts.bytesDroppedWhileClosed);
    }
    if (facts.bytesLostUnread > 0) {
        text += Format("bytes lost (the utility did not read them): %ld\n", facts.bytesLostUnread);
    }
    if (facts.lineDropped) text += "line dropped on purpose\n";
    if (facts.tcp) {
        text += Format("%s clients on %s: %d\n", facts.lineKind == "rfc2217" ? "RFC 2217" : "TCP",
                       facts.lineAddress.c_str(), facts.tcp->Connections());
    }
    if (facts.tcp && facts.tcp->Rfc2217()) {
        const ClientLineSettings& set = facts.tcp->Settings();
        // With every setting at 0 the client set nothing. Once one of them is set, all are
        // printed, including those still at 0.
        if (set.baud == 0 && set.dataSize == 0 && set.parity == 0 && set.stopSize == 0 && set.flowOut == 0 &&
            set.flowIn == 0) {
            text += "line set by the client: nothing";
        } else {
            text += Format("line set by the client: %ld baud, data size %d, parity %s, stop size %s, flow control "
                           "%s / %s",
                           set.baud, set.dataSize, ParityName(set.parity), StopSizeName(set.stopSize),
                           FlowControlName(set.flowOut), FlowControlName(set.flowIn));
        }
        std::string lines;
        for (const std::string& change : set.modemLines) lines += (lines.empty() ? "" : ", ") + change;
        text += "; modem lines: " + (lines.empty() ? std::string("none") : lines) + "\n";
    }
    return text;
}

// Builds the whole JSON object in one pass. Unlike the summary, it also writes counters that are
// zero, so their keys are present in every report.
std::string ReportJson(const Appliance& appliance, const SessionFacts& facts) {
    const ApplianceStats& stats = appliance.Stats();
    const ApplianceConfig& config = appliance.Config();
    std::string text = "{\n  \"identification\": {\"requests\": " + JsonList(stats.requests) +
                       ", \"answered\": " + JsonList(stats.answered) + "},\n  \"images\": [";
    for (std::size_t i = 0; i < stats.images.size(); ++i) {
        const ImageRecord& image = stats.images[i];
        ImageFigures figures = FiguresOf(image, config);
        auto k = static_cast<std::size_t>(image.kind);
        // Without an expected file these stay null, which a reader can tell apart from a real
        // false or 0.
        std::string expectedSha = "null", matches = "null", expectedBytes = "null", tail = "null",
                    padding = "null";
        if (figures.hasExpected) {
            expectedSha = "\"" + Sha256::HexOf(config.expected[k].data(), config.expected[k].size()) + "\"";
            matches = figures.matches ? "true" : "false";
            expectedBytes = std::to_string(config.expected[k].size());
            tail = std::to_string(figures.tailNotSent);
            padding = std::to_string(figures.paddingNotErased);
        }
        // The comma goes before each image but the first, so none is left after the last.
        text += i ? ",\n    " : "\n    ";
        text += Format("{\"kind\":\"%s\",\"start_code\":\"%02x\",\"bytes\":%zu,\"blocks\":%d,\"resends\":%d,"
                       "\"flush_patterns\":%d,\"repeat_answers\":%d,\"renumbered\":%d,\"bad_replies\":%d,"
                       "\"missing_blocks\":%d,\"answered_past_end\":%d,\"ended\":\"%s\",",
                       KindName(image.kind), StartCodeOf(image.kind), figures.bytes, image.blocks, image.resends,
                       image.flushPatterns, image.repeatAnswers, image.renumbered, image.badReplies,
                       image.MissingBlocks(), image.answeredPastEnd, ImageEndName(image.end));
        text += Format("\"duration_ms\":%.0f,\"bytes_per_s\":%.0f,", figures.durationMs, figures.bytesPerSecond);
        // The hash covers the first Size() bytes, the same ones that SaveImages writes, so it can
        // be checked against a saved file.
        text += "\"sha256\":\"" + Sha256::HexOf(image.data.data(), image.Size()) + "\",\"expected_sha256\":" +
                expectedSha + ",\"expected_bytes\":" + expectedBytes + ",\"tail_bytes_not_sent\":" + tail +
                ",\"matches_expected\":" + matches + ",\"padding_not_ff\":" + padding + "}";
    }
    // With no images the bracket closes on the same line and gives [].
    text += stats.images.empty() ? "],\n" : "\n  ],\n";
    text += "  \"expected_not_received\": " + JsonList(ExpectedNotReceived(appliance)) + ",\n";
    text += LineJson(facts);
    text += Format("  \"reboots\": %d, \"command22\": %d, \"unexpected_bytes\": %ld, \"pi_commands\": %d,\n"
                   "  \"stray_flush_patterns\": %d, \"stray_block_replies\": %d,\n"
                   "  \"bytes_dropped_while_closed\": %ld, \"bytes_lost_unread\": %ld, \"line_dropped\": %s,\n"
                   "  \"images_not_kept\": %ld, \"requests_not_kept\": %ld\n}\n",
                   stats.reboots, stats.command22, stats.unexpectedBytes, stats.piCommands,
                   stats.strayFlushPatterns, stats.strayBlockReplies, facts.bytesDroppedWhileClosed,
                   facts.bytesLostUnread, facts.lineDropped ? "true" : "false", stats.imagesNotKept,
                   stats.requestsNotKept);
    return text;
}

// Writes at most one file per kind into a directory that must already exist, replacing a file of
// the same name. A failure is remembered but does not stop the other kinds from being saved.
bool SaveImages(const Appliance& appliance, const std::string& directory) {
    bool ok = true;
    const auto& images = appliance.Stats().images;
    for (int k = 0; k < kKindCount; ++k) {
        const ImageRecord* last = nullptr;
        for (const auto& image : images) {
            // Later matches overwrite earlier ones, so the last record of this kind in the list
            // remains.
            if (static_cast<int>(image.kind) == k) last = &image;
        }
        if (!last) continue;
        std::string path = directory + "/" + KindName(last->kind) + ".bin";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            ok = false;
            continue;
        }
        std::size_t size = last->Size();
        // The call stands before "&& ok" so that it runs even after an earlier failure.
        ok = std::fwrite(last->data.data(), 1, size, file) == size && ok;
        // fclose writes out what is still buffered, so a full disk may show only here.
        ok = std::fclose(file) == 0 && ok;
    }
    return ok;
}

}  // namespace sim
