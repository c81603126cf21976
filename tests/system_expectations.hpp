// What tests expect of the system they run on, for the checks that read
// differently on POSIX and on Windows: the text of a failure a test
// provokes, whether only the agent's own account may use a file, links,
// and a file the test cannot read.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace tw {

// Windows error codes of the failures tests provoke.
inline constexpr unsigned long kWinFileNotFound = 2;
inline constexpr unsigned long kWinPathNotFound = 3;
inline constexpr unsigned long kWinAccessDenied = 5;
inline constexpr unsigned long kWinDirectoryName = 267;  // not a folder where one is needed

// The text the agent reports for a failure: the errno text on POSIX ("No
// such file or directory"), the system's message and code on Windows
// ("The system cannot find the path specified. (os error 3)").
std::string system_text(std::errc posix, unsigned long windows_code);

// Whether only the agent's own account may use `path`: no access for the
// group or others on POSIX; on Windows a protected access list (nothing
// taken from the folder) that grants nothing to anyone but SYSTEM,
// Administrators and the agent's account.
::testing::AssertionResult is_owner_only(const std::filesystem::path& path);

// Whether the tests run under Wine, which lacks a few Windows behaviours
// (always false on POSIX).
bool running_under_wine();

// Wine watches a folder below a recursively watched one only once some
// program has opened that folder (Windows watches the whole tree at once).
// Under Wine this opens every folder below `root`, so a test that watches
// a tree made before the watch sees its changes; elsewhere it does
// nothing.
void let_wine_watch_subfolders(const std::filesystem::path& root);

// Makes a symbolic link at `link` to `target`; false when this system does
// not let the test make one (Windows without the right, Wine).
bool try_create_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// While alive, the calling thread cannot read the file at `path`: on
// POSIX the file's mode allows nothing and the thread gives up the
// capabilities that would bypass it; on Windows another handle holds the
// file open without sharing, as a program that keeps its file to itself
// does. `active()` is false when that could not be arranged.
class ReadingBlocked {
public:
    explicit ReadingBlocked(const std::filesystem::path& path);
    ~ReadingBlocked();
    ReadingBlocked(const ReadingBlocked&) = delete;
    ReadingBlocked& operator=(const ReadingBlocked&) = delete;

    bool active() const;

private:
    struct Hold;
    std::unique_ptr<Hold> hold_;
};

}  // namespace tw
