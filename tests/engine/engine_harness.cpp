/*
 * Drives a real update dialog against the comflash-sim process, on a clock that can run faster
 * than real time. A test installs the fast clock, makes a WorkDir, starts a Sim, then hands a
 * configured dialog to WindowRun, whose thread runs the modal loop while the test thread clicks
 * and polls. The simulator's pty reaches the dialog through an environment variable or, on
 * Windows, through a link. Once the simulator has stopped, its report is read back from the
 * WorkDir and picked apart as JSON. Clock, environment and current directory belong to the whole
 * process, so two runs at once would disturb each other.
 */
#include "engine_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include "win32/unix_process.h"
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "serial/interval_timer.h"
#include "ui/main_window_template.h"

#ifndef COMFLASH_SIM_PATH
#error "COMFLASH_SIM_PATH names the comflash-sim binary"
#endif
#if defined(_WIN32) && !defined(COMFLASH_WINE_COM1_LINK)
#error "COMFLASH_WINE_COM1_LINK names the link that Wine's COM1 points at"
#endif

namespace harness {

namespace {

std::chrono::steady_clock::time_point TimeOrigin = std::chrono::steady_clock::now();
// Atomic because the test thread sets it while dialog threads may read it in the clock, sleep and
// wait hooks. It stays 1, real time, until InstallFastTime runs.
std::atomic<int> CurrentSpeedup{1};

// Scaled milliseconds since TimeOrigin. At speedup 10, 5 ms of real time are 5000 us, so the
// result is 100000 + 5000 * 10 / 1000 = 100050. The cast to 32 bits lets the value wrap.
std::uint32_t FastClock() {
    const auto elapsed = std::chrono::steady_clock::now() - TimeOrigin;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // Starts well away from 0 so that nothing depends on the clock's origin.
    return static_cast<std::uint32_t>(100000 + us * CurrentSpeedup.load() / 1000);
}

std::uint16_t English() { return 0x0409; }

// Polls every 2 ms of real time, untouched by the speedup. The condition is tested before the
// deadline, so even a limit of zero tests it once.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The simulator's report; a report that does not parse is an empty object.
nlohmann::json Parse(const std::string& report) {
    // The last argument turns parse exceptions off: broken text gives a discarded value, which
    // fails the object test below.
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

// -1 stands for a missing key, a value that is not a number, and an `object` that is null, so
// lookups can be chained without a check in between. A fraction is cut to a whole number.
long NumberOf(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) return -1;
    const auto at = object.find(key);
    return at != object.end() && at->is_number() ? at->get<long>() : -1;
}

}  // namespace

// Unset gives 10. Text that atoi reads as 0, and negative numbers, give 1, which keeps the
// divisions in FastSleep and FastWait away from zero.
int Speedup() {
    const char* text = std::getenv("COMFLASH_TEST_SPEEDUP");
    const int value = text ? std::atoi(text) : 10;
    return value >= 1 ? value : 1;
}

// The speedup is stored before the clock is installed, so the first reading of FastClock already
// uses it. A clock that changed speed midway would jump, because FastClock scales the whole time
// since TimeOrigin.
void InstallFastTime() {
    CurrentSpeedup = Speedup();
    IntervalTimer::SetTimeSource(&FastClock);
}

// Converts to microseconds before dividing so short sleeps survive: 5 ms at speedup 10 become 500
// us, where whole milliseconds would give 0.
void FastSleep(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(milliseconds * 1000LL / CurrentSpeedup.load()));
}

// The integer division rounds down: at speedup 10 a wait of 2000 us becomes 200 us, and one below
// 10 us becomes 0.
bool FastWait(platform::WakeEvent& wake, unsigned microseconds) {
    return wake.Wait(microseconds / static_cast<unsigned>(CurrentSpeedup.load()));
}

void RestoreTime() { IntervalTimer::SetTimeSource(nullptr); }

// --- WorkDir ---

WorkDir::WorkDir() {
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char dir[] = "/tmp/comflash_run_XXXXXX";
    if (mkdtemp(dir)) path_ = dir;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) previous_ = cwd;
    // An empty path_ marks a directory that could not be made or entered. The old directory is
    // noted before the change, as the destructor goes back to it.
    if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
}

WorkDir::~WorkDir() {
    // Leaves the directory before deleting it. The result of chdir is tested only to consume it: a
    // destructor has no way to report the failure.
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    }
    if (!path_.empty()) {
        std::error_code ignored;
        // The overload with an error code does not throw on file system errors, which would end
        // the program from inside a destructor.
        std::filesystem::remove_all(path_, ignored);
    }
}

void WorkDir::Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as no bytes, just like an empty one; Exists tells the two apart.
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

// The same size and seed give the same bytes, so a test can rebuild an image to compare with what
// was received. The arithmetic wraps at 32 bits, and the top byte is taken because the low bits of
// such a generator repeat after short periods.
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

#if defined(_WIN32)
Sim::Sim(const WorkDir& dir, const std::vector<std::string>& options) : dir_(dir), process_(std::make_unique<wine_unix::Process>()) {
    // Under Wine the simulator is the Linux one: it points the link that the
    // prefix maps to COM1 at its pty. Work directories are under /tmp, a path
    // both sides read alike.
    stdoutPath_ = dir.File("sim-stdout.txt");
    // Start takes the program's path as an argument of its own, so unlike the POSIX list this one
    // begins with the first option.
    std::vector<std::string> args = {"--report", dir.File("report.json"), "--save-dir", dir.File("received"),
                                     "--idle-exit", "60", "--link", COMFLASH_WINE_COM1_LINK};
    mkdir(dir.File("received").c_str(), 0700);
    args.insert(args.end(), options.begin(), options.end());
    // A second simulator in the same folder must not be taken for the first.
    std::remove(stdoutPath_.c_str());
    std::remove(dir.File("report.json").c_str());
    // A failed start returns with pty_ still empty, which is what Started tests.
    if (!process_->Start(COMFLASH_SIM_PATH, args, dir.Path(), stdoutPath_, false)) return;
    WaitFor(
        [&] {
            std::ifstream in(stdoutPath_);
            std::string line;
            // good() fails when getline met the end of the file before a newline, so a
            // half-written line is not taken for the whole name. The next poll opens the file
            // again. From "pty: /dev/pts/7" the substr keeps "/dev/pts/7".
            if (std::getline(in, line) && line.rfind("pty: ", 0) == 0 && in.good()) {
                pty_ = line.substr(5);
                return true;
            }
            return false;
        },
        std::chrono::seconds(20));
}

Sim::~Sim() { Stop(); }

bool Sim::WaitForExit(std::chrono::seconds limit) {
    return process_->WaitExit(static_cast<int>(std::chrono::milliseconds(limit).count()));
}

void Sim::Stop() {
    // A zero limit only asks whether the process has ended, so calling Stop again, as the
    // destructor does, sends no second signal.
    if (process_->WaitExit(0)) return;
    process_->Signal(SIGTERM);
    process_->WaitExit(20000);
}

#else
Sim::Sim(const WorkDir& dir, const std::vector<std::string>& options) : dir_(dir) {
    stdoutPath_ = dir.File("sim-stdout.txt");
    std::vector<std::string> args = {COMFLASH_SIM_PATH, "--report", dir.File("report.json"), "--save-dir",
                                     dir.File("received"), "--idle-exit", "60"};
    mkdir(dir.File("received").c_str(), 0700);
    args.insert(args.end(), options.begin(), options.end());
    // The pointers lead into the strings of `args`, so they are collected after the last insert;
    // growing `args` later would leave them dangling.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to the file polled below. O_TRUNC drops the text of an
    // earlier simulator in the same folder, whose pty line would otherwise be found.
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // -1 means that there is no child; WaitForExit and Stop then return without touching a
        // process.
        pid_ = -1;
        return;
    }
    // The first line names the pty.
    WaitFor(
        [&] {
            std::ifstream in(stdoutPath_);
            std::string line;
            // good() is false when the line ended without its newline, so a name still being
            // written is left for the next poll.
            if (std::getline(in, line) && line.rfind("pty: ", 0) == 0 && in.good()) {
                pty_ = line.substr(5);
                return true;
            }
            return false;
        },
        std::chrono::seconds(20));
    // Has to happen before the dialog looks for its port. If no pty was announced, the variable
    // keeps its earlier value and Started returns false.
    if (!pty_.empty()) setenv("COMFLASH_COM1", pty_.c_str(), 1);
}

Sim::~Sim() { Stop(); }

// Uses WNOHANG so that the limit holds. Once the child is reaped pid_ turns to -1, since the
// system may give the number to another process that Stop would then signal. With no child it
// returns true at once.
bool Sim::WaitForExit(std::chrono::seconds limit) {
    if (pid_ < 0) return true;
    const bool ended = WaitFor(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return false;
        },
        limit);
    return ended;
}

// Waits without a limit for the child to end, then forgets the pid, so a second call does nothing.
// Call it before Report, because the report is written as the simulator exits.
void Sim::Stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

#endif

// Gives an empty string while there is no report; the field readers below then find nothing and
// return -1 or empty values.
std::string Sim::Report() const { return dir_.ReadText("report.json"); }
std::string Sim::Summary() const { return dir_.ReadText("sim-stdout.txt"); }
// Reads from the folder that the constructor passed as --save-dir; a kind that was not saved gives
// no bytes.
Bytes Sim::Received(const std::string& kind) const { return dir_.Read("received/" + kind + ".bin"); }

long ImageField(const std::string& report, const std::string& kind, const std::string& key) {
    return NumberOf(ImageObject(report, kind), key);
}

// Values that are not strings come back as JSON text, such as 5 as "5" and true as "true". A
// missing image or key gives an empty string.
std::string ImageText(const std::string& report, const std::string& kind, const std::string& key) {
    const nlohmann::json image = ImageObject(report, kind);
    if (!image.is_object() || !image.contains(key)) return {};
    // Indexing a const JSON object needs a key that exists, hence the contains test before it.
    const nlohmann::json& value = image[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

long TopField(const std::string& report, const std::string& key) { return NumberOf(Parse(report), key); }

// Keeps the order of the report, which the tests compare. Entries that are not strings are
// skipped, and a missing section gives an empty list.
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

// --- WindowRun ---

void NameTestPorts() {
    // Port discovery must never look at the machine's own serial ports.
    for (const char* name : {"COMFLASH_COM1", "COMFLASH_COM2", "COMFLASH_COM3", "COMFLASH_COM4"})
        setenv(name, "/nonexistent/comflash-test-port", 0);
}

// Call it before the modal run starts, since the hooks are plain members that the dialog's threads
// use from then on.
void ConfigureDialog(UpdateDialog& dialog) {
    // Does not overwrite variables that are already set, so a pty that Sim has put in
    // COMFLASH_COM1 stays.
    NameTestPorts();
    dialog.Sleep = &FastSleep;
    dialog.WaitForWake = &FastWait;
    dialog.LanguageIdSource = &English;
}

std::unique_ptr<UpdateDialog> MakeDialog(platform::headless::HeadlessWindowFactory& factory) {
    auto dialog = std::make_unique<UpdateDialog>(factory);
    ConfigureDialog(*dialog);
    return dialog;
}

WindowRun::WindowRun(std::unique_ptr<UpdateDialog> dialog, platform::headless::HeadlessWindowFactory& factory)
    : dialog_(std::move(dialog)) {
    factory.RecordHistory(IdcStatusField);
    // Read before the thread starts; otherwise the new window might already be counted as an old
    // one and the wait below would run out.
    const int before = factory.Created();
    // result_ is written on this thread when the modal run ends, so Close joins before it returns
    // the value.
    thread_ = std::thread([this] { result_ = dialog_->DoModal(); });
    window_ = factory.WaitForWindow(std::chrono::seconds(20), before);
    if (window_) {
        // A manufacturing run may already have ended the modal run before its loop started.
        if (!window_->WaitUntilRunning(std::chrono::seconds(20)) && !window_->ModalEnded()) window_ = nullptr;
    }
}

// The order matters: ending the dialog lets DoModal return, the join waits for that, and only then
// is the dialog destroyed. Destroying a std::thread that is still joinable would terminate the
// program.
WindowRun::~WindowRun() {
    if (dialog_) dialog_->EndDialog(platform::IdCancel);
    if (thread_.joinable()) thread_.join();
    dialog_.reset();  // the destruction stops a thread that still runs
}

bool WindowRun::LoadAndWait(std::chrono::seconds limit) {
    if (!window_) return false;
    // Load may be put off while the last run's thread ends (it tries again
    // from the loop): the run has begun once its start has reset the result.
    constexpr std::uint8_t NotBegun = 0xEE;
    dialog_->ResultCode = NotBegun;
    if (!window_->Click(IdcLoad)) return false;
    // Without the first wait, the second could succeed at once on the idle state from before the
    // click. Each wait gets the full limit, so the call may take twice as long.
    return WaitFor([&] { return dialog_->ResultCode != NotBegun; }, limit) && WaitForRunEnd(limit);
}

// Uses window_ without a check, so it needs a run for which Running is true.
bool WindowRun::WaitForRunEnd(std::chrono::seconds limit) {
    return WaitFor(
        [&] {
            // The first two conditions say that the worker is done, the last two that the window
            // has put its controls back. All four must hold in the same poll.
            return dialog_->DownloadInProgress == 0 && dialog_->WorkerThreadId == 0 &&
                   window_->IsItemEnabled(IdcLoad) && !window_->IsItemVisible(IdcPercentField);
        },
        limit);
}

// Joins without a time limit. A second call finds nothing to join and returns the same result,
// which is -1 if no modal run has set it.
int WindowRun::Close() {
    if (window_) window_->PressEscape();
    if (thread_.joinable()) thread_.join();
    return result_;
}

// Only waits; the thread is joined later by Close or the destructor.
bool WindowRun::WaitForModalEnd(std::chrono::seconds limit) {
    if (!window_) return false;
    return window_->WaitUntilEnded(limit);
}

}  // namespace harness
