// The line tap needs a pseudo-terminal pair of its own for the utility, which
// a Windows program cannot make: under Wine it never starts, and the fault
// rows that need it stay in the Linux suite.
#include "faults/line_tap.h"

namespace faults {

LineTap::~LineTap() = default;

bool LineTap::Start(const std::string&, Plan plan) {
    plan_ = std::move(plan);
    return false;
}

void LineTap::Stop() {}

void LineTap::OnUtilityRequest(unsigned char first, unsigned char second, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(watchMutex_);
    watchFirst_ = first;
    watchSecond_ = second;
    watchArmed_ = true;
    watchAction_ = std::move(action);
}

}  // namespace faults
