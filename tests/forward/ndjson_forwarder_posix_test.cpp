// NDJSON output where POSIX shows what no Windows test can: the folder
// removed under the open file (Windows keeps a folder while a file in it
// is open), a write cut short by the system, a full device, and the
// descriptor's close-on-exec flag.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "forward/ndjson_fixture.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(NdjsonTest, FailedReopenDoesNotShiftTheCopiesAgain) {
    auto forwarder = open();
    fs::remove_all(live.parent_path());

    const std::string error = failure_of([&] { forwarder->forward(event_with_line_size(kMiB + 1)); });
    EXPECT_EQ(error, "opening " + live.string() + ": No such file or directory");
    EXPECT_FALSE(forwarder->is_open());

    try {
        forwarder->forward(event_with_line_size(300));
        ADD_FAILURE() << "forwarded without a file";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "ndjson output not open");
    }

    // The directory is back; the copies stay where the failed rotation left them.
    write_file(copy(1), "kept\n");
    const Event big = event_with_line_size(kMiB + 2);
    forwarder->forward(big);
    EXPECT_TRUE(forwarder->is_open());
    EXPECT_EQ(read_file(live), line_of(big));
    EXPECT_EQ(read_file(copy(1)), "kept\n");
    EXPECT_FALSE(fs::exists(copy(2)));
}

// Caps the size of files this process writes, so a write fails part-way.
class FileSizeCap {
  public:
    explicit FileSizeCap(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit capped = old_;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    sighandler_t old_handler_;
};

TEST_F(NdjsonTest, TornLineAfterAFailedWriteIsEndedBeforeTheNextLine) {
    auto forwarder = open();
    const Event big = event_with_line_size(20'000);  // written straight to the file
    {
        FileSizeCap cap(10'000);
        try {
            forwarder->forward(big);
            ADD_FAILURE() << "write succeeded past the cap";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "writing " + live.string() + ": File too large");
        }
    }
    EXPECT_EQ(forwarder->current_size(), 0u);
    const Event next = event_with_line_size(300);
    forwarder->forward(next);
    forwarder->flush();
    EXPECT_EQ(read_file(live), line_of(big).substr(0, 10'000) + "\n" + line_of(next));
}

TEST_F(NdjsonTest, FailedWriteIsReportedAndFlushStaysQuiet) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
    config.path = "/dev/full";
    auto forwarder = open();
    forwarder->forward(event_with_line_size(300));  // buffered
    clock->advance(1s);
    try {
        forwarder->forward(event_with_line_size(300));
        ADD_FAILURE() << "the flush to /dev/full succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "writing /dev/full: No space left on device");
    }
    forwarder->flush();
}

TEST_F(NdjsonTest, FileIsNotInheritedByChildProcesses) {
    auto forwarder = open();
    bool found = false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != live) continue;
        found = true;
        const std::string info = read_file(fs::path("/proc/self/fdinfo") / entry.path().filename());
        const auto at = info.find("flags:");
        ASSERT_NE(at, std::string::npos);
        const long flags = std::stol(info.substr(at + 6), nullptr, 8);
        EXPECT_NE(flags & O_CLOEXEC, 0) << info;
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tw
