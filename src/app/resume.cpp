#include "app/resume.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/targets_file.h"
#include "engine/sha256.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The JSON string value that starts at `at` (its opening quote), decoded;
// `at` ends after its closing quote. Non-ASCII escapes become '?': device
// names and image names are compared with what was written, never shown.
std::string StringAt(const std::string& line, std::size_t& at) {
    std::string value;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\' || at + 1 >= line.size()) {
            value += line[at];
            continue;
        }
        const char escaped = line[++at];
        if (escaped == 'u' && at + 4 < line.size()) {
            const long code = std::strtol(line.substr(at + 1, 4).c_str(), nullptr, 16);
            value += code < 0x80 ? static_cast<char>(code) : '?';
            at += 4;
        } else if (escaped == 'n') {
            value += '\n';
        } else if (escaped == 't') {
            value += '\t';
        } else {
            value += escaped;
        }
    }
    ++at;
    return value;
}

// The value of `"key":` from `from` on: a string's text, "" for null or
// none; `at` is left after it (npos when the key is not there).
std::string ValueOf(const std::string& line, const char* key, std::size_t& at) {
    const std::string quoted = std::string("\"") + key + "\":";
    at = line.find(quoted, at);
    if (at == std::string::npos) return "";
    at += quoted.size();
    if (at < line.size() && line[at] == '"') return StringAt(line, at);
    const std::size_t end = line.find_first_of(",}]", at);
    std::string raw = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
    return raw == "null" ? "" : raw;
}

bool ReadRecord(const std::string& line, LastRecord& record) {
    std::size_t at = 0;
    // A fixture's start line: until the unit's own record follows, its last run was lost.
    if (line.rfind("{\"fixture\":\"start\",", 0) == 0) {
        record.device = ValueOf(line, "port", at);
        return at != std::string::npos && !record.device.empty();
    }
    at = 0;
    if (ValueOf(line, "mode", at) != "update") return false;
    at = 0;
    record.device = ValueOf(line, "device", at);
    if (at == std::string::npos || record.device.empty()) return false;
    std::size_t images = line.find("\"images\":[", at);
    const std::size_t imagesEnd = line.find("\"all_images_sent\":", images == std::string::npos ? 0 : images);
    while (images != std::string::npos && imagesEnd != std::string::npos) {
        std::size_t next = images;
        const std::string file = ValueOf(line, "file", next);
        if (next == std::string::npos || next > imagesEnd) break;
        const std::string sha = ValueOf(line, "sha256", next);
        if (next == std::string::npos || next > imagesEnd) break;
        if (!file.empty()) record.images.emplace_back(file, sha);
        images = next;
    }
    at = 0;
    const std::string status = ValueOf(line, "exit_status", at);
    record.passed = status == "0";
    return true;
}

// The SHA-256 of a file in the current directory, "" when it cannot be read.
std::string FileHash(const std::string& name) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
    if (!file) return "";
    engine_hash::Sha256 hash;
    std::uint8_t buffer[16384];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) hash.Update(buffer, n);
    if (std::ferror(file.get())) return "";
    const std::array<std::uint8_t, 32> digest = hash.Finish();
    char hex[65];
    for (std::size_t i = 0; i < digest.size(); ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

}  // namespace

std::vector<LastRecord> ReadLastRecords(const char* path) {
    std::vector<LastRecord> records;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return records;
    std::string line;
    for (int c = 0; c != EOF;) {
        c = std::fgetc(file.get());
        if (c != '\n' && c != EOF) {
            line += static_cast<char>(c);
            continue;
        }
        LastRecord record;
        if (!line.empty() && ReadRecord(line, record)) {
            bool replaced = false;
            for (LastRecord& known : records) {
                if (!SameTarget(known.device.c_str(), record.device.c_str())) continue;
                known = record;
                replaced = true;
                break;
            }
            if (!replaced) records.push_back(record);
        }
        line.clear();
    }
    return records;
}

bool PassedWithTheseImages(const LastRecord& record) {
    if (!record.passed) return false;
    for (const auto& [name, sha] : record.images)
        if (FileHash(name) != sha) return false;
    return true;
}
