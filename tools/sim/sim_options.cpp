#include "sim_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "catalogue/keyboard_languages.h"
#include "sample_images.h"
#include "sim_platform.h"

namespace sim {
namespace {

// Accepts decimal, or hexadecimal after 0x, and demands that the whole text is used up. A result
// outside the range has already been stored in value when false is returned, so callers must look
// at value only after true.
bool ParseNumber(std::string_view text, long minimum, long maximum, long& value) {
    int base = 10;
    // from_chars knows no 0x prefix, so it is cut off here. The text must be longer than the
    // prefix: a bare "0x" stays decimal, stops at the x and is refused below. A leading zero alone
    // means nothing special, so "012" is 12.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops quietly at the first character it cannot use, so without the end check
    // "12ab" would pass as 12. A number too big for long comes back as an error status.
    return status == std::errc{} && end == text.data() + text.size() && value >= minimum && value <= maximum;
}

// Goes through a long so that 256 is refused instead of wrapping to 0. value is left as it was on
// failure.
bool ParseByte(std::string_view text, std::uint8_t& value) {
    long number = 0;
    if (!ParseNumber(text, 0, 255, number)) return false;
    value = static_cast<std::uint8_t>(number);
    return true;
}

// Wants exactly three byte values with dots between them. Parts before the bad one are already
// written when it fails, so "2.0.x" leaves 2 and 0 in version.
bool ParseVersion(std::string_view text, std::uint8_t (&version)[3]) {
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return false;
        if (!ParseByte(text.substr(0, dot), version[i])) return false;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, so "0200040000" gives 02 00 04 00 00. An odd number of digits is
// refused, as are more than 500 digits; empty text succeeds with an empty vector.
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0 || text.size() > 2 * 250) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        // The -1 from HexDigit has to be caught before the two digits are combined, or it would
        // end up inside a byte value.
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

// Starts from a cleared table, so the list replaces the profile's answers instead of adding to
// them. "15,17" leaves just entries 0x15 and 0x17 true, and "none" leaves the table all false.
bool ParseAnswerList(std::string_view text, std::array<bool, 256>& answers) {
    answers.fill(false);
    if (text == "none") return true;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        std::vector<std::uint8_t> code;
        // Reusing the hex parser means an item has to be exactly two digits. An empty item, as in
        // "15,,17", parses to zero bytes and is refused by the size check.
        if (!ParseHexBytes(item, code) || code.size() != 1) return false;
        switch (code[0]) {
            case 0x15: case 0x17: case 0x2F: case 0x6E: case 0x6F: break;
            default: return false;
        }
        answers[code[0]] = true;
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // A comma at the very end leaves nothing to parse, which would otherwise end the loop as a
        // success, so "15," is refused here.
        if (comma != std::string_view::npos && text.empty()) return false;
    }
    return true;
}

// Reads KIND:BLOCK, such as app:12, with blocks counted from 0. The set flag is raised last, so a
// fault whose text was bad does not become active, although its kind may already have been
// written.
bool ParseBlockFault(std::string_view text, BlockFault& fault) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    if (!KindFromName(std::string(text.substr(0, colon)), fault.kind)) return false;
    long block = 0;
    if (!ParseNumber(text.substr(colon + 1), 0, kMaxBlocks - 1, block)) return false;
    fault.block = static_cast<int>(block);
    fault.set = true;
    return true;
}

// Only a regular file no larger than the largest image.
bool ReadExpectedImage(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    return ReadRegularFile(path, static_cast<std::size_t>(kMaxBlocks) * kBlockSize, bytes, error);
}

// Begins by putting the whole config back to its defaults, even for a name it then refuses. It
// therefore has to run before the option handlers, which change single fields on top of the
// result.
bool ApplyProfile(std::string_view name, ApplianceConfig& config) {
    config = ApplianceConfig{};
    config.answers.fill(false);
    if (name == "silent") return true;
    if (name == "old125") {
        // This profile answers one request and sends its reply without the optional fields, with
        // version 1.2.5.
        config.answers[0x15] = true;
        config.appVersion[0] = 1; config.appVersion[1] = 2; config.appVersion[2] = 5;
        config.versionHasBrand = false;
        return true;
    }
    // The default and family profiles share everything but this byte, so family7 differs from
    // default just in 0x07 instead of 0x03.
    std::uint8_t product = 0x03;
    if (name == "family7") product = 0x07;
    else if (name == "family8") product = 0x08;
    else if (name == "family9") product = 0x09;
    else if (name != "default") return false;
    config.answers[0x15] = config.answers[0x17] = config.answers[0x6F] = true;
    config.infineonByte = product;
    return true;
}

}  // namespace

const char* SimUsage() {
    return
        "usage: comflash-sim [options]\n"
        "Plays the appliance on a pseudo-terminal. The first line on stdout is \"pty: /dev/pts/N\";\n"
        "point the utility at it with COMFLASH_COM1=/dev/pts/N. With --listen it plays it on a TCP\n"
        "port instead (the only way on Windows); the first line is then \"listening: HOST:PORT\".\n"
        "\n"
        "Line:\n"
        "  --listen HOST:PORT      a TCP port, one client at a time, raw bytes (comflash's\n"
        "                          socket://HOST:PORT); :PORT or PORT alone listen on 127.0.0.1;\n"
        "                          port 0: a free one, the first line says which. HOST is an\n"
        "                          address, never a name looked up: 127.0.0.1 or localhost for\n"
        "                          this machine only, [::1] likewise, 0.0.0.0 (or one of this\n"
        "                          machine's addresses) to let other machines in\n"
        "  --listen-rfc2217 HOST:PORT  the same as a port server speaking RFC 2217 (comflash's\n"
        "                          rfc2217://HOST:PORT): Telnet, 0xFF doubled, every line setting\n"
        "                          acknowledged as asked and kept in the report\n"
        "\n"
        "Identification:\n"
        "  --profile NAME          default | family7 | family8 | family9 | old125 | silent\n"
        "                          (default: answers 15, 17, 6F; version 2.0.7, brand 2, 4 users,\n"
        "                          8 systems, boot 1.0.3, Infineon byte 03; familyN: byte 0N;\n"
        "                          old125: only 04 15 01 02 05; silent: nothing)\n"
        "  --app-version A.B.C     application version in replies 15 and 17\n"
        "  --boot-version A.B.C    boot loader version in reply 17\n"
        "  --brand N|none          brand ID in reply 15 (none: reply without optional fields)\n"
        "  --users N, --systems N  user and system counts in reply 15\n"
        "  --system-id HEXBYTES    reply 2F payload after the code, e.g. 0200040000 (answers 2F\n"
        "                          unless --answer is given)\n"
        "  --product-id N          reply 6E byte (answers 6E unless --answer is given)\n"
        "  --infineon N|none       reply 6F byte; none: 6F is not answered\n"
        "  --answer LIST|none      requests answered, e.g. 15,17,6f (overrides the profile)\n"
        "\n"
        "Transfer:\n"
        "  --expect KIND=FILE      expected image for KIND (app|settings|graphics|subsystem): asks\n"
        "                          for every block it touches, then one block past them, and\n"
        "                          compares (a last part block that does not come is counted as\n"
        "                          tail_bytes_not_sent); may be repeated\n"
        "  --max-bytes N           without --expect, ask up to this many bytes (default 389120);\n"
        "                          the image ends where the utility stops answering\n"
        "  --baud N                line speed for pacing, 10 bits a byte (default 115200; 0: none)\n"
        "  --reboots N             reboot requests (01 14) that end the session (default 2)\n"
        "  --boot-again MS         after the last reboot request the session goes on: the line\n"
        "                          is not read for MS, then identification is answered with\n"
        "                          the version of the application image received\n"
        "  --boot-again-old        ... answered with the old version (an update that did not\n"
        "                          take)\n"
        "  --boot-never            after the last reboot request nothing is read or answered\n"
        "  --idle-exit SECONDS     end after this long without a byte from the utility (0.001 to\n"
        "                          999999; default 0: never)\n"
        "  --latency MS            bytes to the utility held as by a USB adapter's latency timer:\n"
        "                          delivered MS after the first byte held, or once 62 wait\n"
        "\n"
        "Faults:\n"
        "  --stop-after KIND:BLOCK stop requesting after that block has arrived\n"
        "  --repeat KIND:BLOCK     request that block a second time once it has arrived (the\n"
        "                          utility answers 01; may be repeated)\n"
        "  --first-block N         first block request of every image asks for block N\n"
        "  --garbage-ident         bytes 00 5A A5 in one write, 20 ms before the first\n"
        "                          identification reply\n"
        "  --bad-length-ident      first identification reply has a length byte one too large\n"
        "  --split-ident           each identification reply in two writes, 30 ms apart\n"
        "  --drop-after KIND:BLOCK close the pty after that block has arrived, then end\n"
        "  --chatter [transfer:]MS a junk byte 00 every MS milliseconds while the utility holds\n"
        "                          the port (0: a flood, as fast as the line takes them);\n"
        "                          transfer: only while an image is being transferred\n"
        "  --chatter-quiet MS      each packet of the appliance starts MS after the last junk\n"
        "                          byte before it (junk right before a reply costs the reply)\n"
        "  --stall-at KIND:BLOCK:MS once that block has arrived, ask for the next 200 blocks (25\n"
        "                          at a time, 100 ms apart) and read nothing for MS milliseconds\n"
        "\n"
        "Output:\n"
        "  --report FILE           JSON report with every received image's SHA-256\n"
        "  --save-dir DIR          writes each received image as DIR/<kind>.bin\n"
        "  --timestamps FILE       one line per block reply: <kind> <block> <usec> (monotonic)\n"
        "  --link PATH             symlink PATH -> the pty slave (removed at exit)\n"
        "  --unlink-at-reboot      ... removed at the last reboot request, the pty kept until the\n"
        "                          utility closes it (an adapter inside the appliance that goes\n"
        "                          as it reboots)\n"
        "\n"
        "Sample images:\n"
        "  --make-images DIR       writes, into DIR, image files under the names an update\n"
        "                          against --profile (not silent) asks for, random content\n"
        "                          with an application version above the profile's, so that\n"
        "                          comflash /F sends them; prints \"<kind> <file> <size>\" a line\n"
        "                          and ends\n"
        "  --language CODE         their keyboard language, as comflash --language=CODE takes\n"
        "                          it: en (default), da, de, es, fr, it, ja, nl, pt, or the\n"
        "                          English name (french)\n"
        "  --help                  this text\n"
        "Ends with status 0 after the reboots, the idle time, SIGINT or SIGTERM; the summary goes\n"
        "to stdout. A bad option or file ends it at once with status 2 and one line on stderr.\n"
        "Options take their value as the next argument (not one starting with '-') or after '='.\n";
}

namespace {

// What an option's handler works on.
struct Parse {
    SimOptions& options;
    ApplianceConfig& config;
    // True if --answer stands anywhere on the command line. It is known before the first handler
    // runs, so handlers that would switch a reply on or off leave the explicit list alone even
    // when they come before it.
    bool answerGiven;
    std::string& error;  // a handler that fails sets it, or leaves it for "bad value"
};

// 0 to 60000 ms, fractions allowed.
bool ParseMilliseconds(const std::string& text, double& ms) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The range test is written as a negation so that NaN fails too, since both comparisons are
    // false for it. Text after the number, as in "5ms", is caught by the check of end.
    if (text.empty() || end == nullptr || *end != '\0' || !(value >= 0 && value <= 60000)) return false;
    ms = value;
    return true;
}

bool ListenOn(Parse& p, const std::string& value, bool rfc2217) {
    if (p.options.listen) {
        p.error = "--listen and --listen-rfc2217: one line only";
        return false;
    }
    if (!ParseListenAddress(value, p.options.listenAddress, p.error)) {
        if (rfc2217) p.error.replace(0, 8, "--listen-rfc2217");
        return false;
    }
    p.options.listen = true;
    p.options.rfc2217 = rfc2217;
    return true;
}

using Handler = bool (*)(Parse& p, const std::string& value);

// One row of the option table. name is matched in full, takesValue tells the first pass whether to
// fetch a value, and apply gets an empty string when it is false.
struct OptionEntry {
    const char* name;
    bool takesValue;
    Handler apply;
};

bool ParseSeconds(const std::string& value, double& seconds) {
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // 0 is "never"; anything else from a millisecond up, so a tiny value cannot round to never.
    if (value.empty() || end == nullptr || *end != '\0' || !std::isfinite(number)) return false;
    // Negative numbers fall under the lower limit as well. So 0 and 0.001 pass, while 0.0005, -1
    // and 1000000 are refused.
    if (number != 0 && (number < 0.001 || number >= 1e6)) return false;
    seconds = number;
    return true;
}

// One line per option: a new option is one more entry.
const OptionEntry kOptions[] = {
    {"--help", false, [](Parse& p, const std::string&) { return p.options.help = true; }},
    {"--make-images", true, [](Parse& p, const std::string& v) { return !(p.options.makeImagesDir = v).empty(); }},
    {"--language", true,
     [](Parse& p, const std::string& v) {
         p.options.language = v;
         if (FirmwareCatalogue::FindKeyboardLanguage(v.c_str()) != nullptr) return true;
         p.error = UnknownLanguage(v);
         return false;
     }},
    {"-h", false, [](Parse& p, const std::string&) { return p.options.help = true; }},
    {"--profile", true, [](Parse&, const std::string&) { return true; }},  // applied first
    {"--app-version", true, [](Parse& p, const std::string& v) { return ParseVersion(v, p.config.appVersion); }},
    {"--boot-version", true, [](Parse& p, const std::string& v) { return ParseVersion(v, p.config.bootVersion); }},
    {"--brand", true,
     [](Parse& p, const std::string& v) {
         p.config.versionHasBrand = v != "none";
         return !p.config.versionHasBrand || ParseByte(v, p.config.brand);
     }},
    {"--users", true, [](Parse& p, const std::string& v) { return ParseByte(v, p.config.users); }},
    {"--systems", true, [](Parse& p, const std::string& v) { return ParseByte(v, p.config.systems); }},
    {"--system-id", true,
     [](Parse& p, const std::string& v) {
         if (!p.answerGiven) p.config.answers[0x2F] = true;
         return ParseHexBytes(v, p.config.systemId);
     }},
    {"--product-id", true,
     [](Parse& p, const std::string& v) {
         if (!p.answerGiven) p.config.answers[0x6E] = true;
         return ParseByte(v, p.config.productIdByte);
     }},
    {"--infineon", true,
     [](Parse& p, const std::string& v) {
         if (v != "none") return ParseByte(v, p.config.infineonByte);
         if (!p.answerGiven) p.config.answers[0x6F] = false;
         return true;
     }},
    {"--answer", true, [](Parse& p, const std::string& v) { return ParseAnswerList(v, p.config.answers); }},
    {"--expect", true,
     [](Parse& p, const std::string& v) {
         const auto equals = v.find('=');
         ImageKind kind;
         if (equals == std::string::npos || !KindFromName(v.substr(0, equals), kind)) return false;
         const auto k = static_cast<std::size_t>(kind);
         if (p.config.hasExpected[k]) {
             p.error = "--expect given twice for " + std::string(KindName(kind));
             return false;
         }
         p.options.expectPaths[k] = v.substr(equals + 1);
         if (!ReadExpectedImage(p.options.expectPaths[k], p.config.expected[k], p.error)) return false;
         p.config.hasExpected[k] = true;
         return true;
     }},
    {"--max-bytes", true,
     [](Parse& p, const std::string& v) {
         long number = 0;
         if (!ParseNumber(v, 1, static_cast<long>(kMaxBlocks) * kBlockSize, number)) return false;
         p.config.maxBlocks = static_cast<int>((number + kBlockSize - 1) / kBlockSize);
         return true;
     }},
    // A line speed is a decimal number: 0x10 is no baud rate anyone means.
    {"--baud", true,
     [](Parse& p, const std::string& v) {
         return v.find_first_not_of("0123456789") == std::string::npos && ParseNumber(v, 0, 100000000, p.options.baud);
     }},
    {"--reboots", true,
     [](Parse& p, const std::string& v) {
         long number = 0;
         if (!ParseNumber(v, 1, 1000000, number)) return false;
         p.config.rebootsToEnd = static_cast<int>(number);
         return true;
     }},
    {"--boot-again", true,
     [](Parse& p, const std::string& v) {
         double ms = 0;
         if (!ParseMilliseconds(v, ms)) return false;
         p.config.bootAgainMs = static_cast<int>(ms);
         if (p.config.afterReboot == sim::ApplianceConfig::AfterReboot::End)
             p.config.afterReboot = sim::ApplianceConfig::AfterReboot::NewVersion;
         return true;
     }},
    {"--boot-again-old", false,
     [](Parse& p, const std::string&) {
         p.config.afterReboot = sim::ApplianceConfig::AfterReboot::OldVersion;
         return true;
     }},
    {"--boot-never", false,
     [](Parse& p, const std::string&) {
         p.config.afterReboot = sim::ApplianceConfig::AfterReboot::Never;
         return true;
     }},
    {"--idle-exit", true, [](Parse& p, const std::string& v) { return ParseSeconds(v, p.options.idleExitSeconds); }},
    {"--latency", true, [](Parse& p, const std::string& v) { return ParseMilliseconds(v, p.options.latencyMs); }},
    {"--chatter", true,
     [](Parse& p, const std::string& v) {
         const bool inTransfer = v.rfind("transfer:", 0) == 0;
         p.options.chatterInTransfer = inTransfer;
         p.options.chatter = true;
         return ParseMilliseconds(inTransfer ? v.substr(9) : v, p.options.chatterMs);
     }},
    {"--chatter-quiet", true,
     [](Parse& p, const std::string& v) { return ParseMilliseconds(v, p.options.chatterQuietMs); }},
    {"--stop-after", true, [](Parse& p, const std::string& v) { return ParseBlockFault(v, p.config.stopAfter); }},
    {"--drop-after", true, [](Parse& p, const std::string& v) { return ParseBlockFault(v, p.config.dropAfter); }},
    {"--stall-at", true,
     [](Parse& p, const std::string& v) {
         const auto colon = v.rfind(':');
         long ms = 0;
         if (colon == std::string::npos || !ParseBlockFault(v.substr(0, colon), p.config.stallAt) ||
             !ParseNumber(std::string_view(v).substr(colon + 1), 1, 600000, ms))
             return false;
         p.config.stallMs = static_cast<int>(ms);
         return true;
     }},
    {"--repeat", true,
     [](Parse& p, const std::string& v) {
         BlockFault fault;
         if (!ParseBlockFault(v, fault)) return false;
         p.config.repeats.push_back(fault);
         return true;
     }},
    {"--first-block", true,
     [](Parse& p, const std::string& v) {
         long number = 0;
         if (!ParseNumber(v, 0, kMaxBlocks - 1, number)) return false;
         p.config.firstBlock = static_cast<int>(number);
         return true;
     }},
    {"--garbage-ident", false, [](Parse& p, const std::string&) { return p.config.garbageIdent = true; }},
    {"--bad-length-ident", false, [](Parse& p, const std::string&) { return p.config.badLengthIdent = true; }},
    {"--split-ident", false, [](Parse& p, const std::string&) { return p.config.splitIdent = true; }},
    {"--report", true, [](Parse& p, const std::string& v) { return !(p.options.reportPath = v).empty(); }},
    {"--save-dir", true, [](Parse& p, const std::string& v) { return !(p.options.saveDir = v).empty(); }},
    {"--timestamps", true, [](Parse& p, const std::string& v) { return !(p.options.timestampsPath = v).empty(); }},
    {"--link", true, [](Parse& p, const std::string& v) { return !(p.options.linkPath = v).empty(); }},
    {"--unlink-at-reboot", false, [](Parse& p, const std::string&) { return p.options.unlinkAtReboot = true; }},
    {"--listen", true, [](Parse& p, const std::string& v) { return ListenOn(p, v, false); }},
    {"--listen-rfc2217", true, [](Parse& p, const std::string& v) { return ListenOn(p, v, true); }},
};

// Returns null for an unknown name; abbreviations are not recognised. The pointer goes into the
// constant table, so it can be kept without owning anything.
const OptionEntry* FindOption(const std::string& name) {
    for (const OptionEntry& entry : kOptions)
        if (name == entry.name) return &entry;
    return nullptr;
}

}  // namespace

bool ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    struct Item {
        const OptionEntry* entry;
        std::string value;
    };
    std::vector<Item> items;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool inlineValue = false;
        const auto equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            inlineValue = true;
        }
        const OptionEntry* entry = FindOption(name);
        if (entry == nullptr) {
            error = name.rfind("-", 0) == 0 ? "unknown option: " + name : "unexpected argument: " + name;
            return false;
        }
        if (!entry->takesValue && inlineValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        if (entry->takesValue && !inlineValue) {
            // A value that reads as an option is one the user forgot: --report --help
            // must not write a file named --help. NAME=VALUE takes any value.
            if (i + 1 >= argc || argv[i + 1][0] == '-') {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        items.push_back({entry, value});
    }

    std::string profile = "default";
    bool answerGiven = false;
    for (const Item& item : items) {
        if (std::strcmp(item.entry->name, "--profile") == 0) profile = item.value;
        answerGiven = answerGiven || std::strcmp(item.entry->name, "--answer") == 0;
    }
    options.profile = profile;
    ApplianceConfig& config = options.appliance;
    if (!ApplyProfile(profile, config)) {
        error = "unknown profile: " + profile;
        return false;
    }
    Parse parse{options, config, answerGiven, error};
    for (const Item& item : items) {
        if (item.entry->apply(parse, item.value)) continue;
        if (error.empty()) error = std::string("bad value for ") + item.entry->name + ": " + item.value;
        return false;
    }
    if (options.unlinkAtReboot && options.linkPath.empty()) {
        error = "--unlink-at-reboot needs --link";
        return false;
    }
    if (options.listen && !options.linkPath.empty()) {
        error = "--link names the pseudo-terminal: not with --listen";
        return false;
    }
    return true;
}

}  // namespace sim
