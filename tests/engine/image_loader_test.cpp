#include "engine/image_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr unsigned Capacity = 389120;  // the window's image buffer

// Runs each test inside a fresh temporary directory.
class ImageLoaderTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        // The string's own storage is passed to mkdtemp, which rewrites the X characters in place.
        std::string pattern = (fs::temp_directory_path() / "comflash-image-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        fs::current_path(directory_);
        // A known filler, so a test can tell bytes the loader wrote from bytes it left alone.
        buffer_.assign(Capacity, 0xCC);
    }
    void TearDown() override {
        // Leaves the directory before removing it, so the process does not stay in a deleted one.
        fs::current_path(previous_);
        fs::remove_all(directory_);
    }

    // Adding i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
    // is 1792 + 1, which cuts to 1. Data loaded at a wrong offset would therefore show.
    static std::vector<std::uint8_t> Pattern(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        return bytes;
    }
    static void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    bool Load(const char* name) { return LoadImageFile(name, buffer_.data(), Capacity, length_); }
    // Compares only as many bytes as it is given, so the length and the bytes behind them need
    // checks of their own.
    bool BufferStartsWith(const std::vector<std::uint8_t>& bytes) const {
        return std::equal(bytes.begin(), bytes.end(), buffer_.begin());
    }

    fs::path previous_;
    fs::path directory_;
    std::vector<std::uint8_t> buffer_;
    // A start value that no test file has as its size; finding it again shows that a refused load
    // did not set the length.
    unsigned length_ = 12345;
};

// An empty file is a success with length 0, not a refusal.
TEST_F(ImageLoaderTest, EmptyFileLoadsWithLengthZero) {
    Write("empty.bin", {});
    EXPECT_TRUE(Load("empty.bin"));
    EXPECT_EQ(length_, 0u);
}

TEST_F(ImageLoaderTest, FileOfExactlyTheBufferSizeLoadsWhole) {
    const auto bytes = Pattern(Capacity);
    Write("5208512.bin", bytes);
    EXPECT_TRUE(Load("5208512.bin"));
    EXPECT_EQ(length_, Capacity);
    EXPECT_TRUE(BufferStartsWith(bytes));
}

TEST_F(ImageLoaderTest, SmallFileFillsTheStartOfTheBufferOnly) {
    const auto bytes = Pattern(300);
    Write("small.bin", bytes);
    EXPECT_TRUE(Load("small.bin"));
    EXPECT_EQ(length_, 300u);
    EXPECT_TRUE(BufferStartsWith(bytes));
    // The first byte behind the 300 loaded ones still holds the filler.
    EXPECT_EQ(buffer_[300], 0xCC);
}

// One byte over the capacity is enough for a refusal. The whole buffer must still be filler, so
// the loader may not read a part first and refuse later.
TEST_F(ImageLoaderTest, FileLargerThanTheBufferIsRefusedUntouched) {
    Write("big.bin", Pattern(Capacity + 1));
    EXPECT_FALSE(Load("big.bin"));
    EXPECT_EQ(length_, 12345u);
    EXPECT_EQ(std::count(buffer_.begin(), buffer_.end(), 0xCC), static_cast<long>(Capacity));
}

TEST_F(ImageLoaderTest, MissingNamesAreRefused) {
    for (const char* name : {"missing.bin", "null", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Load(name));
    }
    // A null name must be refused like a missing file, not dereferenced.
    EXPECT_FALSE(LoadImageFile(nullptr, buffer_.data(), Capacity, length_));
    EXPECT_EQ(length_, 12345u);
}

// Each refusal says why, in the words the debug output and the /F lines use.
TEST_F(ImageLoaderTest, RefusalsSayWhy) {
    Write("big.bin", Pattern(Capacity + 1));
    Write("fits.bin", Pattern(Capacity));
    Write("locked.bin", Pattern(10));
    Write("unreadable.bin", Pattern(10));
    ASSERT_EQ(chmod("unreadable.bin", 0), 0);
    ASSERT_EQ(mkdir("folder.bin", 0755), 0);
    ASSERT_EQ(mkfifo("fifo.bin", 0644), 0);
    const int holder = open("locked.bin", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock belongs to the open file, not to the process, so the loader's own open of the same
    // file conflicts with this lock even inside one process.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    struct Row {
        const char* name;
        ImageProblem problem;
        const char* text;
    };
    const Row rows[] = {
        {"fits.bin", ImageProblem::None, "loaded"},
        {"missing.bin", ImageProblem::NoSuchFile, "no such file"},
        {"no-dir/missing.bin", ImageProblem::NoSuchFile, "no such file"},
        {"folder.bin", ImageProblem::NotRegularFile, "not a regular file"},
        {"fifo.bin", ImageProblem::NotRegularFile, "not a regular file"},
        {"big.bin", ImageProblem::TooLarge, "larger than 389,120 bytes"},
        {"locked.bin", ImageProblem::InUse, "in use by another program"},
    };
    for (const Row& row : rows) {
        // Starts from a value that no row expects, so a call that fails to set the problem is
        // noticed, also for the row that loads.
        ImageProblem problem = ImageProblem::Other;
        EXPECT_EQ(LoadImageFile(row.name, buffer_.data(), Capacity, length_, &problem), row.problem == ImageProblem::None)
            << row.name;
        EXPECT_EQ(problem, row.problem) << row.name;
        EXPECT_STREQ(ImageProblemText(problem), row.text) << row.name;
    }
    close(holder);

    // Root reads any file: an ordinary user tries it in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root passes permission checks, so the child gives up root first. The group goes before
        // the user, because without root it could no longer be changed. Exit code 100 reports that
        // this failed.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        ImageProblem problem = ImageProblem::None;
        const bool loaded = LoadImageFile("unreadable.bin", buffer_.data(), Capacity, length_, &problem);
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // program. The problem travels back as the exit code; 101 means that the file was loaded
        // after all.
        _exit(loaded ? 101 : static_cast<int>(problem));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code is meaningful only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ImageProblem::PermissionDenied));
    EXPECT_STREQ(ImageProblemText(ImageProblem::PermissionDenied), "permission denied");
}

TEST_F(ImageLoaderTest, FileLockedByAnotherHolderIsRefusedUntilReleased) {
    Write("locked.bin", Pattern(10));
    const int holder = open("locked.bin", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(Load("locked.bin"));
    EXPECT_EQ(length_, 12345u);
    // Unlocking without closing shows that the lock caused the refusal, not the open descriptor.
    ASSERT_EQ(flock(holder, LOCK_UN), 0);
    EXPECT_TRUE(Load("locked.bin"));
    close(holder);
}

// An opened ImageFile keeps its claim on the file until Close, so a second one can open it only
// after that.
TEST_F(ImageLoaderTest, OpenImageKeepsOthersOut) {
    Write("held.bin", Pattern(10));
    ImageFile first;
    ASSERT_TRUE(first.Open("held.bin", Capacity));
    ImageFile second;
    EXPECT_FALSE(second.Open("held.bin", Capacity));
    first.Close();
    EXPECT_TRUE(second.Open("held.bin", Capacity));
}

// The file differs from the requested name only in the case of its extension.
TEST_F(ImageLoaderTest, NameOfOtherCaseIsFoundWhenTheExactOneIsMissing) {
    const auto bytes = Pattern(64);
    Write("5208501.BIN", bytes);
    EXPECT_TRUE(Load("5208501.bin"));
    EXPECT_EQ(length_, 64u);
    EXPECT_TRUE(BufferStartsWith(bytes));
}

TEST_F(ImageLoaderTest, ExactNameWinsOverOtherCases) {
    const auto exact = Pattern(32);
    // The two files differ in length and content, so either check below would reveal the wrong
    // choice.
    Write("Image.bin", std::vector<std::uint8_t>(16, 1));
    Write("image.bin", exact);
    EXPECT_TRUE(Load("image.bin"));
    EXPECT_EQ(length_, 32u);
    EXPECT_TRUE(BufferStartsWith(exact));
}

// With no exact name and two candidates that differ only in case, the loader must not pick one.
// The reason is expected on stderr, which this test reads with COMFLASH_DEBUG set.
TEST_F(ImageLoaderTest, SeveralCaseMatchesAreRefusedAndReported) {
    Write("Image.bin", Pattern(8));
    Write("IMAGE.BIN", Pattern(9));
    setenv("COMFLASH_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    const bool loaded = Load("image.bin");
    // The capture ends and the variable is removed before the checks, so a failure message is
    // printed normally and later tests run without debug output.
    const std::string debug = testing::internal::GetCapturedStderr();
    unsetenv("COMFLASH_DEBUG");
    EXPECT_FALSE(loaded);
    EXPECT_EQ(length_, 12345u);
    EXPECT_NE(debug.find("image.bin"), std::string::npos) << debug;
    EXPECT_NE(debug.find("Several files match"), std::string::npos) << debug;
}

// A name with a folder in it must match exactly: sub/X.BIN loads, while sub/x.bin is refused
// although only the case differs.
TEST_F(ImageLoaderTest, OnlyBareNamesGetTheCaseBlindRetry) {
    fs::create_directory("sub");
    Write("sub/X.BIN", Pattern(5));
    EXPECT_TRUE(Load("sub/X.BIN"));
    EXPECT_FALSE(Load("sub/x.bin"));
}

TEST_F(ImageLoaderTest, OnlyRegularFilesAreImages) {
    fs::create_directory("dir.bin");
    EXPECT_FALSE(Load("dir.bin"));
    ASSERT_EQ(mkfifo("fifo.bin", 0600), 0);
    EXPECT_FALSE(Load("fifo.bin"));  // must not wait for a writer
    EXPECT_EQ(length_, 12345u);
}

}  // namespace
