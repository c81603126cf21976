#include "audit/fim/watch_roots.hpp"

#include <algorithm>

#include "core/path_pattern.hpp"
#include "platform/absolute_path.hpp"
#include "platform/canonical_path.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process_facts.hpp"
#include "util/text.hpp"

namespace tw {

std::vector<std::string> expand_watch_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> roots;
    for (const std::string& entry : paths)
        for (std::string& p :
             expand_path_pattern(platform::normalized_entered_path(platform::to_native_separators(entry))))
            roots.push_back(std::move(p));
    return roots;
}

namespace {

// Component by component; the drive letter may be written in either case.
bool same_path(std::string_view a, std::string_view b) {
    auto ca = split_path_pattern(a), cb = split_path_pattern(b);
    if (ca.size() != cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        const bool drive = i == 0 && ca[i].size() == 2 && ca[i][1] == ':';
        if (drive ? !ascii_iequals(ca[i], cb[i]) : ca[i] != cb[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> build_watch_roots(const FimConfig& settings) {
    std::vector<std::string> roots = expand_watch_paths(settings.paths);
    const std::string drive(platform::kSystemDriveRoot);
    if (settings.track_system_drive && platform::path_exists(drive) &&
        std::none_of(roots.begin(), roots.end(), [&](const std::string& r) { return same_path(r, drive); }))
        roots.push_back(drive);
    return roots;
}

bool path_under_root(std::string_view path, std::string_view root) {
    const auto p = split_path_pattern(path);
    const auto r = split_path_pattern(root);
    return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

bool path_under_any_root(std::string_view path, const std::vector<std::string>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return path_under_root(path, r); });
}

bool walked_through_link(const platform::FileMetadata& own, const std::optional<platform::FileMetadata>& reached) {
    return own.kind == platform::FileKind::Link && reached && reached->kind == platform::FileKind::Directory;
}

std::optional<std::string> folder_behind_link(const std::string& path) {
    const auto own = platform::file_metadata(path, false);
    if (!own || !walked_through_link(*own, platform::file_metadata(path, true))) return std::nullopt;
    try {
        // The empty path names the folder itself, in its plain form.
        return resolve_path_text(platform::kPathStyle, platform::canonical_file_path(path), "");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tw
