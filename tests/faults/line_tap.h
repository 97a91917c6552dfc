// A tap in the serial line between the utility and comflash-sim: a pty pair of
// its own for the utility, the simulator's pty on the other side, and a thread
// that copies both ways and spoils the appliance's replies on request.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace faults {

class LineTap {
public:
    enum class Fault {
        None,
        GarbageBefore,  // writes `garbage` just before the request for `block`
        Split,          // writes that request in two parts, `splitPauseMs` apart
        Rewrite,        // turns that request into one for block `rewriteTo`
        Silence,        // drops that request and everything the appliance sends after it
    };
    struct Plan {
        Fault fault = Fault::None;
        int block = 0;                  // the first request for this block number
        std::vector<unsigned char> garbage = {0xA5, 0x00, 0x5A};
        int splitPauseMs = 30;
        int splitAt = 2;                // bytes in the first part
        int rewriteTo = 0;
    };

    LineTap() = default;
    ~LineTap();
    LineTap(const LineTap&) = delete;
    LineTap& operator=(const LineTap&) = delete;

    // Opens the simulator's pty and a pair for the utility; starts copying.
    bool Start(const std::string& simPty, Plan plan);
    void Stop();
    // The pty the utility is to open.
    const std::string& UtilityPty() const { return utilityPty_; }

    // Called on the tap's thread the first time the utility sends the two
    // bytes `first`, `second` (e.g. 01 6F, the last identification request).
    void OnUtilityRequest(unsigned char first, unsigned char second, std::function<void()> action);

    bool FaultApplied() const { return faultApplied_.load(); }

private:
    void Run();
    void FromSimulator(const unsigned char* bytes, int count);
    void FromUtility(const unsigned char* bytes, int count);
    bool WriteAll(int fd, const unsigned char* bytes, int count);

    int simFd_ = -1;
    int utilityMaster_ = -1;
    int utilityHold_ = -1;  // our own open of the utility's slave: no hang-up while it is closed
    int wake_[2] = {-1, -1};
    std::string utilityPty_;
    Plan plan_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> faultApplied_{false};
    bool simGone_ = false;  // tap thread only

    // Reply framing of the simulator's stream: a length byte, then that many bytes.
    std::vector<unsigned char> packet_;
    int packetLeft_ = -1;

    std::mutex watchMutex_;
    unsigned char watchFirst_ = 0, watchSecond_ = 0;
    bool watchArmed_ = false;
    unsigned char lastUtilityByte_ = 0;
    bool haveLastUtilityByte_ = false;
    std::function<void()> watchAction_;
};

}  // namespace faults
