// An open /proc (or a fixture tree standing for it), for readers that go
// over the process table again and again: the process entries are listed
// from one kept directory descriptor, and a process's small files are read
// relative to it into a buffer the caller keeps, so a walk builds no paths
// and, once its buffers have grown, allocates nothing.
//
// Each entry comes with the inode number of the process's directory. The
// kernel gives a process that takes a freed id a directory of its own, with
// a new inode number, so a listing shows which processes are new without
// reading their files.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// The file at `path` (relative to the directory `dir_fd`, or AT_FDCWD) read
// whole, at most 1 MiB, into `buffer`, which grows as needed and is never
// shrunk; the view is valid until the buffer's next use. Nothing when the
// file cannot be read.
std::optional<std::string_view> read_small_file_at(int dir_fd, const char* path, std::vector<char>& buffer);

class ProcDirectory {
public:
    // A root that cannot be opened lists nothing and reads nothing.
    explicit ProcDirectory(const std::filesystem::path& root);
    ~ProcDirectory();
    ProcDirectory(const ProcDirectory&) = delete;
    ProcDirectory& operator=(const ProcDirectory&) = delete;

    struct Entry {
        std::uint32_t pid = 0;
        std::uint64_t identity = 0;  // the directory's inode number
    };
    // The process entries (names made of digits only), in directory order,
    // into `out` (its capacity is kept). Not for two threads at once.
    void list(std::vector<Entry>& out);

    // The file `name` of process `pid`, read as `read_small_file_at` does;
    // nothing when the process has ended (or never existed).
    std::optional<std::string_view> read(std::uint32_t pid, const char* name, std::vector<char>& buffer) const;

    // The target of the link `name` of process `pid`.
    std::optional<std::string> read_link(std::uint32_t pid, const char* name) const;

    // The id the kernel gave the newest process or thread of this
    // process's namespace (the last field of "loadavg"): while it stays the
    // same, no process has been created. Read through a descriptor kept
    // open from the first call. Nothing when the root has no such file, or
    // when it shows another namespace than this process's (its "self" is
    // not this process), whose new processes the number would not show.
    std::optional<std::uint32_t> newest_id();

private:
    DIR* dir_ = nullptr;
    int loadavg_ = -1;
    bool loadavg_opened_ = false;
};

}  // namespace tw::platform
