/*
 * Tests how configured watch paths become roots, and which paths the built-in exclusions drop.
 * Wildcard entries are expanded against a temporary tree. The system drive root is added only when
 * tracking is on and when it is not already configured. Exclusion patterns are checked against
 * Windows-style paths. The expected roots depend on whether the host has the system drive at all.
 */
#include "audit/fim/watch_roots.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audit/fim/file_check.hpp"
#include "audit/fim/watch_roots_fixture.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Wildcard components expand against what exists; entries written with '/'
// name the same roots as with the system's separator; missing entries and
// matches whose later components are missing give nothing.
TEST_F(WatchRootsTest, PatternsExpandToExistingPaths) {
    // carol has no .ssh, so the wildcard must skip her.
    for (const char* d : {"Users/alice/.ssh", "Users/bob/.ssh", "Users/carol", "etc"})
        fs::create_directories(dir_.path() / d);
    write_file(dir_.path() / "etc" / "hosts", "127.0.0.1 localhost\n");
    // Only existing matches come back, written with the system's separator even though the pattern
    // used '/'.
    EXPECT_THAT(expand_watch_paths({top_ + "/Users/*/.ssh"}),
                UnorderedElementsAre(native("Users/alice/.ssh"), native("Users/bob/.ssh")));
    // The results keep the input's order. "?" matches the single letter in "Users", yet nothing
    // exists below it, so that entry and "/missing" add no roots.
    EXPECT_THAT(expand_watch_paths({top_ + "/etc/hosts", native("etc"), top_ + "/missing", top_ + "/Us?rs/*/nothing"}),
                ElementsAre(native("etc/hosts"), native("etc")));
}

TEST_F(WatchRootsTest, SystemDriveIsAddedOnceWhenTracked) {
    struct Case {
        const char* what;
        bool track;
        std::vector<std::string> paths;
        std::vector<std::string> roots;  // on a system that has the drive
    };
    const std::string drive(platform::kSystemDriveRoot);
    // Without the drive on this host, every case expects no roots, the configured ones included.
    const bool has_drive = platform::file_metadata(drive, true).has_value();
    for (const Case& c : {Case{"not tracked", false, {}, {}},
                          Case{"tracked", true, {}, {drive}},
                          Case{"configured already", true, {"C:\\"}, {"C:\\"}},
                          Case{"configured with another letter case", true, {"c:/"}, {"c:\\"}}}) {
        FimConfig s;
        s.track_system_drive = c.track;
        s.paths = c.paths;
        EXPECT_EQ(build_watch_roots(s), has_drive ? c.roots : std::vector<std::string>{}) << c.what;
    }
}

// The built-in exclusions, as they meet Windows paths: patterns with '\'
// match, patterns written with '/' never do.
TEST(FimPatterns, BuiltInExclusionsOnWindowsPaths) {
    // A default config carries the built-in exclusions under test.
    FimConfig s;
    struct Case {
        const char* path;
        bool excluded;
    };
    for (const Case& c : {Case{"C:\\Users\\bob\\AppData\\Local\\Temp\\setup\\a.exe", true},
                          Case{"C:\\pagefile.sys", true},
                          Case{"C:\\Users\\bob\\NTUSER.DAT", true},
                          Case{"C:\\$Recycle.Bin\\S-1-5-21\\x", true},
                          Case{"C:\\Windows\\WinSxS\\manifest", true},
                          Case{"C:\\inetpub\\logs\\u_ex.log", true},
                          Case{"C:\\repo\\node_modules\\x.js", false},
                          Case{"C:\\ProgramData\\ssh\\.lock", false},
                          Case{"C:\\Windows\\System32\\drivers\\etc\\hosts", false}})
        EXPECT_EQ(fim_excluded(s, c.path), c.excluded) << c.path;
}

}  // namespace
}  // namespace tw
