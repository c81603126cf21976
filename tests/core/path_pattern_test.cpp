#include "core/path_pattern.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/paths.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

TEST(SplitPathPattern, WindowsRules) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_path_pattern("C:\\Users\\*\\Desktop"), (V{"C:", "/", "Users", "*", "Desktop"}));
    EXPECT_EQ(split_path_pattern("C:/a//b/./c/"), (V{"C:", "/", "a", "b", "c"}));
    EXPECT_EQ(split_path_pattern(".\\a\\..\\*"), (V{".", "a", "..", "*"}));
    EXPECT_EQ(split_path_pattern("\\\\srv\\share\\x*"), (V{"\\\\srv\\share", "/", "x*"}));
    EXPECT_EQ(split_path_pattern("/home/*"), (V{"/", "home", "*"}));
}

TEST(ExpandPathPattern, ListsOnlyExistingMatches) {
    TempDir dir;
    auto root = dir.path().string();
    write_file(dir.path() / "Users/alice/Desktop/x", "");
    write_file(dir.path() / "Users/bob/Documents/x", "");
    write_file(dir.path() / "Users/carol/Desktop/y", "");

    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Results are in the system's own form (Windows: '\\' throughout).
    const auto native = platform::to_native_separators;
    EXPECT_EQ(sorted(expand_path_pattern(root + "/Users/*/Desktop")),
              (std::vector<std::string>{native(root + "/Users/alice/Desktop"), native(root + "/Users/carol/Desktop")}));
    // Plain components are compared by the file system: Windows ignores
    // their case, POSIX does not.
    const std::vector<std::string> other_case =
        platform::kWindowsPaths ? std::vector<std::string>{native(root + "/USERS/bob/Documents")} : std::vector<std::string>{};
    EXPECT_EQ(sorted(expand_path_pattern(root + "\\USERS\\B?B\\Documents")), other_case);
    EXPECT_EQ(sorted(expand_path_pattern(root + "/Users/B?B/Documents")),
              (std::vector<std::string>{native(root + "/Users/bob/Documents")}));
    EXPECT_TRUE(expand_path_pattern(root + "/missing/*/x").empty());
    EXPECT_TRUE(expand_path_pattern(root + "/not-there").empty());
    EXPECT_EQ(expand_path_pattern(root + "/Users"), (std::vector<std::string>{native(root + "/Users")}));
    // A NUL ended the path for the system calls: "Users\0x" was reported
    // as an existing path (the fuzzer's property: no result holds a NUL).
    EXPECT_TRUE(expand_path_pattern(root + std::string("/Users\0/x", 9)).empty());
    EXPECT_TRUE(expand_path_pattern(root + std::string("/Users/*/Desktop\0x", 18)).empty());
    // ".." after a wildcard takes the wildcard back: the parent, once.
    EXPECT_EQ(expand_path_pattern(root + "/Users/*/.."), (std::vector<std::string>{native(root + "/Users")}));
}

TEST(NormalizePathComponents, DotDotRemovesTheNameBefore) {
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"C:\\a\\*\\..\\..\\b", {"C:", "/", "b"}},
        {"/..\\..\\x", {"/", "x"}},  // the root is its own parent
        {"\\\\srv\\share\\..\\x", {"\\\\srv\\share", "/", "x"}},
        {"a/../..", {".."}},
        {"../*/../..", {"..", ".."}},
        {"C:a\\..\\..\\b", {"C:", "..", "b"}},
        {"*/..", {"."}},
        {"./*/../x", {".", "x"}},
    };
    for (const auto& [pattern, parts] : cases)
        EXPECT_EQ(normalize_path_components(split_path_pattern(pattern)), parts) << pattern;
}

// "*/.." after "*/.." multiplied the candidates by the size of the
// directory each time: /*/../*/../*/../* took 9-12 s and 560 MB. Patterns
// are normalised first and candidates kept once, so the work follows the
// matching entries.
TEST(ExpandPathPattern, WildcardThenDotDotCostsNothing) {
    TempDir dir;
    for (int i = 0; i < 40; ++i) write_file(dir.path() / ("d" + std::to_string(i)) / "f", "");
    const std::string root = dir.path().string();
    std::vector<std::string> found = expand_path_pattern(root + "/*/../*/../*/../*/../*");
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) expected.push_back(platform::to_native_separators(root + "/d" + std::to_string(i)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(expand_path_pattern("/*/../*/../*/../*"), expand_path_pattern("/*"));
}

}  // namespace
}  // namespace tw
