// The agent's own files, which the file-integrity monitor never records:
// the audit database with its WAL, SHM and lock files and the kept count
// of lost events with its reserve (and what was set aside in their
// place), the logs folder, the NDJSON export file (and its rotated
// copies), the incident and report folders, and beside the configuration
// file the note of the folders the agent waits for and the log it writes
// there while its logs folder cannot be written. Watching
// the folder that holds them would otherwise record each batch the agent
// commits, whose record is another commit, without end.
//
// They are matched by resolved path (links and ".." resolved; on Windows
// without regard to case, as the file system compares names), so a
// configuration that names them through a link, with "..", or in another
// letter case leaves out the very files the monitor meets. A path the
// monitor meets is resolved through the watched root it lies under (the
// monitor follows no link below a root), so no file is looked up again;
// a root itself is resolved anew, since a root that is a link to a file
// may be pointed at another one while the agent runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace tw {

// The agent's own files as the configuration names them.
struct AgentFiles {
    std::vector<std::string> files;
    std::vector<std::string> folders;  // with everything below them
    // Files that come with numbered copies beside them ("x" and "x.1").
    std::vector<std::string> rotated_files;
};

// Those of `config`, and those beside `config_file` (none when it is
// empty).
AgentFiles agent_files(const Config& config, const std::filesystem::path& config_file);

class AgentFileFilter {
public:
    AgentFileFilter() = default;
    // `roots`: the monitor's roots, which exist.
    AgentFileFilter(const AgentFiles& files, const std::vector<std::string>& roots);

    // Whether the path, met under one of the roots, is one of the agent's
    // own files or lies in one of its folders.
    bool matches(std::string_view path) const;

    // The agent's own files and folders (resolved) that lie under a root,
    // and its folders that hold one: what the monitor leaves out.
    const std::vector<std::string>& left_out() const { return left_out_; }

private:
    struct Root {
        std::string text;      // as the monitor spells it
        std::string resolved;  // links and ".." resolved
    };
    struct Own {
        std::string key;  // path_compare_key of the resolved path
        enum class Kind { File, Folder, Rotated } kind;
    };

    bool matches_key(std::string_view key) const;

    std::vector<Root> roots_;  // longest first
    std::vector<Own> own_;
    std::vector<std::string> left_out_;
};

}  // namespace tw
