// The watch-root tests' temporary folder and paths below it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "test_support.hpp"

namespace tw {

class WatchRootsTest : public ::testing::Test {
protected:
    WatchRootsTest() : top_(platform::utf8_from_path(dir_.path())) {}
    // A path below the test folder in the system's own form.
    std::string native(const std::string& relative) const {
        return platform::join_path(top_, platform::to_native_separators(relative));
    }

    TempDir dir_;
    std::string top_;
};

}  // namespace tw
