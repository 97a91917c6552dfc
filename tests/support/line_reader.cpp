/*
 * Splits gathered text into lines; an unfinished last line stays in pending for the next call.
 */
#include "support/line_reader.h"

namespace support {

bool TakeLine(std::string& pending, std::string& line) {
    const auto newline = pending.find('\n');
    if (newline == std::string::npos) return false;
    line = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    return true;
}

}  // namespace support
