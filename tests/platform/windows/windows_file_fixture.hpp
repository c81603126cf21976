// What the Windows file tests share: long and non-ASCII paths under a
// temporary folder, links where the system lets a test make them, the
// access list a file carries, and whether the tests run under Wine (which
// keeps neither access lists nor links, and does not block reads of a
// locked range).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/windows/file_facts.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/win32.hpp"
#include "test_support.hpp"

namespace tw::test {

namespace win = platform::win;

bool running_under_wine();

// A symbolic link at `link` to `target` (a file, or a folder when
// `folder`); false when the system does not let this process make one.
bool make_symlink(const std::filesystem::path& link, const std::wstring& target, bool folder);

// A junction at `link` (a new folder) to the folder `target`; false when
// the system does not support it.
bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target);

// Removes `path` and everything below it, whatever the length of the
// paths; links are removed, never followed.
void remove_tree(const std::filesystem::path& path);

// Writes `content` to `path` through the system directly (any length of
// path).
void write_native(const std::filesystem::path& path, const std::string& content);
std::string read_native(const std::filesystem::path& path);

struct Grant {
    win::SidBytes account;
    DWORD rights = 0;
    BYTE flags = 0;  // inheritance flags of the entry
    bool operator==(const Grant&) const = default;
};

struct AccessList {
    bool is_protected = false;
    std::vector<Grant> grants;  // allowing entries; `denies` counts the others
    int other_entries = 0;
};

AccessList access_list_of(PSECURITY_DESCRIPTOR descriptor);
// The access list as the file system keeps it for `path`.
AccessList access_list_at(const std::filesystem::path& path);

// A chain of folders below `base` whose full path is longer than the
// system takes in one call (32,767 characters), with the file "deep.txt"
// at the bottom, made one level at a time through the handle of the
// folder above, as a program working inside its own folders can. Removed
// (through the same handles) when it goes.
class TreeBeyondPathLimit {
public:
    TreeBeyondPathLimit(const std::filesystem::path& base, const std::string& content);
    ~TreeBeyondPathLimit();
    TreeBeyondPathLimit(const TreeBeyondPathLimit&) = delete;
    TreeBeyondPathLimit& operator=(const TreeBeyondPathLimit&) = delete;

    const std::string& dir() const { return dir_; }  // the deepest folder
    std::string file() const;

private:
    std::string dir_;
    std::vector<HANDLE> handles_;  // the base, each level, the file
};

// A temporary folder and the paths tests use in it: `plain(name)`, and
// `deep(name)`, a path longer than 260 characters whose folders have
// non-ASCII names (created).
class WindowsFiles : public ::testing::Test {
protected:
    WindowsFiles();
    // Removes the whole tree first: the standard library cannot remove
    // paths longer than 260 characters here.
    ~WindowsFiles() override;

    std::filesystem::path plain(const std::string& utf8_name) const;
    std::filesystem::path deep(const std::string& utf8_name) const;
    std::string text(const std::filesystem::path& path) const { return platform::utf8_from_path(path); }

    TempDir dir_;
    std::filesystem::path deep_dir_;
};

}  // namespace tw::test
