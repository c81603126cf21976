/*
 * Collects the paths the agent writes from the configuration and builds a filter that tells
 * whether a path the file monitor meets under one of its roots is one of them. `agent_files` sorts
 * the names into plain files, folders and files with numbered copies. The constructor resolves
 * every root and every own path, keys the own paths with `path_compare_key`, and keeps in
 * `left_out_` those that touch a root. `matches` moves a met path onto the resolved form of the
 * deepest root it lies under before comparing keys, so paths below a root are not resolved again.
 */
#include "audit/fim/agent_files.hpp"

#include <algorithm>

#include "core/folder_wait.hpp"
#include "core/logging.hpp"
#include "platform/canonical_path.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "storage/event_store.hpp"
#include "storage/store_location.hpp"

namespace tw {

namespace {

std::string text_of(const std::filesystem::path& path) { return platform::utf8_from_path(path); }

// The path with links and ".." resolved as far as it exists; the names
// below the deepest existing folder are appended as they are.
std::string resolved(const std::string& path) {
    std::filesystem::path p = platform::path_from_utf8(path);
    if (p.is_relative()) p = std::filesystem::absolute(p);
    // A trailing separator leaves an empty filename: "/a/b/" becomes "/a/b". A bare root such as
    // "/" is kept as it is.
    if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();  // a trailing separator
    std::vector<std::filesystem::path> missing;
    // Climbs until a prefix resolves, collecting the missing names deepest first. For
    // "/x/new/a.db" with only "/x" existing, `missing` is {a.db, new}, and the result is
    // canonical("/x") joined with "new" and then "a.db".
    for (;;) {
        try {
            std::string out = platform::canonical_file_path(text_of(p));
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = platform::join_path(out, text_of(*it));
            return out;
        } catch (const std::exception&) {
            // Not even the root exists, so the caller's text is returned unchanged.
            if (!p.has_relative_path()) return path;  // not even its root exists
            missing.push_back(p.filename());
            p = p.parent_path();
        }
    }
}

// `key` is `prefix` or lies below it.
bool at_or_below(std::string_view key, std::string_view prefix) {
    // Joining an empty name appends a separator, so "/var/log2" does not count as lying below
    // "/var/log".
    return key == prefix || key.starts_with(platform::join_path(prefix, ""));
}

// "x.1", "x.22": a numbered copy of `file`.
bool numbered_copy(std::string_view key, std::string_view file) {
    // The size test requires at least one digit after the dot: for `file` "x", "x." fails and
    // "x.1" passes.
    if (key.size() < file.size() + 2 || !key.starts_with(file) || key[file.size()] != '.') return false;
    const std::string_view number = key.substr(file.size() + 1);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

AgentFiles agent_files(const Config& config, const std::filesystem::path& config_file) {
    AgentFiles out;
    for (const std::filesystem::path& file : store_files(database_path(config))) out.files.push_back(text_of(file));
    for (const std::filesystem::path& file : set_aside_store_files(database_path(config)))
        out.rotated_files.push_back(text_of(file));
    out.folders.push_back(text_of(config.storage.logs_directory()));
    out.folders.push_back(text_of(config.storage.incidents_directory()));
    out.folders.push_back(text_of(config.storage.reports_directory()));
    if (config.forward.ndjson.enabled)
        out.rotated_files.push_back(text_of(config.forward.ndjson.export_file(config.storage.base_dir)));
    // Without a configuration file, neither the folder notes nor the log beside that file are
    // added.
    if (!config_file.empty()) {
        out.files.push_back(text_of(waiting_folders_note_path(config_file)));
        out.files.push_back(text_of(second_waiting_folders_note_path(config_file)));
        out.rotated_files.push_back(text_of(log::log_file_beside(config_file)));
    }
    return out;
}

AgentFileFilter::AgentFileFilter(const AgentFiles& files, const std::vector<std::string>& roots) {
    for (const std::string& root : roots) roots_.push_back({root, resolved(root)});
    // Longest text first, so `matches` takes the deepest root when roots nest. The sort is stable,
    // so roots of equal length keep their given order.
    std::stable_sort(roots_.begin(), roots_.end(),
                     [](const Root& a, const Root& b) { return a.text.size() > b.text.size(); });
    auto add = [&](const std::vector<std::string>& paths, Own::Kind kind) {
        for (const std::string& path : paths) {
            if (path.empty()) continue;
            const std::string r = resolved(path);
            // The key is pushed before the test so that `own_.back()` is the path being added.
            own_.push_back({platform::path_compare_key(r), kind});
            // Under a root, or (a folder) holding one.
            const bool met = std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) {
                const std::string root_key = platform::path_compare_key(root.resolved);
                return at_or_below(own_.back().key, root_key) ||
                       (kind == Own::Kind::Folder && at_or_below(root_key, own_.back().key));
            });
            if (met) left_out_.push_back(r);
        }
    };
    add(files.files, Own::Kind::File);
    add(files.folders, Own::Kind::Folder);
    add(files.rotated_files, Own::Kind::Rotated);
}

bool AgentFileFilter::matches_key(std::string_view key) const {
    return std::any_of(own_.begin(), own_.end(), [&](const Own& own) {
        switch (own.kind) {
            case Own::Kind::File: return key == own.key;
            case Own::Kind::Folder: return at_or_below(key, own.key);
            case Own::Kind::Rotated: return key == own.key || numbered_copy(key, own.key);
        }
        return false;
    });
}

bool AgentFileFilter::matches(std::string_view path) const {
    for (const Root& root : roots_) {
        if (!at_or_below(path, root.text)) continue;
        // A root itself is resolved as it is now: a link may have been
        // pointed at one of the agent's files since the start.
        if (path == root.text) return matches_key(platform::path_compare_key(resolved(root.text)));
        // With nothing left out, no own path lies under a root, so nothing below one can match and
        // no key is built.
        if (left_out_.empty()) return false;  // the monitor meets none of the agent's files below a root
        const std::string_view rest = path.substr(platform::join_path(root.text, "").size());
        // Root "/w" resolved as "/data/w" and path "/w/a/b" give rest "a/b" and
        // key("/data/w/a/b"). An empty rest (the root text with a separator) maps to the resolved
        // root itself.
        return matches_key(platform::path_compare_key(rest.empty() ? root.resolved
                                                                   : platform::join_path(root.resolved, rest)));
    }
    // A path under none of the roots never matches.
    return false;
}

}  // namespace tw
