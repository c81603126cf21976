#include "core/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
}  // namespace tw::log
