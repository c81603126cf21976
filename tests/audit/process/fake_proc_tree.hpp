// A /proc tree in a temporary directory for tests of the process-table
// readers: per process a "stat" line, "cmdline", "status" with the owner,
// "sessionid", and "exe" and "cwd" links whose target texts are free
// (the same processes as FakeProcessTable holds in memory).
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

    void add(const FakeProcess& p) {
        namespace fs = std::filesystem;
        const fs::path d = root() / std::to_string(p.pid);
        fs::remove_all(d);
        fs::create_directories(d);
        write_file(d / "stat", std::to_string(p.pid) + " (" + p.comm + ") S " + std::to_string(p.ppid) +
                                   " 1 1 0 -1 " + std::to_string(p.flags) +
                                   " 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(p.start) + " 0 0\n");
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
    }

    void remove(std::uint32_t pid) { std::filesystem::remove_all(root() / std::to_string(pid)); }

private:
    TempDir dir_;
};

}  // namespace tw
