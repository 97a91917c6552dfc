#pragma once
#include <memory>

#include "platform/message_target.h"

namespace platform {

// Requests from outside to stop the program (Linux: SIGTERM, SIGINT and
// SIGHUP; Windows: Ctrl+C, Ctrl+Break and closing the console), each turned
// into `message` posted to the window, so the window thread handles it like
// any other message. For as long as the object lives; one at a time.
// Linux also ignores SIGPIPE from construction on: a write to a closed pipe
// fails with an error instead of ending the program.
class StopRequests {
public:
    explicit StopRequests(unsigned message);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Any thread: where requests go from now on; nullptr holds them. A
    // request held so far is posted at once. After SetTarget(nullptr)
    // returns, nothing is posted to the old target any more.
    void SetTarget(MessageTarget* target);
    // True once a request has come (posted or held).
    bool Requested() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
