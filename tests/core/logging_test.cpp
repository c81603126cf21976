#include "core/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "system_expectations.hpp"
#include "test_support.hpp"

namespace tw::log {
namespace {

TEST(LogRotation, OnlyAboveTheLimitAndReplacingTheBackup) {
    TempDir dir;
    auto log = dir.path() / "tarnwick.log";
    auto backup = dir.path() / "tarnwick.log.1";
    EXPECT_EQ(backup_path(dir.path() / "plain"), dir.path() / "plain.log.1");

    write_file(log, "12345");
    rotate_if_oversized(log, 5);
    EXPECT_TRUE(std::filesystem::exists(log));  // exactly at the limit: kept

    write_file(backup, "old backup");
    write_file(log, "123456");
    rotate_if_oversized(log, 5);
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(read_file(backup), "123456");

    // The real limit, with sparse files.
    for (std::uintmax_t size : {kLogRotateBytes, kLogRotateBytes + 1}) {
        std::filesystem::remove(backup);
        { std::ofstream(log, std::ios::trunc); }
        std::filesystem::resize_file(log, size);
        rotate_if_oversized(log);
        EXPECT_EQ(std::filesystem::exists(log), size == kLogRotateBytes) << size;
        EXPECT_EQ(std::filesystem::exists(backup), size != kLogRotateBytes) << size;
    }
}

// The lines go to the first log file that can be opened: one whose folder
// cannot be made gives way to the next; its folders are made.
TEST(LogFile, TheFirstFileThatCanBeOpenedTakesTheLines) {
    TempDir dir;
    write_file(dir.path() / "data", "a file where the logs folder belongs");
    const auto blocked = dir.path() / "data" / "logs" / "tarnwick.log";
    const auto beside = dir.path() / "tarnwick.log";

    std::optional<OpenedLogFile> opened = open_first_log_file({blocked, beside});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->path, beside);
    std::string error;
    opened->file.write_all("line\n", error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(opened->file.close(), "");
    EXPECT_EQ(read_file(beside), "line\n");

    const auto nested = dir.path() / "a" / "b" / "tarnwick.log";
    opened = open_first_log_file({nested, beside});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->path, nested);

    EXPECT_FALSE(open_first_log_file({blocked}));
}

// The log's folder is one of the agent's own, and so is the storage
// folder it lies in by default: whichever of them is made first (the
// service's log set-up comes before the store), every folder the log's
// set-up makes is owner-only, never one with the rights it would inherit.
TEST(LogFile, TheFoldersItMakesAreOwnerOnly) {
    TempDir dir;
    const auto data = dir.path() / "data";
    const auto logs = data / "logs";
    std::optional<OpenedLogFile> opened = open_first_log_file({logs / "tarnwick.log"});
    ASSERT_TRUE(opened);
    EXPECT_TRUE(is_owner_only(data));
    EXPECT_TRUE(is_owner_only(logs));
}

}  // namespace
}  // namespace tw::log
