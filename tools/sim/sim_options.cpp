#include "sim_options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace sim {
namespace {

bool ParseNumber(std::string_view text, long minimum, long maximum, long& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return status == std::errc{} && end == text.data() + text.size() && value >= minimum && value <= maximum;
}

bool ParseByte(std::string_view text, std::uint8_t& value) {
    long number = 0;
    if (!ParseNumber(text, 0, 255, number)) return false;
    value = static_cast<std::uint8_t>(number);
    return true;
}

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

bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0 || text.size() > 2 * 250) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

bool ParseAnswerList(std::string_view text, std::array<bool, 256>& answers) {
    answers.fill(false);
    if (text == "none") return true;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        std::vector<std::uint8_t> code;
        if (!ParseHexBytes(item, code) || code.size() != 1) return false;
        switch (code[0]) {
            case 0x15: case 0x17: case 0x2F: case 0x6E: case 0x6F: break;
            default: return false;
        }
        answers[code[0]] = true;
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return false;
    }
    return true;
}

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

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

bool ApplyProfile(std::string_view name, ApplianceConfig& config) {
    config = ApplianceConfig{};
    config.answers.fill(false);
    if (name == "silent") return true;
    if (name == "old125") {
        config.answers[0x15] = true;
        config.appVersion[0] = 1; config.appVersion[1] = 2; config.appVersion[2] = 5;
        config.versionHasBrand = false;
        return true;
    }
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
        "point the utility at it with COMFLASH_COM1=/dev/pts/N.\n"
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
        "                          for its whole blocks, then one block past them, and compares\n"
        "                          (a last part block need not come); may be repeated\n"
        "  --max-bytes N           without --expect, ask up to this many bytes (default 389120);\n"
        "                          the image ends where the utility stops answering\n"
        "  --baud N                line speed for pacing, 10 bits a byte (default 115200; 0: none)\n"
        "  --reboots N             reboot requests (01 14) that end the session (default 2)\n"
        "  --idle-exit SECONDS     end after this long without a byte from the utility (default 0:\n"
        "                          never)\n"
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
        "  --stall-at KIND:BLOCK:MS once that block has arrived, ask for the next 200 blocks (25\n"
        "                          at a time, 100 ms apart) and read nothing for MS milliseconds\n"
        "\n"
        "Output:\n"
        "  --report FILE           JSON report with every received image's SHA-256\n"
        "  --save-dir DIR          writes each received image as DIR/<kind>.bin\n"
        "  --timestamps FILE       one line per block reply: <kind> <block> <usec> (monotonic)\n"
        "  --link PATH             symlink PATH -> the pty slave (removed at exit)\n"
        "  --help                  this text\n"
        "Ends with status 0 after the reboots, the idle time, SIGINT or SIGTERM; the summary goes\n"
        "to stdout. Options take their value as the next argument or after '='.\n";
}

bool ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    std::vector<std::pair<std::string, std::string>> items;
    static const std::string_view kFlags[] = {"--help", "-h", "--garbage-ident", "--bad-length-ident",
                                              "--split-ident"};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool flag = false;
        for (auto name : kFlags) flag = flag || arg == name;
        if (!flag) {
            auto equals = arg.find('=');
            if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg.resize(equals);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error = "option " + arg + " needs a value";
                return false;
            }
        }
        items.emplace_back(arg, value);
    }

    std::string profile = "default";
    for (auto& [name, value] : items) {
        if (name == "--profile") profile = value;
    }
    ApplianceConfig& config = options.appliance;
    if (!ApplyProfile(profile, config)) {
        error = "unknown profile: " + profile;
        return false;
    }
    bool answerGiven = false;
    for (auto& [name, value] : items) answerGiven = answerGiven || name == "--answer";

    for (auto& [name, value] : items) {
        bool ok = true;
        long number = 0;
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--profile") {
        } else if (name == "--app-version") {
            ok = ParseVersion(value, config.appVersion);
        } else if (name == "--boot-version") {
            ok = ParseVersion(value, config.bootVersion);
        } else if (name == "--brand") {
            config.versionHasBrand = value != "none";
            ok = !config.versionHasBrand || ParseByte(value, config.brand);
        } else if (name == "--users") {
            ok = ParseByte(value, config.users);
        } else if (name == "--systems") {
            ok = ParseByte(value, config.systems);
        } else if (name == "--system-id") {
            ok = ParseHexBytes(value, config.systemId);
            if (!answerGiven) config.answers[0x2F] = true;
        } else if (name == "--product-id") {
            ok = ParseByte(value, config.productIdByte);
            if (!answerGiven) config.answers[0x6E] = true;
        } else if (name == "--infineon") {
            if (value == "none") {
                if (!answerGiven) config.answers[0x6F] = false;
            } else {
                ok = ParseByte(value, config.infineonByte);
            }
        } else if (name == "--answer") {
            ok = ParseAnswerList(value, config.answers);
        } else if (name == "--expect") {
            auto equals = value.find('=');
            ImageKind kind;
            ok = equals != std::string::npos && KindFromName(value.substr(0, equals), kind);
            if (ok) {
                auto k = static_cast<std::size_t>(kind);
                options.expectPaths[k] = value.substr(equals + 1);
                if (!ReadWholeFile(options.expectPaths[k], config.expected[k])) {
                    error = "cannot read " + options.expectPaths[k];
                    return false;
                }
                if (config.expected[k].size() > static_cast<std::size_t>(kMaxBlocks) * kBlockSize) {
                    error = options.expectPaths[k] + " is larger than 389120 bytes";
                    return false;
                }
                config.hasExpected[k] = true;
            }
        } else if (name == "--max-bytes") {
            ok = ParseNumber(value, 1, static_cast<long>(kMaxBlocks) * kBlockSize, number);
            config.maxBlocks = static_cast<int>((number + kBlockSize - 1) / kBlockSize);
        } else if (name == "--baud") {
            ok = ParseNumber(value, 0, 100000000, options.baud);
        } else if (name == "--reboots") {
            ok = ParseNumber(value, 1, 1000000, number);
            config.rebootsToEnd = static_cast<int>(number);
        } else if (name == "--idle-exit") {
            char* end = nullptr;
            options.idleExitSeconds = std::strtod(value.c_str(), &end);
            ok = !value.empty() && end && *end == '\0' && options.idleExitSeconds >= 0 &&
                 options.idleExitSeconds < 1e6;
        } else if (name == "--stop-after") {
            ok = ParseBlockFault(value, config.stopAfter);
        } else if (name == "--drop-after") {
            ok = ParseBlockFault(value, config.dropAfter);
        } else if (name == "--stall-at") {
            auto colon = value.rfind(':');
            ok = colon != std::string::npos && ParseBlockFault(value.substr(0, colon), config.stallAt) &&
                 ParseNumber(std::string_view(value).substr(colon + 1), 1, 600000, number);
            config.stallMs = static_cast<int>(number);
        } else if (name == "--repeat") {
            BlockFault fault;
            ok = ParseBlockFault(value, fault);
            config.repeats.push_back(fault);
        } else if (name == "--first-block") {
            ok = ParseNumber(value, 0, kMaxBlocks - 1, number);
            config.firstBlock = static_cast<int>(number);
        } else if (name == "--garbage-ident") {
            config.garbageIdent = true;
        } else if (name == "--bad-length-ident") {
            config.badLengthIdent = true;
        } else if (name == "--split-ident") {
            config.splitIdent = true;
        } else if (name == "--report") {
            options.reportPath = value;
        } else if (name == "--save-dir") {
            options.saveDir = value;
        } else if (name == "--timestamps") {
            options.timestampsPath = value;
        } else if (name == "--link") {
            options.linkPath = value;
        } else {
            error = "unknown option: " + name;
            return false;
        }
        if (!ok) {
            error = "bad value for " + name + ": " + value;
            return false;
        }
    }
    return true;
}

}  // namespace sim
