#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit/fim/watch_roots.hpp"
#include "audit/fim/watch_roots_fixture.hpp"
#include "platform/windows/file_facts.hpp"

namespace tw {
namespace {

// The built-in watch paths are Windows folders: those that exist (the
// hosts folder always does) are watched.
TEST_F(WatchRootsTest, BuiltInPathsNameTheSystemsFolders) {
    const std::vector<std::string> roots = build_watch_roots(FimConfig{});
    EXPECT_THAT(roots, ::testing::Contains(std::string("C:\\Windows\\System32\\drivers\\etc")));
}

using platform::FileMetadata;

// The facts Windows gives for a handle: opened on the reparse point itself,
// or through it.
FileMetadata facts(DWORD attributes, DWORD reparse_tag = 0) {
    platform::win::FileFacts f;
    f.info.dwFileAttributes = attributes;
    f.reparse_tag = reparse_tag;
    f.file_type = FILE_TYPE_DISK;
    return platform::win::metadata_of(f);
}

// A root that is a junction or a folder symbolic link (C:\inetpub leading
// to D:\inetpub) is walked through it, as Windows describes such a root;
// Wine makes neither kind of link, so the decision is shown on the facts
// the system gives for the root opened on its reparse point and through
// it.
TEST(WindowsWatchRoots, JunctionsAndFolderLinksAreWalkedThrough) {
    constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT, kFolder = FILE_ATTRIBUTE_DIRECTORY;
    constexpr DWORD kCloudFiles = 0x9000001A;
    struct Case {
        const char* what;
        FileMetadata own;
        std::optional<FileMetadata> reached;
        bool through;
    };
    const Case cases[] = {
        {"junction to a folder", facts(kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT), facts(kFolder), true},
        {"folder symbolic link", facts(kFolder | kReparse, IO_REPARSE_TAG_SYMLINK), facts(kFolder), true},
        {"junction whose folder is gone", facts(kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT), std::nullopt, false},
        {"folder symbolic link that leads to a file", facts(kFolder | kReparse, IO_REPARSE_TAG_SYMLINK),
         facts(FILE_ATTRIBUTE_ARCHIVE), false},
        {"symbolic link to a file", facts(FILE_ATTRIBUTE_ARCHIVE | kReparse, IO_REPARSE_TAG_SYMLINK),
         facts(FILE_ATTRIBUTE_ARCHIVE), false},
        {"folder of cloud files (a reparse point, no link)", facts(kFolder | kReparse, kCloudFiles), facts(kFolder),
         false},
        {"folder", facts(kFolder), facts(kFolder), false},
    };
    for (const Case& c : cases) EXPECT_EQ(walked_through_link(c.own, c.reached), c.through) << c.what;
}

}  // namespace
}  // namespace tw
