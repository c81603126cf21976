/*
 * Turns configured entries into watch roots and answers questions about them. Expansion normalizes
 * separators and expands patterns, and `build_watch_roots` may add the system drive. Component
 * comparisons decide whether a path falls under a root. For link roots, `root_link` classifies a
 * root by its metadata read with and without following; `link_way` follows targets one step at a
 * time, resolving each in its link's folder; and `link_root_target` combines both to report the
 * folder or final file. Failures to resolve are caught and give empty or nullopt results.
 */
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
    // Each entry is written with native separators and normalized before expansion, and every path
    // the expansion returns is added in order.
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
        // Only a first component of two characters ending in ':' counts as a drive, so "C:"
        // matches "c:" while "Windows" against "windows" does not match.
        const bool drive = i == 0 && ca[i].size() == 2 && ca[i][1] == ':';
        if (drive ? !ascii_iequals(ca[i], cb[i]) : ca[i] != cb[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> build_watch_roots(const FimConfig& settings) {
    std::vector<std::string> roots = expand_watch_paths(settings.paths);
    const std::string drive(platform::kSystemDriveRoot);
    // A missing drive is left out. The comparison uses `same_path`, so a configured drive root
    // that differs only in the case of its letter is not added a second time.
    if (settings.track_system_drive && platform::path_exists(drive) &&
        std::none_of(roots.begin(), roots.end(), [&](const std::string& r) { return same_path(r, drive); }))
        roots.push_back(drive);
    return roots;
}

bool path_under_root(std::string_view path, std::string_view root) {
    const auto p = split_path_pattern(path);
    const auto r = split_path_pattern(root);
    // The comparison is component by component, so root "/srv/www" covers "/srv/www/a" and
    // "/srv/www" itself but not "/srv/wwwx". Unlike `same_path`, the case of the drive letter
    // matters here.
    return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

bool path_under_any_root(std::string_view path, const std::vector<std::string>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return path_under_root(path, r); });
}

RootLink root_link(const platform::FileMetadata& own, const std::optional<platform::FileMetadata>& reached) {
    if (own.kind != platform::FileKind::Link) return RootLink::None;
    // A link whose target cannot be read (`reached` empty) counts as File, as does one reaching
    // anything but a directory.
    return reached && reached->kind == platform::FileKind::Directory ? RootLink::Folder : RootLink::File;
}

RootLink root_link(const std::string& root) {
    const auto own = platform::file_metadata(root, false);
    // The link's own metadata is read without following; when even that fails, the root counts as
    // None.
    return own ? root_link(*own, platform::file_metadata(root, true)) : RootLink::None;
}

std::optional<std::string> resolved_path(const std::string& path) {
    try {
        // The empty path names the resolved one itself, in its plain form.
        return resolve_path_text(platform::kPathStyle, platform::canonical_file_path(path), "");
    } catch (const std::exception&) {
        // Any exception from resolving gives nullopt instead of propagating.
        return std::nullopt;
    }
}

namespace {

// A link may lead to a link, and so on; the system itself gives up after
// about as many.
constexpr int kMaxLinksOnTheWay = 40;

// The folder the path is in, resolved, as the system names it (empty when
// it cannot be resolved).
std::string resolved_folder(const std::string& path) {
    try {
        // The parent is canonicalized, not the path itself, so a link at the end stays unresolved
        // and a missing final name still gets a resolved folder.
        return platform::canonical_file_path(platform::utf8_from_path(platform::path_from_utf8(path).parent_path()));
    } catch (const std::exception&) {
        return {};
    }
}

// The path written as its resolved folder and its name; as it stands when
// its folder cannot be resolved.
std::string in_resolved_folder(const std::string& path) {
    const std::string folder = resolved_folder(path);
    // An unresolvable folder leaves the path as written instead of failing.
    if (folder.empty()) return path;
    return resolve_path_text(platform::kPathStyle, folder,
                             platform::utf8_from_path(platform::path_from_utf8(path).filename()));
}

}  // namespace

std::vector<std::string> link_way(const std::string& root) {
    std::vector<std::string> way;
    std::string at = root;
    // Each step reads the current link's target. The walk ends at a non-link (the end, even a
    // missing one, is already on the way), at an unreadable target or folder, or after 40 steps.
    for (int i = 0; i < kMaxLinksOnTheWay; ++i) {
        const auto own = platform::file_metadata(at, false);
        if (!own || own->kind != platform::FileKind::Link) break;
        const std::string target = platform::read_link_target(at);
        const std::string folder = resolved_folder(at);
        if (target.empty() || folder.empty()) break;
        // A relative target is read in the link's own folder.
        std::string next = in_resolved_folder(resolve_path_text(platform::kPathStyle, folder, target));
        // A target already on the way is a cycle. For example, root a -> b -> a gives [b, a]: the
        // step back to b finds b and stops.
        if (std::find(way.begin(), way.end(), next) != way.end()) break;
        at = next;
        way.push_back(std::move(next));
    }
    return way;
}

LinkRootTarget link_root_target(const std::string& root) {
    LinkRootTarget out;
    const auto own = platform::file_metadata(root, false);
    if (!own) return out;
    platform::MetadataFailure failure{};
    const auto reached = platform::file_metadata(root, true, &failure);
    // Metadata through the link is read with a failure out-parameter, so a File root whose end
    // cannot be read can report why.
    out.kind = root_link(*own, reached);
    switch (out.kind) {
        case RootLink::None:
            break;
        case RootLink::Folder:
            // A folder link that cannot be resolved is reported as no link rather than with an
            // empty target.
            if (auto folder = resolved_path(root))
                out.target = std::move(*folder);
            else
                out.kind = RootLink::None;
            break;
        case RootLink::File: {
            std::vector<std::string> way = link_way(root);
            // When no step could be taken, the link's raw target text is reported instead.
            out.target = way.empty() ? platform::read_link_target(root) : std::move(way.back());
            // The failure is kept only when following the link itself failed.
            if (!reached) out.failure = failure;
            break;
        }
    }
    return out;
}

}  // namespace tw
