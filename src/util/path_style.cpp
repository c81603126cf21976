#include "util/path_style.hpp"

#include <vector>

#include "util/text.hpp"

namespace tw {

namespace {

bool is_separator(PathStyle style, char c) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

bool is_drive_prefix(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// The end of the name that starts at `pos` (the next separator or the end).
std::size_t name_end(PathStyle style, std::string_view p, std::size_t pos) {
    while (pos < p.size() && !is_separator(style, p[pos])) ++pos;
    return pos;
}

// Length of a Windows path prefix: a drive ("C:"), a share
// ("\\server\share"), or a "\\?\" or "\\.\" form with what it names
// ("\\?\C:", "\\?\UNC\server\share", "\\?\Volume{...}").
std::size_t prefix_length(PathStyle style, std::string_view p) {
    if (style != PathStyle::Windows) return 0;
    if (is_drive_prefix(p)) return 2;
    if (p.size() > 2 && is_separator(style, p[0]) && is_separator(style, p[1])) {
        // The next name after `end` joins the prefix only when there is one:
        // a separator after the last name belongs to the path's root.
        const auto with_next_name = [&](std::size_t& end) {
            if (end >= p.size()) return false;
            const std::size_t next = name_end(style, p, end + 1);
            if (next == end + 1) return false;
            end = next;
            return true;
        };
        std::size_t end = name_end(style, p, 2);
        const std::string_view first = p.substr(2, end - 2);
        const std::size_t second = end + 1;
        if (with_next_name(end)) {
            const bool share_form = (first == "?" || first == ".") && ascii_iequals(p.substr(second, end - second), "UNC");
            if (share_form && with_next_name(end)) (void)with_next_name(end);  // server and share
        }
        return end;
    }
    return 0;
}

// The drive letter of a plain Windows root ("C:"), if it is one.
std::optional<char> drive_of(std::string_view root_name) {
    if (root_name.size() == 2 && is_drive_prefix(root_name)) return ascii_lower(root_name.substr(0, 1))[0];
    return std::nullopt;
}

// A path taken apart: its root ("C:", "\\server\share", "" for none),
// whether the root directory follows, and the names after it.
struct PathParts {
    std::string root_name;
    bool root_directory = false;
    std::vector<std::string> names;
};

// Adds the names of `text` to `parts`, "." dropped and ".." taking the
// name before it away (at the root it goes; in a path without a root it
// stays when there is nothing to take away).
void add_names(PathStyle style, std::string_view text, PathParts& parts) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = name_end(style, text, pos);
        const std::string_view name = text.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!parts.names.empty() && parts.names.back() != "..") {
                parts.names.pop_back();
                continue;
            }
            if (parts.root_directory) continue;
        }
        parts.names.emplace_back(name);
    }
}

PathParts split(PathStyle style, std::string_view path) {
    PathParts parts;
    const std::size_t prefix = prefix_length(style, path);
    parts.root_name = std::string(path.substr(0, prefix));
    std::string_view rest = path.substr(prefix);
    if (!rest.empty() && is_separator(style, rest.front())) parts.root_directory = true;
    // A share and the "\\?\" forms are roots by themselves.
    if (prefix > 2) parts.root_directory = true;
    add_names(style, rest, parts);
    return parts;
}

std::string joined(PathStyle style, const PathParts& parts) {
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    std::string out = parts.root_name;
    if (parts.root_directory) out += separator;
    for (std::size_t i = 0; i < parts.names.size(); ++i) {
        if (i > 0) out += separator;
        out += parts.names[i];
    }
    if (out.empty()) out = ".";
    return out;
}

// A Windows root in a "\\?\" or "\\.\" form that names a drive or a
// share, written in its plain form ("C:", "\\server\share"); others (a
// volume without a drive letter) stay.
void plain_root(PathParts& parts) {
    const std::string_view root = parts.root_name;
    if (root.size() < 4 || !(root.starts_with("\\\\?\\") || root.starts_with("\\\\.\\"))) return;
    const std::string_view named = root.substr(4);
    if (named.size() == 2 && is_drive_prefix(named)) {
        parts.root_name = std::string(named);
    } else if (named.size() > 4 && ascii_iequals(named.substr(0, 4), "UNC\\")) {
        // (A server named "?" or "." would read as another such form.)
        const std::string_view server = named.substr(4, name_end(PathStyle::Windows, named, 4) - 4);
        if (server != "?" && server != ".") parts.root_name = "\\\\" + std::string(named.substr(4));
    }
}

}  // namespace

std::optional<std::string> parent_path_text(PathStyle style, std::string_view path) {
    std::size_t body = prefix_length(style, path);
    if (body < path.size() && is_separator(style, path[body])) ++body;  // the root
    std::size_t end = path.size();
    while (end > body && is_separator(style, path[end - 1])) --end;
    if (end <= body) return std::nullopt;  // a root, a bare prefix or nothing
    std::size_t cut = end;
    while (cut > body && !is_separator(style, path[cut - 1])) --cut;
    if (cut == body) return std::string(path.substr(0, body));
    std::size_t parent_end = cut;
    while (parent_end > body && is_separator(style, path[parent_end - 1])) --parent_end;
    return std::string(path.substr(0, parent_end));
}

std::string join_path_text(PathStyle style, std::string_view dir, std::string_view name) {
    std::string out(dir);
    bool bare_drive = style == PathStyle::Windows && dir.size() == 2 && is_drive_prefix(dir);
    if (!dir.empty() && !is_separator(style, dir.back()) && !bare_drive)
        out += style == PathStyle::Windows ? '\\' : '/';
    out += name;
    return out;
}

bool is_absolute_path_text(PathStyle style, std::string_view path) {
    if (path.empty()) return false;
    if (style == PathStyle::Posix) return path.front() == '/';
    if (path.size() >= 2 && is_separator(style, path[0]) && is_separator(style, path[1])) return true;
    return is_drive_prefix(path) && path.size() >= 3 && is_separator(style, path[2]);
}

std::string resolve_path_text(PathStyle style, std::string_view folder, std::string_view path) {
    if (is_absolute_path_text(style, path)) return std::string(path);
    PathParts parts = split(style, folder);
    plain_root(parts);
    std::string_view rest = path;
    if (!rest.empty() && is_separator(style, rest.front())) {
        parts.names.clear();  // from the root of the folder's drive or share
    } else if (style == PathStyle::Windows && is_drive_prefix(rest)) {
        // Another drive is read from its root.
        if (drive_of(parts.root_name) != drive_of(rest.substr(0, 2))) parts = PathParts{std::string(rest.substr(0, 2)), true, {}};
        rest.remove_prefix(2);
    }
    add_names(style, rest, parts);
    return joined(style, parts);
}

}  // namespace tw
