// How a path from a configuration file is read in a folder, by either
// system's rules. Input: one byte choosing the rules (even: POSIX, odd:
// Windows), then the folder and the path, split at the first NUL. Whatever
// the texts, an absolute path stays as written; a relative one read in a
// folder whose root is written in full gives an absolute path in which "."
// and ".." are resolved (reading "." in it gives it back unchanged), the
// same as when read in the folder as the rules write it; and the parent of
// any text is shorter than the text.
#include <string>

#include "fuzz_support.hpp"
#include "util/path_style.hpp"
#include "util/text.hpp"

namespace {

// Whether a folder's root is written in full: "/", a drive's root, or a
// share or "\\?\" form with none of its names left empty (a root such as
// "\\server\\share" cannot be told from a server followed by a name).
bool root_in_full(tw::PathStyle style, std::string_view folder) {
    if (style == tw::PathStyle::Posix) return folder.starts_with('/');
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (folder.size() >= 3 && letter(folder[0]) && folder[1] == ':' && separator(folder[2])) return true;
    if (folder.size() < 2 || !separator(folder[0]) || !separator(folder[1])) return false;
    std::vector<std::string_view> names;
    std::size_t start = 2;
    for (std::size_t i = 2; i <= folder.size() && names.size() < 4; ++i) {
        if (i < folder.size() && !separator(folder[i])) continue;
        names.push_back(folder.substr(start, i - start));
        start = i + 1;
    }
    std::size_t needed = 2;
    if (names.size() >= 2 && (names[0] == "?" || names[0] == ".") && tw::ascii_iequals(names[1], "UNC")) needed = 4;
    if (names.size() < needed) return false;
    for (std::size_t k = 0; k < needed; ++k)
        if (names[k].empty()) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const tw::PathStyle style = data[0] % 2 == 0 ? tw::PathStyle::Posix : tw::PathStyle::Windows;
    const std::vector<std::string_view> parts = tw::fuzz::split_input(tw::fuzz::as_text(data + 1, size - 1), '\0', 2);
    const std::string_view folder = parts[0];
    const std::string_view path = parts.size() > 1 ? parts[1] : std::string_view();

    if (const auto parent = tw::parent_path_text(style, path))
        tw::fuzz::require(parent->size() < path.size(), "a parent no shorter than its path", path);

    const std::string resolved = tw::resolve_path_text(style, folder, path);
    if (tw::is_absolute_path_text(style, path)) {
        tw::fuzz::require(resolved == path, "an absolute path changed", path);
        return 0;
    }
    if (!root_in_full(style, folder)) return 0;
    const std::string base = tw::resolve_path_text(style, folder, ".");
    tw::fuzz::require(tw::is_absolute_path_text(style, resolved), "a path read in an absolute folder is not absolute",
                      resolved);
    tw::fuzz::require(tw::resolve_path_text(style, base, path) == resolved,
                      "a path reads differently in the folder as the rules write it", resolved);
    tw::fuzz::require(tw::resolve_path_text(style, resolved, ".") == resolved, "a resolved path is not resolved",
                      resolved);
    return 0;
}
