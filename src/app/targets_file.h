#pragma once
#include <string>
#include <vector>

// One line of a targets file: a port name or URL, and the label after it.
struct Target {
    std::string port;
    std::string label;  // "" for none
    int line = 0;       // its line in the file, from 1
};

// Reads a targets file: one port name or URL a line (a device path,
// rfc2217://HOST:PORT, socket://HOST:PORT), optionally a label after blanks;
// '#' starts a comment, blank lines are skipped. False with `error` (one
// line, "FILE:LINE: why") when the file cannot be read or a line is not a
// port and an optional label.
bool ReadTargets(const char* path, std::vector<Target>& targets, std::string& error);

// True when two port names reach one appliance: the same device, or the
// same host and TCP port whichever protocol each speaks.
bool SameTarget(const char* a, const char* b);
