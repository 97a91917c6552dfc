// Heap allocations of the device watch in steady state: rounds of its poll
// with nothing changed, and links made and removed under its inotify watch,
// counted over every thread. The counting malloc family below stands in for
// the C library's in this executable only (it is not built with the
// sanitizers, which bring their own allocator).
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/device_watch.h"

extern "C" {
// The C library's allocator under its own internal names. The replacements below forward to these,
// because calling malloc from inside malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Runs inside each allocation call, so it must not allocate itself; two atomics are enough.
// Relaxed order suffices since only the total matters, not its order against other memory.
inline void Count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    Count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    Count();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
// Reports failure through the return value, as POSIX asks, and leaves `*out` untouched then.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    Count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

struct Counter final : platform::DeviceListener {
    // Atomic because the test thread reads it while the watch reports; a mutex and condition
    // variable are not needed for a loop that naps.
    std::atomic<int> told{0};
    void DevicesMayHaveChanged() override { told.fetch_add(1); }
};

void Nap() {
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
}

// Gives up after 10000 naps of 2 ms, about 20 seconds. The count is read once more after the loop,
// so a notice that came during the last nap still counts.
bool WaitBeyond(const Counter& counter, int seen) {
    for (int i = 0; i < 10000 && counter.told.load() <= seen; ++i) Nap();
    return counter.told.load() > seen;
}

struct Mode {
    const char* name;
    bool pollOnly;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class DeviceWatchAllocations : public ::testing::TestWithParam<Mode> {};

TEST_P(DeviceWatchAllocations, PollRoundsAndToldChangesAllocateNothing) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/comflash-watch-alloc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    std::filesystem::create_directories(root + "/serial/by-path");
    const std::string device = root + "/ttyUSB0";
    const std::string link = root + "/serial/by-path/pci-0:1.0-port0";
    if (FILE* file = std::fopen(device.c_str(), "w")) std::fclose(file);

    platform::DeviceWatchSettings settings;
    settings.deviceRoot = root.c_str();
    settings.pollMilliseconds = 2;
    settings.pollOnly = GetParam().pollOnly;
    platform::DeviceWatch watch(settings);
    ASSERT_TRUE(watch.AddName(link.c_str()));
    Counter counter;
    ASSERT_TRUE(watch.Start(counter));

    // Zeroed and switched on only after Start, so what the setup allocates is not counted.
    allocations = 0;
    counting = true;
    for (int i = 0; i < 20; ++i) {
        const int seen = counter.told.load();
        // Failures leave the loop with break instead of an ASSERT, which would return with
        // counting still on. The check on the number of notices then catches the short run.
        if (symlink(device.c_str(), link.c_str()) != 0) break;
        const bool made = WaitBeyond(counter, seen);
        unlink(link.c_str());
        // With `seen` at 0, making the link brings the count to 1, and this waits until removing
        // it brings 2.
        const bool removed = WaitBeyond(counter, seen + 1);
        if (!made || !removed) break;
    }
    // Quiet rounds: the poll (or nothing) with no change to tell.
    for (int i = 0; i < 50; ++i) Nap();
    // Off before the first EXPECT, so that gtest's own allocations stay out of the figure.
    counting = false;
    const long counted = allocations.load();

    // 20 rounds with two changes each. Without this check, a watch that noticed nothing would pass
    // with zero allocations.
    EXPECT_GE(counter.told.load(), 40);
    EXPECT_EQ(counted, 0) << "heap allocations while the watch served";
    watch.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeviceWatchAllocations,
                         ::testing::Values(Mode{"inotify", false}, Mode{"poll", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
