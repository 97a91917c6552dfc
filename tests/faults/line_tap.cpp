/*
 * Copies bytes between two ptys on a thread of its own and can spoil one chosen packet on the way
 * to the utility. Start opens the descriptors and then launches Run, which polls both sides and a
 * wake pipe. Bytes from the simulator are gathered into whole packets before they are passed on,
 * while those from the utility pass as they come, after a check for the watched pair. Stop must
 * join the thread before it closes what the thread uses.
 */
#include "faults/line_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace faults {
namespace {

// Without raw mode the terminal layer would act on some bytes: 0x13, which block requests contain,
// is the usual stop character, and 0x03 the interrupt.
void MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return;
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

LineTap::~LineTap() { Stop(); }

bool LineTap::Start(const std::string& simPty, Plan plan) {
    plan_ = std::move(plan);
    // Non-blocking, so that WriteAll can wait in short steps and notice a stop. When a later step
    // fails, the descriptors opened so far stay in the members for Stop to close.
    simFd_ = open(simPty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (simFd_ < 0) return false;
    MakeRaw(simFd_);
    char name[128] = {};
    if (openpty(&utilityMaster_, &utilityHold_, name, nullptr, nullptr) != 0) return false;
    MakeRaw(utilityHold_);
    fcntl(utilityMaster_, F_SETFL, fcntl(utilityMaster_, F_GETFL) | O_NONBLOCK);
    fcntl(utilityMaster_, F_SETFD, FD_CLOEXEC);
    fcntl(utilityHold_, F_SETFD, FD_CLOEXEC);
    utilityPty_ = name;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Last, because Run uses the plan and every descriptor without a lock.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void LineTap::Stop() {
    if (thread_.joinable()) {
        // Set before the wake byte is sent, so a thread busy in WriteAll also gives up; the byte
        // itself ends a poll in Run at once.
        stopping_ = true;
        const char one = 1;
        (void)!write(wake_[1], &one, 1);
        thread_.join();
    }
    for (int* fd : {&simFd_, &utilityMaster_, &utilityHold_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void LineTap::OnUtilityRequest(unsigned char first, unsigned char second, std::function<void()> action) {
    // The caller's thread sets the watch while the tap's thread reads it. There is one watch, so a
    // new call replaces the last.
    std::lock_guard<std::mutex> guard(watchMutex_);
    watchFirst_ = first;
    watchSecond_ = second;
    watchAction_ = std::move(action);
    watchArmed_ = true;
}

bool LineTap::WriteAll(int fd, const unsigned char* bytes, int count) {
    int done = 0;
    while (done < count && !stopping_) {
        const ssize_t n = write(fd, bytes + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd entry{fd, POLLOUT, 0};
            // The wait is cut to 100 ms so that stopping_ is looked at again even if the far side
            // never makes room.
            poll(&entry, 1, 100);
        } else if (n < 0 && errno == EINTR) {
        } else {
            return false;  // the far side is gone: the bytes are lost, as on a cut line
        }
    }
    return done == count;
}

void LineTap::FromUtility(const unsigned char* bytes, int count) {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> guard(watchMutex_);
        // The last byte is kept between calls, so a pair split over two reads is found: 01 ending
        // one read and 6F opening the next match a watch for 01 6F.
        for (int i = 0; i < count && watchArmed_; ++i) {
            if (haveLastUtilityByte_ && lastUtilityByte_ == watchFirst_ && bytes[i] == watchSecond_) {
                watchArmed_ = false;
                action = std::move(watchAction_);
            }
            lastUtilityByte_ = bytes[i];
            haveLastUtilityByte_ = true;
        }
    }
    // Before the bytes go on, so that the action comes first.
    if (action) action();
    if (!simGone_) WriteAll(simFd_, bytes, count);
}

void LineTap::FromSimulator(const unsigned char* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        packet_.push_back(bytes[i]);
        // For 03 13 00 05 the first byte sets the count to 3 and the other three bring it to 0,
        // which completes the packet. A zero length byte is complete at once.
        if (packetLeft_ < 0) {
            packetLeft_ = bytes[i];
        } else {
            --packetLeft_;
        }
        if (packetLeft_ > 0) continue;
        // A whole packet (or a lone zero length byte).
        const bool isBlockRequest = packet_.size() == 4 && packet_[0] == 3 && packet_[1] == 0x13;
        // The number is sent high byte first: 01 02 is block 258. Other packets get -1, which no
        // real block number equals.
        const int block = isBlockRequest ? (packet_[2] << 8) | packet_[3] : -1;
        // The fault strikes once; if the same block is requested again, that request passes
        // unchanged, except under Silence.
        const bool hit = plan_.fault != Fault::None && !faultApplied_ && block == plan_.block;
        if (plan_.fault == Fault::Silence && (hit || faultApplied_)) {
            faultApplied_ = true;
        } else if (hit && plan_.fault == Fault::GarbageBefore) {
            faultApplied_ = true;
            WriteAll(utilityMaster_, plan_.garbage.data(), static_cast<int>(plan_.garbage.size()));
            WriteAll(utilityMaster_, packet_.data(), static_cast<int>(packet_.size()));
        } else if (hit && plan_.fault == Fault::Rewrite) {
            faultApplied_ = true;
            packet_[2] = static_cast<unsigned char>(plan_.rewriteTo >> 8);
            packet_[3] = static_cast<unsigned char>(plan_.rewriteTo & 0xFF);
            WriteAll(utilityMaster_, packet_.data(), static_cast<int>(packet_.size()));
        } else if (hit && plan_.fault == Fault::Split) {
            faultApplied_ = true;
            const int first = plan_.splitAt;
            WriteAll(utilityMaster_, packet_.data(), first);
            // The pause is the fault itself (a slow line), not a synchronisation.
            pollfd entry{wake_[0], POLLIN, 0};
            // Waiting on the wake pipe instead of sleeping lets Stop cut the pause short.
            poll(&entry, 1, plan_.splitPauseMs);
            WriteAll(utilityMaster_, packet_.data() + first, static_cast<int>(packet_.size()) - first);
        } else {
            WriteAll(utilityMaster_, packet_.data(), static_cast<int>(packet_.size()));
        }
        packet_.clear();
        packetLeft_ = -1;
    }
}

void LineTap::Run() {
    unsigned char buffer[4096];
    while (!stopping_) {
        // poll skips a negative descriptor; left in, a pty that has hung up would make every poll
        // return at once.
        pollfd entries[3] = {{simGone_ ? -1 : simFd_, POLLIN, 0}, {utilityMaster_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = poll(entries, 3, 200);
        if (ready < 0 && errno != EINTR) break;
        // The byte is left unread, as the loop ends here and Stop closes the pipe.
        if (entries[2].revents & POLLIN) break;
        // Data is taken before a hang-up is acted on, so the simulator's last bytes still reach
        // the utility.
        if (entries[0].revents & POLLIN) {
            const ssize_t n = read(simFd_, buffer, sizeof buffer);
            if (n > 0) FromSimulator(buffer, static_cast<int>(n));
        } else if (entries[0].revents & (POLLHUP | POLLERR)) {
            // The simulator has gone (a dropped line): the utility sees
            // silence from now on, as on a cut cable.
            simGone_ = true;
        }
        if (entries[1].revents & POLLIN) {
            const ssize_t n = read(utilityMaster_, buffer, sizeof buffer);
            if (n > 0) FromUtility(buffer, static_cast<int>(n));
        }
    }
}

}  // namespace faults
