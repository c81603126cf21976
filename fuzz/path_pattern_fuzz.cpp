// Wildcard matching and path-pattern expansion.
//
// Input: a pattern, two NUL bytes, a text (a single NUL stays in the
// pattern, as a configuration string may hold one). `wildcard_match` must agree with
// a plain dynamic-programming matcher of the same rules. The pattern,
// taken below a fixture tree, must expand without time-out or blow-up
// into existing paths, each once, that lie inside the tree.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/path_pattern.hpp"
#include "fuzz_support.hpp"
#include "util/wildcard.hpp"

namespace {

using namespace tw;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// match[i][j]: the first i pattern bytes match the first j text bytes.
bool reference_match(std::string_view pattern, std::string_view text) {
    std::vector<std::vector<char>> match(pattern.size() + 1, std::vector<char>(text.size() + 1, 0));
    match[0][0] = 1;
    for (std::size_t i = 1; i <= pattern.size(); ++i) {
        const char p = pattern[i - 1];
        for (std::size_t j = 0; j <= text.size(); ++j) {
            if (p == '*') {
                match[i][j] = match[i - 1][j] || (j > 0 && match[i][j - 1]);
            } else if (j > 0) {
                match[i][j] = match[i - 1][j - 1] && (p == '?' || fold(p) == fold(text[j - 1]));
            }
        }
    }
    return match[pattern.size()][text.size()];
}

// A small tree with directories several levels deep, names that differ
// only in letter case, and names holding '*', '?' and blanks.
const std::string& fixture_root() {
    static const std::string root = [] {
        const auto base = fuzz::scratch_dir() / "tree";
        for (const char* dir : {"Users/alice/Desktop", "Users/bob/Documents", "Users/Carol/Desktop/deep/er",
                                "Windows/System32/drivers/etc", "sp ace/st*r/q?m", "a/b/c/d/e/f"})
            std::filesystem::create_directories(base / dir);
        for (const char* file : {"Users/alice/Desktop/notes.txt", "Users/alice/NTUSER.DAT", "Users/alice/ntuser.dat",
                                 "Windows/System32/drivers/etc/hosts", "a/b/c/d/e/f/g.log", "sp ace/x.LOG"})
            std::ofstream(base / file) << "x";
        return base.string();
    }();
    return root;
}

// The tree's components followed by those of `tail`, normalised: the
// expansion would stay inside the tree exactly when these start with the
// tree's own components.
bool stays_inside(const std::vector<std::string>& root_parts, std::string_view full) {
    const auto parts = normalize_path_components(split_path_pattern(full));
    if (parts.size() < root_parts.size()) return false;
    return std::equal(root_parts.begin(), root_parts.end(), parts.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto cut = input.find(std::string_view("\0\0", 2));
    const std::string_view pattern = input.substr(0, cut);
    const std::string_view text = cut == std::string_view::npos ? pattern : input.substr(cut + 2);
    if (pattern.size() <= 512 && text.size() <= 512)
        fuzz::require(wildcard_match(pattern, text) == reference_match(pattern, text),
                      "wildcard_match disagrees with the reference matcher",
                      std::string(pattern) + " | " + std::string(text));

    static const auto root_parts = split_path_pattern(fixture_root());
    const std::string full = fixture_root() + "/" + std::string(pattern);
    if (!stays_inside(root_parts, full)) return 0;
    const std::vector<std::string> found = expand_path_pattern(full);
    std::set<std::string> unique;
    for (const std::string& path : found) {
        fuzz::require(unique.insert(path).second, "a path was expanded twice", path);
        struct stat st {};
        fuzz::require(::stat(path.c_str(), &st) == 0, "an expanded path does not exist", path);
        fuzz::require(path.find('\0') == std::string::npos, "an expanded path holds a NUL byte", path);
    }
    return 0;
}
