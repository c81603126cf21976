// A small file system of its own (a tmpfs), mounted for one test and taken
// down after it, for what a full disk does to the store. Mounting needs
// root; tests skip when it fails. POSIX only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tw {

class SmallFileSystem {
public:
    // Mounts a file system of `size` (such as "6m") at `at`, creating the
    // folder first.
    SmallFileSystem(const std::filesystem::path& at, const std::string& size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Writes a file until the file system has only `room` bytes left.
    void fill(const std::filesystem::path& filler, std::uintmax_t room);

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace tw
