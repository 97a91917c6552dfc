#include "app/targets_file.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "platform/port_factory.h"
#include "platform/port_name.h"
#include "platform/serial_ports.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of `text` before any '#', split at blanks.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    const std::size_t end = text.find('#');
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    while (at < stop) {
        while (at < stop && Blank(text[at])) ++at;
        std::size_t from = at;
        while (at < stop && !Blank(text[at])) ++at;
        if (at > from) words.push_back(text.substr(from, at - from));
    }
    return words;
}

std::string Where(const char* path, int line) { return std::string(path) + ":" + std::to_string(line) + ": "; }

bool SameHost(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

}  // namespace

bool ReadTargets(const char* path, std::vector<Target>& targets, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) {
        error = std::string(path) + ": cannot be read";
        return false;
    }
    std::string text;
    int line = 0;
    for (int c = 0; c != EOF;) {
        c = std::fgetc(file.get());
        if (c != '\n' && c != EOF) {
            text += static_cast<char>(c);
            continue;
        }
        if (c == EOF && text.empty()) break;
        ++line;
        const std::vector<std::string> words = Words(text);
        text.clear();
        if (words.empty()) continue;
        if (words.size() > 2) {
            error = Where(path, line) + "more than a port and a label";
            return false;
        }
        char reason[96];
        if (!platform::UsablePortName(words[0].c_str(), reason, sizeof reason)) {
            error = Where(path, line) + words[0] + ": " + reason;
            return false;
        }
        if (const char* problem = platform::PortNameProblem(words[0].c_str())) {
            error = Where(path, line) + words[0] + ": " + problem;
            return false;
        }
        targets.push_back(Target{words[0], words.size() == 2 ? words[1] : "", line});
    }
    if (std::ferror(file.get())) {
        error = std::string(path) + ": cannot be read";
        return false;
    }
    return true;
}

bool SameTarget(const char* a, const char* b) {
    const bool networkA = platform::IsNetworkPortName(a);
    if (networkA != platform::IsNetworkPortName(b)) return false;
    if (!networkA) return platform::SameDevice(a, b);
    platform::PortAddress first;
    platform::PortAddress second;
    char reason[96];
    if (platform::ParsePortName(a, first, reason, sizeof reason) == platform::PortScheme::Invalid ||
        platform::ParsePortName(b, second, reason, sizeof reason) == platform::PortScheme::Invalid)
        return false;
    return first.port == second.port && SameHost(first.host, second.host);
}
