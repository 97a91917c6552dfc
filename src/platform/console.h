#pragma once
#include <cstddef>

namespace platform {

// Standard output and standard error of the program, for the operator-facing
// lines outside the window. Nothing here allocates.

// Writes `text` where the user who asked for it (--help, --version,
// --list-ports, a usage error) can read it: standard output, or standard
// error when `error` is set. A Windows GUI program with neither shows it in
// a message box instead. Main thread, before the window exists.
void ShowProgramText(const char* text, bool error);

// True when standard error is a terminal, so a line can be rewritten in place.
bool StandardErrorIsTerminal();

// The width in columns of the terminal standard error is, 0 when it is none
// or its width is not known. COMFLASH_COLUMNS (1 to 10000), when set, is
// taken instead, so a test can fix the width.
int StandardErrorColumns();
// Its height in rows, 0 when it is none or not known.
int StandardErrorRows();

// Writes `length` bytes to standard error in one go; nothing when there is
// no standard error. Any thread.
void WriteStandardError(const char* text, std::size_t length);
// The same for a NUL-terminated text.
void WriteStandardError(const char* text);

}  // namespace platform
