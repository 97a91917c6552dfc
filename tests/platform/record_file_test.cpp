// The run record's appends: whole lines whoever else appends, a line cut
// short taken back, and a line of its own after a file left in mid-line.
#include "platform/record_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class RecordFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/comflash-record-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        path_ = directory_ + "/runs.jsonl";
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Text() const {
        std::ifstream file(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::string directory_;
    std::string path_;
};

// Writers in threads of their own, the file left in mid-line before them:
// the fragment gets its end of line once, and every record is a line of its own.
TEST_F(RecordFile, ConcurrentWritersEachLeaveAWholeLine) {
    const std::string fragment = "{\"cut";
    Put(fragment);
    constexpr int kWriters = 8;
    constexpr int kLines = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            for (int n = 0; n < kLines; ++n) {
                const std::string line =
                    "{\"writer\":" + std::to_string(w) + ",\"n\":" + std::to_string(n) + "," + std::string(300, ' ') + "}\n";
                char reason[160] = {};
                EXPECT_TRUE(platform::AppendRecord(path_.c_str(), line.data(), line.size(), reason, sizeof reason))
                    << reason;
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    const std::string text = Text();
    ASSERT_EQ(text.rfind(fragment + "\n", 0), 0u) << text.substr(0, 200);
    std::istringstream lines(text.substr(fragment.size() + 1));
    std::set<std::pair<int, int>> seen;
    std::string line;
    while (std::getline(lines, line)) {
        int w = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "{\"writer\":%d,\"n\":%d,", &w, &n), 2) << line;
        EXPECT_EQ(line.size(), line.find('}') + 1) << line;
        EXPECT_TRUE(seen.insert({w, n}).second) << line;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kLines));
}

// This process's files may grow to `bytes` while it lives; a write past
// that fails with EFBIG instead of raising SIGXFSZ.
class FilesMayGrowTo {
public:
    explicit FilesMayGrowTo(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousSignal_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FilesMayGrowTo() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previousSignal_);
    }
    FilesMayGrowTo(const FilesMayGrowTo&) = delete;
    FilesMayGrowTo& operator=(const FilesMayGrowTo&) = delete;

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = SIG_DFL;
};

// A write cut short leaves the file as it was, whatever the cut fell on (the
// end of line put before the record included), and says why.
TEST_F(RecordFile, ACutLineIsTakenBack) {
    struct Case {
        const char* what;
        std::string before;
        rlim_t room;  // bytes the file may grow by
    };
    const Case cases[] = {
        {"after whole lines", "{\"a\":1}\n", 20},
        {"after a fragment, the end of line fits", "{\"a\"", 1},
        {"after a fragment, part of the line fits", "{\"a\"", 30},
        {"an empty file", "", 10},
    };
    const std::string record = "{\"program\":\"comflash\"," + std::string(200, ' ') + "}\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.before);
        char reason[160] = {};
        bool whole = true;
        {
            FilesMayGrowTo limit(c.before.size() + c.room);
            whole = platform::AppendRecord(path_.c_str(), record.data(), record.size(), reason, sizeof reason);
        }
        EXPECT_FALSE(whole);
        EXPECT_STREQ(reason, std::strerror(EFBIG));
        EXPECT_EQ(Text(), c.before);
    }
}

// A writer that keeps its lock (stopped mid-write) costs the wait, not the
// run: the record is refused with the cause and the file left as it was.
TEST_F(RecordFile, ALockHeldForGoodIsWaitedOutThenRefused) {
    Put("{\"a\":1}\n");
    const int holder = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    ASSERT_EQ(setenv("COMFLASH_RECORD_LOCK_MS", "50", 1), 0);
    const std::string record = "{\"b\":2}\n";
    char reason[160] = {};
    EXPECT_FALSE(platform::AppendRecord(path_.c_str(), record.data(), record.size(), reason, sizeof reason));
    EXPECT_STREQ(reason, "locked by another program for 1 s");
    EXPECT_EQ(Text(), "{\"a\":1}\n");
    close(holder);
    EXPECT_TRUE(platform::AppendRecord(path_.c_str(), record.data(), record.size(), reason, sizeof reason));
    unsetenv("COMFLASH_RECORD_LOCK_MS");
    EXPECT_EQ(Text(), "{\"a\":1}\n{\"b\":2}\n");
}

}  // namespace
