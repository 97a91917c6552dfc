#pragma once
#include <cstddef>

namespace platform {

// Appends `length` bytes to the file `path` (created when missing) in one
// write and flushes them to disk, so a reader never sees half a record and a
// power cut after the return loses none of it. True when all of them got
// there; else `reason` (when given) receives why, in words.
bool AppendRecord(const char* path, const char* text, std::size_t length, char* reason, std::size_t reasonSize);

// The same to standard output, in one write.
bool WriteRecordToStandardOutput(const char* text, std::size_t length, char* reason, std::size_t reasonSize);

}  // namespace platform
