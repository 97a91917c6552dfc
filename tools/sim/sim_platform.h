// What the simulator needs of its OS beyond the line: stop signals, fine timers, files and
// folders. One small file per OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// SIGINT and SIGTERM (Ctrl+C, Ctrl+Break on Windows) call `handler`; a broken pipe does not
// end the program.
void InstallStopSignals(void (*handler)(int));
// Wake-ups as close to their time as the OS allows (paced bytes fall due every 87 us).
void UseFineTimers();
// 0, or the errno value (EEXIST when it is there).
int MakeDirectory(const std::string& path);
// Only a regular file of at most maxBytes: a directory, device or FIFO is refused before a
// byte is read (and the open does not wait on a FIFO).
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                     std::string& error);
// The file can be written (made when missing, never waiting on a FIFO).
bool CheckWritableFile(const std::string& path, std::string& error);
// The folder is there (made when missing) and files can be made in it.
bool CheckWritableDirectory(const std::string& path, std::string& error);

}  // namespace sim
