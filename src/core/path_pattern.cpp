#include "core/path_pattern.hpp"

#include <filesystem>
#include <iterator>
#include <unordered_set>

#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "util/wildcard.hpp"

namespace tw {

std::vector<std::string> split_path_pattern(std::string_view pattern) {
    auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    std::vector<std::string> parts;
    std::size_t i = 0;
    // Prefix: a drive ("C:") or a UNC share ("\\server\share").
    if (pattern.size() >= 2 && pattern[1] == ':' &&
        ((pattern[0] >= 'A' && pattern[0] <= 'Z') || (pattern[0] >= 'a' && pattern[0] <= 'z'))) {
        parts.emplace_back(pattern.substr(0, 2));
        i = 2;
    } else if (pattern.size() > 2 && is_sep(pattern[0]) && is_sep(pattern[1]) && !is_sep(pattern[2])) {
        std::size_t server_end = 2;
        while (server_end < pattern.size() && !is_sep(pattern[server_end])) ++server_end;
        std::size_t share_end = server_end;
        if (share_end < pattern.size()) {
            ++share_end;
            while (share_end < pattern.size() && !is_sep(pattern[share_end])) ++share_end;
        }
        parts.emplace_back(pattern.substr(0, share_end));
        i = share_end;
    }
    if (i < pattern.size() && is_sep(pattern[i])) {
        parts.emplace_back(kPathRoot);
        while (i < pattern.size() && is_sep(pattern[i])) ++i;
    }
    bool first_name = true;
    while (i < pattern.size()) {
        std::size_t end = i;
        while (end < pattern.size() && !is_sep(pattern[end])) ++end;
        std::string_view name = pattern.substr(i, end - i);
        // Repeated separators and "." inside the path vanish; a leading "." stays.
        if (!name.empty() && !(name == "." && !(first_name && parts.empty()))) parts.emplace_back(name);
        if (!name.empty()) first_name = false;
        i = end;
        while (i < pattern.size() && is_sep(pattern[i])) ++i;
    }
    return parts;
}

namespace {

// A drive ("C:") or UNC share ("\\\\server\\share") prefix, as split gives it.
bool is_path_prefix(std::string_view component) {
    const auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    return (component.size() == 2 && component[1] == ':') ||
           (component.size() > 2 && is_sep(component[0]) && is_sep(component[1]));
}

}  // namespace

std::vector<std::string> normalize_path_components(std::vector<std::string> parts) {
    std::size_t fixed = 0;  // the prefix and the root, which no ".." removes
    if (!parts.empty() && is_path_prefix(parts.front())) ++fixed;
    const bool rooted = fixed < parts.size() && parts[fixed] == kPathRoot;
    if (rooted) ++fixed;
    std::vector<std::string> out(std::make_move_iterator(parts.begin()),
                                 std::make_move_iterator(parts.begin() + static_cast<std::ptrdiff_t>(fixed)));
    for (std::size_t i = fixed; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (out.size() > fixed && out.back() != ".." && out.back() != ".") {
                out.pop_back();
                continue;
            }
            if (rooted) continue;  // the root is its own parent
        }
        out.push_back(std::move(parts[i]));
    }
    if (out.empty()) out.emplace_back(".");
    return out;
}

std::vector<std::string> expand_path_pattern(std::string_view pattern) {
    namespace fs = std::filesystem;
    // Paths of any length, named as they stand: a name listed by the
    // system is looked up as that very name. A link is there whether or
    // not what it leads to is.
    auto exists = [](const fs::path& p) {
        return platform::file_metadata(platform::utf8_from_path(p), false).has_value();
    };
    // Paths come out in the system's own form: on Windows every separator
    // is '\\' ("C:\\Users\\bob"), never a mix.
    auto text_of = [](fs::path p) { return platform::utf8_from_path(p.make_preferred()); };
    auto has_wildcard = [](std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; };
    // No file name holds a NUL byte; the system calls would read the path
    // only up to it and find another file.
    if (pattern.find('\0') != std::string_view::npos) return {};
    if (!has_wildcard(pattern)) {
        const fs::path path = platform::path_from_utf8(pattern);
        if (exists(path)) return {text_of(path)};
        return {};
    }
    std::vector<fs::path> candidates{fs::path()};
    for (const std::string& component : normalize_path_components(split_path_pattern(pattern))) {
        std::vector<fs::path> next;
        std::unordered_set<std::string> seen;
        auto add = [&](fs::path p) {
            if (seen.insert(platform::utf8_from_path(p)).second) next.push_back(std::move(p));
        };
        if (!has_wildcard(component)) {
            for (const fs::path& c : candidates) add(c / platform::path_from_utf8(component));
        } else {
            for (const fs::path& c : candidates) {
                const std::string dir = c.empty() ? std::string(".") : text_of(c);
                const auto names = platform::list_directory(dir, nullptr, nullptr, true);
                if (!names) continue;
                // Each name as the system gives it (not valid Unicode
                // either), matched and joined as it stands.
                for (const std::string& name : *names)
                    if (wildcard_match(component, name))
                        add(c.empty() ? platform::path_from_utf8(name)
                                      : platform::path_from_utf8(platform::join_path(dir, name)));
            }
        }
        candidates = std::move(next);
    }
    std::vector<std::string> out;
    for (const fs::path& c : candidates)
        if (exists(c)) out.push_back(text_of(c));
    return out;
}

}  // namespace tw
