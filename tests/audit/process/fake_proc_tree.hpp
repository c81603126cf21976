// A /proc tree in a temporary directory for tests of the process-table
// readers: per process a "stat" line, "cmdline", "status" with the owner,
// "sessionid", and "exe" and "cwd" links whose target texts are free.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tw {

struct FakeProcess {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    std::string comm = "proc";
    std::uint64_t start = 100;
    std::vector<std::string> args;
    std::optional<std::string> exe;
    std::optional<std::string> cwd;
    std::optional<std::uint32_t> uid;
    std::optional<std::string> sessionid;  // the file's text
    std::uint64_t flags = 0x400100;
};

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
        if (p.sessionid) write_file(d / "sessionid", *p.sessionid);
        if (p.exe) fs::create_symlink(*p.exe, d / "exe");
        if (p.cwd) fs::create_symlink(*p.cwd, d / "cwd");
    }

    void remove(std::uint32_t pid) { std::filesystem::remove_all(root() / std::to_string(pid)); }

private:
    TempDir dir_;
};

}  // namespace tw
