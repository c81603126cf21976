// Whether a path lies under a watched root. "Under" means the root's
// components are a leading run of the path's: a drive ("C:", its letter
// compared as written) or a UNC share ("\\srv\share"), the root
// separator, then the names, compared byte for byte (case, NUL and
// non-UTF-8 bytes included); '\' and '/' both separate, repeated and
// trailing separators and "." names count for nothing (except a leading
// "." of a relative path), ".." is a name like any other. The target
// spells a root and a path in many ways and checks the answer against that
// reference; on any two texts it checks what holds whatever they are: a
// path is under itself, and under a root it extends by one name; a
// trailing separator on a root changes nothing; a root is not a text
// prefix ("C:\data" holds nothing of "C:\database"); the any-root test
// agrees with the single one.
//
// Input: four bytes (the prefixes of root and path, flags for root
// separator and trailing separator of each, how many of the root's names
// the path starts with), then fields cut at 0x1E: the root's names and the
// path's further names (each cut at 0x1F), and two texts used as they are.
#include <string>
#include <vector>

#include "audit/fim/watch_roots.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace tw;

struct Spelled {
    std::string text;                     // the path as written
    std::vector<std::string> components;  // what it means
};

// Writes a prefix, an optional root and names with separators spelled by
// `style`, and the components they mean.
Spelled spell(unsigned prefix_kind, bool rooted, bool trailing, const std::vector<std::string>& names,
              unsigned style) {
    static const char* const kPrefixes[] = {"", "C:", "c:", "\\\\srv\\share"};
    static const char* const kSeparators[] = {"\\", "/", "\\\\", "/\\", "//"};
    Spelled s;
    const std::string prefix = kPrefixes[prefix_kind % 4];
    if (!prefix.empty()) s.components.push_back(prefix);
    if (prefix_kind % 4 == 3) rooted = true;  // a share is always followed by a separator
    s.text = prefix;
    auto separator = [&](bool single) {
        style = style * 1103515245u + 12345u;
        return std::string(kSeparators[(style >> 16) % (single ? 2 : 5)]);
    };
    if (rooted) {
        // Two separators at the start would make a share of the first names.
        s.text += separator(prefix.empty());
        s.components.emplace_back("/");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) s.text += separator(false);
        s.text += names[i];
        const bool leading_dot = i == 0 && prefix.empty() && !rooted;
        if (names[i] != "." || leading_dot) s.components.push_back(names[i]);
    }
    if (trailing && !names.empty()) s.text += separator(false);
    return s;
}

std::vector<std::string> names_of(std::string_view field) {
    std::vector<std::string> names;
    for (const std::string_view piece : fuzz::split_input(field, '\x1f', 64)) {
        std::string name(piece);
        for (char& c : name)
            if (c == '\\' || c == '/' || c == ':') c = '_';
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

bool leading_run(const std::vector<std::string>& root, const std::vector<std::string>& path) {
    if (root.size() > path.size()) return false;
    for (std::size_t i = 0; i < root.size(); ++i)
        if (root[i] != path[i]) return false;
    return true;
}

bool separator(char c) { return c == '\\' || c == '/'; }

// The properties that hold for any text `p` as a root and any path `q`.
void check_texts(std::string_view p, std::string_view q) {
    fuzz::require(path_under_root(p, p), "a path not under itself", p);
    const bool share_like = p.size() >= 2 && separator(p[0]) && separator(p[1]);
    if (share_like) return;  // names after "\\srv" make the share itself
    const std::string child = std::string(p) + (!p.empty() && separator(p.back()) ? "" : "\\") + "x";
    fuzz::require(path_under_root(child, p), "a path not under its parent", p);
    const bool ends_in_name = !p.empty() && !separator(p.back()) && p.back() != '.' && p.back() != ':';
    if (ends_in_name) {
        fuzz::require(!path_under_root(std::string(p) + "x", p), "a root taken as a text prefix", p);
        fuzz::require(path_under_root(q, p) == path_under_root(q, std::string(p) + "/"),
                      "a trailing separator changes the answer", p);
    }
    const std::vector<std::string> roots = {std::string(q), std::string(p)};
    fuzz::require(path_under_any_root(q, roots) == (path_under_root(q, q) || path_under_root(q, p)),
                  "the any-root test disagrees");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const auto fields = fuzz::split_input(fuzz::as_text(data + 4, size - 4), '\x1e', 4);
    auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string_view(); };

    const std::vector<std::string> root_names = names_of(field(0));
    std::vector<std::string> path_names(root_names.begin(),
                                        root_names.begin() + std::min<std::size_t>(data[3], root_names.size()));
    for (std::string& name : names_of(field(1))) path_names.push_back(std::move(name));

    const unsigned flags = data[2];
    const Spelled root = spell(data[0], flags & 1, flags & 4, root_names, flags);
    const Spelled path = spell(data[1], flags & 2, flags & 8, path_names, flags * 7 + data[3]);
    const bool expected = leading_run(root.components, path.components);
    fuzz::require(path_under_root(path.text, root.text) == expected,
                  expected ? "a path under the root not found under it" : "a path outside the root found under it",
                  path.text + " | " + root.text);

    check_texts(field(2), field(3));
    check_texts(root.text, path.text);
    return 0;
}
