#pragma once
#include <string>
#include <vector>

// What a --report file says of one target's last update.
struct LastRecord {
    std::string device;
    bool passed = false;  // an update that ended with exit status 0
    // Each image file it named and its SHA-256 ("" for one not loaded).
    std::vector<std::pair<std::string, std::string>> images;
};

// The last update record of each device in the --report file at `path`, in
// the order the devices first came; identification records are passed over,
// and a fixture's start line not followed by its unit's record is a run
// that did not pass.
// A file that does not exist holds none.
std::vector<LastRecord> ReadLastRecords(const char* path);

// True when `record` is a pass whose image files are, by SHA-256, the ones
// in the current directory now: a run would send the same again.
bool PassedWithTheseImages(const LastRecord& record);
