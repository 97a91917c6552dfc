// Heap allocations of the Qt window's cross-thread traffic: synchronous calls
// and posted data messages from a worker, counted over every thread while
// they flow. The counting malloc family below stands in for the C library's
// in this executable only (it is not built with the sanitizers, which bring
// their own allocator).
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/dialog_base.h"
#include "platform/qt/qt_window_factory.h"
#include "qt/qt_test_support.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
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
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    Count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

using platform::ControlKind;
using platform::ControlTemplate;

constexpr ControlTemplate Controls[] = {
    {300, ControlKind::ProgressBar, 4, 4, 100, 12, "", platform::StyleSmooth},
};
constexpr platform::DialogTemplate Template = {9, 120, 40, "MS Sans Serif", 8, false, Controls, 1};

class CountingDialog : public platform::DialogBase {
public:
    using DialogBase::DialogBase;
    int OnInitDialog() override {
        qttest::Soon(platform::QtWidgetOf(GetWindow()), script);
        return 1;
    }
    long OnMessage(unsigned, std::uintptr_t, std::intptr_t) override {
        ++messages;
        return 0;
    }
    std::function<void()> script;
    long messages = 0;
};

TEST(QtWindowAllocations, CallsAndPostsFromAWorkerAllocateNothing) {
    platform::QtWindowFactory factory;
    CountingDialog dialog(Template, factory);
    constexpr int Warmup = 200, Rounds = 5000;
    std::atomic<int> done{0};
    std::atomic<bool> measure{false};
    std::thread worker;
    long counted = -1;
    dialog.script = [&] {
        platform::Window* w = dialog.GetWindow();
        worker = std::thread([&, w] {
            long served = 0;
            auto fn = [](void* c) { ++*static_cast<long*>(c); };
            for (int i = 0; i < Warmup; ++i) {
                w->Post(0x784, 0, 0);
                w->CallSync(fn, &served);
            }
            done = 1;
            while (!measure) std::this_thread::yield();
            for (int i = 0; i < Rounds; ++i) {
                w->Post(0x784, 0, 0);
                w->CallSync(fn, &served);
            }
            done = 2;
        });
        // The wait below starts its own timer; it is made before counting starts.
        QTimer tick;
        tick.start(2);
        while (done.load() < 1) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        allocations = 0;
        counting = true;
        measure = true;
        while (done.load() < 2) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        counting = false;
        counted = allocations.load();
        dialog.EndDialog(1);
    };
    dialog.DoModal();
    worker.join();
    std::printf("heap allocations during %d calls and %d posts from a worker: %ld\n", Rounds, Rounds, counted);
    EXPECT_GT(dialog.messages, 0);
    // Nothing per call or per message; a stray allocation of the toolkit's own
    // bookkeeping must not grow with the traffic.
    EXPECT_LT(counted, Rounds / 100);
}

}  // namespace
