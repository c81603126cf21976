// A /proc tree in a temporary directory for tests of the process-table
// readers: per process a "stat" line, "cmdline", "status" with the owner,
// "sessionid", and "exe" and "cwd" links whose target texts are free
// (the same processes as FakeProcessTable holds in memory). Like the
// kernel, it gives every process a directory of its own, with an inode
// number no other process of the tree had: a directory is never rewritten,
// and one that goes is kept aside (under a name that is no process id) so
// its inode is never handed out again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audit/process/fake_process_table.hpp"
#include "test_support.hpp"

namespace tw {

class FakeProcTree {
public:
    const std::filesystem::path& root() const { return dir_.path(); }

    // A new process under `p.pid` (replacing any process of that id).
    void add(const FakeProcess& p) {
        namespace fs = std::filesystem;
        const fs::path final_dir = root() / std::to_string(p.pid);
        const fs::path d = root() / (std::to_string(p.pid) + ".new");
        fs::create_directories(d);
        write_file(d / "stat", stat_line(p));
        std::string cmdline;
        for (const auto& a : p.args) cmdline += a + '\0';
        write_file(d / "cmdline", cmdline);
        if (p.uid) {
            const std::string u = std::to_string(*p.uid);
            write_file(d / "status", "Name:\t" + p.comm + "\nUid:\t0\t" + u + "\t" + u + "\t" + u + "\n");
        }
        if (p.session) write_file(d / "sessionid", std::to_string(*p.session));
        if (p.exe) fs::create_symlink(*p.exe, d / "exe");
        if (p.cwd) fs::create_symlink(*p.cwd, d / "cwd");
        remove(p.pid);
        fs::rename(d, final_dir);
    }

    // The same process (same directory) now with the name and parent of
    // `p`: it ran another program, or its parent ended.
    void change(const FakeProcess& p) { write_file(root() / std::to_string(p.pid) / "stat", stat_line(p)); }

    void remove(std::uint32_t pid) {
        namespace fs = std::filesystem;
        const fs::path d = root() / std::to_string(pid);
        if (fs::exists(d)) fs::rename(d, root() / ("gone." + std::to_string(++gone_)));
    }

private:
    static std::string stat_line(const FakeProcess& p) {
        return std::to_string(p.pid) + " (" + p.comm + ") S " + std::to_string(p.ppid) + " 1 1 0 -1 " +
               std::to_string(p.flags) + " 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(p.start) + " 0 0\n";
    }

    TempDir dir_;
    int gone_ = 0;
};

}  // namespace tw
