// File scans of what only a Windows tree holds: names that Windows
// rewrites when it reads a typed path, and paths longer than the system
// takes in one call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audit/fim/file_scan.hpp"
#include "audit/fim/fim_fixture.hpp"
#include "core/path_pattern.hpp"
#include "log_capture.hpp"
#include "platform/windows/windows_file_fixture.hpp"

namespace tw {
namespace {

using ::testing::Contains;
using ::testing::UnorderedElementsAreArray;

// Names ending in a dot or a blank and names Windows takes for devices
// are the classic hiding places: typed, Windows drops the dot and the
// blank and opens the device instead. Listed by the system, they are
// recorded, compared, diffed and found deleted like any other file.
TEST_F(FileScanTest, NamesWindowsRewritesAreRecordedLikeAnyOther) {
    const std::vector<std::string> names = {"web.aspx.", "hidden.\\p.bat", "spacey \\p0.bat", "CON", "AUX",
                                            "NUL.txt",   "COM1.txt",       "LPT1",            "CONIN$"};
    auto put = [&](const std::string& name, const std::string& content) {
        test::write_native(platform::path_from_utf8(path(name)), content);
    };
    // The runtime's own tree removal reads these names as typed paths (and
    // never ends on "hidden."), so they go first, by their listed paths.
    struct RemoveListed {
        std::vector<std::wstring> files, folders;
        ~RemoveListed() {
            for (const std::wstring& file : files) DeleteFileW(file.c_str());
            for (const std::wstring& folder : folders) RemoveDirectoryW(folder.c_str());
        }
    } cleanup;
    for (const std::string& name : names) cleanup.files.push_back(platform::win::listed_path(path(name)));
    for (const char* folder : {"hidden.", "spacey "}) cleanup.folders.push_back(platform::win::listed_path(path(folder)));
    for (const char* folder : {"hidden.", "spacey "})
        ASSERT_TRUE(CreateDirectoryW(platform::win::listed_path(path(folder)).c_str(), nullptr)) << folder;
    for (const std::string& name : names) put(name, "one\n");

    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(path(name));
    EXPECT_THAT(rows(), UnorderedElementsAreArray(expected));
    EXPECT_EQ(ctx().files_seen, names.size());
    EXPECT_THAT(expand_path_pattern(root_ + "\\*"), Contains(path("hidden.")));
    EXPECT_THAT(expand_path_pattern(root_ + "\\*\\p0.bat"), Contains(path("spacey \\p0.bat")));

    for (const std::string& name : names) put(name, "two\n");
    ASSERT_TRUE(scan());
    std::vector<Change> modified;
    for (const Event& e : sent()) {
        modified.emplace_back(e.action, *e.target);
        EXPECT_THAT(e.details["diff"].get<std::string>(), ::testing::HasSubstr("-one\n+two\n")) << *e.target;
    }
    std::vector<Change> expected_changes;
    for (const std::string& name : names) expected_changes.emplace_back("file.modified", path(name));
    EXPECT_THAT(modified, UnorderedElementsAreArray(expected_changes));

    put("web.aspx.", "three\n");
    auto e = check("web.aspx.");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "Modified " + path("web.aspx.") + " (+1 -1)");

    for (const std::string& name : names)
        ASSERT_TRUE(DeleteFileW(platform::win::listed_path(path(name)).c_str())) << name;
    ASSERT_TRUE(scan());
    expected_changes.clear();
    for (const std::string& name : names) expected_changes.emplace_back("file.deleted", path(name));
    EXPECT_THAT(changes(), UnorderedElementsAreArray(expected_changes));
}

// A path longer than the system takes cannot be opened at all: it is not
// passed over in silence (nor taken for another, shorter path), but named
// once per scan, and at once by a real-time check.
TEST_F(FileScanTest, PathsLongerThanTheSystemTakesAreLoggedOncePerScan) {
    write("app.conf", "x\n");
    std::filesystem::create_directory(dir_.path() / "elsewhere");
    test::TreeBeyondPathLimit tree(dir_.path() / "elsewhere", "deep\n");
    ASSERT_GT(tree.file().size(), platform::win::kMaxPathChars);
    ctx().roots = {root_, tree.dir(), tree.file()};
    LogCapture log;
    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    ASSERT_TRUE(scan());
    EXPECT_TRUE(sent().empty());
    EXPECT_THAT(rows(), ::testing::ElementsAre(path("app.conf")));
    const std::string line = "WARN path too long for the system; it is not monitored entries=2 path=";
    EXPECT_EQ(log.count(line), 2u);

    EXPECT_FALSE(fim_check_file(ctx(), tree.file(), DetectedBy::Realtime));
    EXPECT_EQ(log.count("WARN path too long for the system; it is not monitored path="), 1u);
}

}  // namespace
}  // namespace tw
