/*
 * Gives the engine tests a sped-up clock, scratch directories, a simulator process and readers for
 * its JSON report. InstallFastTime sets one speedup that the clock, FastSleep and FastWait share,
 * so waits and timeouts shrink together; RestoreTime takes the clock out again. A WorkDir becomes
 * the current directory for its lifetime, and a Sim saves the images it receives inside one. The
 * report readers answer a missing field with -1 or an empty value, so a test sees a failed
 * comparison.
 */
#include "engine_harness.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "serial/interval_timer.h"

#ifndef COMFLASH_SIM_PATH
#error "COMFLASH_SIM_PATH names the comflash-sim binary"
#endif

namespace harness {

namespace {

std::chrono::steady_clock::time_point TimeOrigin = std::chrono::steady_clock::now();
// Atomic because the runs' own threads read it while they sleep and wait. It stays 1, real time,
// until InstallFastTime is called.
std::atomic<int> CurrentSpeedup{1};

// Milliseconds of sped-up time. At speedup 10, 5000 real microseconds add 5000 * 10 / 1000 = 50,
// so the clock reads 100050. The cast wraps at 32 bits.
std::uint32_t FastClock() {
    const auto elapsed = std::chrono::steady_clock::now() - TimeOrigin;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // Starts well away from 0 so that nothing depends on the clock's origin.
    return static_cast<std::uint32_t>(100000 + us * CurrentSpeedup.load() / 1000);
}

// The simulator's report; a report that does not parse is an empty object.
nlohmann::json Parse(const std::string& report) {
    // With false as the last argument, bad text gives a discarded value instead of an exception.
    // Valid JSON that is no object, such as an array, also ends as the empty object.
    nlohmann::json json = nlohmann::json::parse(report, nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

// The report's image object of `kind`, or null.
nlohmann::json ImageObject(const std::string& report, const std::string& kind) {
    const nlohmann::json json = Parse(report);
    const auto images = json.find("images");
    if (images == json.end() || !images->is_array()) return nullptr;
    for (const auto& image : *images)
        if (image.is_object() && image.value("kind", "") == kind) return image;
    return nullptr;
}

// -1 stands for a missing key, a value that is no number, or no object at all, so a check for 0
// cannot pass on an absent report.
long NumberOf(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) return -1;
    const auto at = object.find(key);
    return at != object.end() && at->is_number() ? at->get<long>() : -1;
}

}  // namespace

// The condition is tested before the deadline, so it is tried at least once even with a limit of
// 0, and one that comes true during the last sleep still counts.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int Speedup() {
    const char* text = std::getenv("COMFLASH_TEST_SPEEDUP");
    // Unset means 10. Text that is no number reads as 0 and becomes 1, which keeps the divisions
    // by the speedup valid.
    const int value = text ? std::atoi(text) : 10;
    return value >= 1 ? value : 1;
}

void InstallFastTime() {
    CurrentSpeedup = Speedup();
    IntervalTimer::SetTimeSource(&FastClock);
}

void FastSleep(unsigned milliseconds) {
    // Microseconds keep short sleeps from rounding to nothing: 25 ms at speedup 10 is 2500 us. The
    // LL widens the product beyond 32 bits.
    std::this_thread::sleep_for(std::chrono::microseconds(milliseconds * 1000LL / CurrentSpeedup.load()));
}

bool FastWait(platform::WakeEvent& wake, unsigned microseconds) {
    // Whole-number division: at speedup 10, a wait under 10 us becomes 0.
    return wake.Wait(microseconds / static_cast<unsigned>(CurrentSpeedup.load()));
}

// Only the clock goes back; FastSleep and FastWait keep the speedup last set.
void RestoreTime() { IntervalTimer::SetTimeSource(nullptr); }

// --- WorkDir ---

WorkDir::WorkDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/comflash_run_XXXXXX";
    if (mkdtemp(dir)) path_ = dir;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) previous_ = cwd;
    // An empty path_ marks a directory that could not be made or entered; the destructor then
    // removes nothing.
    if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
}

// Goes back before deleting, so the process is not left in a removed directory. Nested WorkDirs
// must end in reverse order, as each returns to the directory current when it was made.
WorkDir::~WorkDir() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    }
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

void WorkDir::Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, the same as an empty file; Exists tells them apart.
Bytes WorkDir::Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WorkDir::ReadText(const std::string& name) const {
    const Bytes bytes = Read(name);
    return std::string(bytes.begin(), bytes.end());
}

bool WorkDir::Exists(const std::string& name) const {
    struct stat st {};
    return stat(File(name).c_str(), &st) == 0;
}

// The same size and seed give the same bytes, and a shorter image is the start of a longer one
// with that seed. The top byte is taken because the low bits of such a generator repeat quickly.
Bytes MakeImage(std::size_t size, std::uint8_t seed) {
    Bytes image(size);
    std::uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        image[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return image;
}

// --- Sim ---

Sim::Sim(const WorkDir& dir, const std::vector<std::string>& options) : dir_(dir) {
    std::vector<std::string> args = {"--save-dir", dir.File("received")};
    mkdir(dir.File("received").c_str(), 0700);
    args.insert(args.end(), options.begin(), options.end());
    // Under Wine the simulator is the Linux one: it points the link that the
    // prefix maps to COM1 at its pty (work directories are under /tmp, a path
    // both sides read alike); on Linux COMFLASH_COM1 names the pty.
    if (!session_.Start(COMFLASH_SIM_PATH, args, dir.Path(), 60, "report.json")) return;
#if !defined(_WIN32)
    // Replaces any earlier value: with several simulators the variable names the last one started,
    // so the others must be opened by their own pty.
    setenv("COMFLASH_COM1", session_.Pty().c_str(), 1);
#endif
}

Sim::~Sim() { Stop(); }

bool Sim::WaitForExit(std::chrono::seconds limit) {
    return session_.Process().WaitExit(static_cast<int>(std::chrono::milliseconds(limit).count()));
}

void Sim::Stop() { session_.Finish(0); }

std::string Sim::Report() const { return support::ReadFileText(session_.ReportPath()); }
std::string Sim::Summary() const { return session_.Summary(); }
Bytes Sim::Received(const std::string& kind) const { return dir_.Read("received/" + kind + ".bin"); }

long ImageField(const std::string& report, const std::string& kind, const std::string& key) {
    return NumberOf(ImageObject(report, kind), key);
}

// Strings come without quotes, other values as JSON text: 3 gives "3", true gives "true". A
// missing key gives the same empty text as an empty string.
std::string ImageText(const std::string& report, const std::string& kind, const std::string& key) {
    const nlohmann::json image = ImageObject(report, kind);
    if (!image.is_object() || !image.contains(key)) return {};
    const nlohmann::json& value = image[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

long TopField(const std::string& report, const std::string& key) { return NumberOf(Parse(report), key); }

// Keeps the report's order and skips entries that are not strings. A missing level on the way
// gives an empty list.
std::vector<std::string> IdentificationRequests(const std::string& report) {
    const nlohmann::json json = Parse(report);
    std::vector<std::string> out;
    const auto identification = json.find("identification");
    if (identification == json.end() || !identification->is_object()) return out;
    const auto requests = identification->find("requests");
    if (requests == identification->end() || !requests->is_array()) return out;
    for (const auto& request : *requests)
        if (request.is_string()) out.push_back(request.get<std::string>());
    return out;
}

void PrintFigures(const char* label, const std::string& report, const std::string& kind) {
    const long blocks = ImageField(report, kind, "blocks");
    const long ms = ImageField(report, kind, "duration_ms");
    // Guards the division and also leaves out a report without the image, whose count is -1.
    if (blocks > 0)
        std::printf("[ figures ] %s, speedup %d: %ld blocks in %ld ms, %.2f ms per block\n", label, Speedup(), blocks,
                    ms, static_cast<double>(ms) / static_cast<double>(blocks));
}

// The final 0 keeps a name that is already set, such as a pty given by a Sim; a Sim started later
// still replaces COMFLASH_COM1.
void NameTestPorts() {
    // Port discovery must never look at the machine's own serial ports.
    for (const char* name : {"COMFLASH_COM1", "COMFLASH_COM2", "COMFLASH_COM3", "COMFLASH_COM4"})
        setenv(name, "/nonexistent/comflash-test-port", 0);
}

}  // namespace harness
