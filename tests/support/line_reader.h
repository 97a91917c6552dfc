#pragma once
// Line reading of a child's output, whatever carries it (a pipe, a file).
#include <string>

namespace support {

// Takes the first whole line (without its newline) off `pending`; false when
// no newline has come yet.
bool TakeLine(std::string& pending, std::string& line);

}  // namespace support
