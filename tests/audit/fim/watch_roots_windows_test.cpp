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
// to D:\inetpub) is walked through it, and one that is a symbolic link to
// anything else (a file, a device, nothing) is checked through it, as
// Windows describes such a root; Wine makes neither kind of link, so the
// decision is shown on the facts the system gives for the root opened on
// its reparse point and through it.
TEST(WindowsWatchRoots, LinksAreTakenThroughByWhatTheyLeadTo) {
    constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT, kFolder = FILE_ATTRIBUTE_DIRECTORY;
    constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
    constexpr DWORD kCloudFiles = 0x9000001A;
    platform::win::FileFacts device;
    device.info.dwFileAttributes = kFile;
    device.file_type = FILE_TYPE_CHAR;
    struct Case {
        const char* what;
        FileMetadata own;
        std::optional<FileMetadata> reached;
        RootLink how;
    };
    const Case cases[] = {
        {"junction to a folder", facts(kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT), facts(kFolder),
         RootLink::Folder},
        {"folder symbolic link", facts(kFolder | kReparse, IO_REPARSE_TAG_SYMLINK), facts(kFolder), RootLink::Folder},
        {"junction whose folder is gone", facts(kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT), std::nullopt,
         RootLink::File},
        {"folder symbolic link that leads to a file", facts(kFolder | kReparse, IO_REPARSE_TAG_SYMLINK),
         facts(kFile), RootLink::File},
        {"symbolic link to a file", facts(kFile | kReparse, IO_REPARSE_TAG_SYMLINK), facts(kFile), RootLink::File},
        {"symbolic link to a read-only file", facts(kFile | kReparse, IO_REPARSE_TAG_SYMLINK),
         facts(kFile | FILE_ATTRIBUTE_READONLY), RootLink::File},
        {"symbolic link to a device", facts(kFile | kReparse, IO_REPARSE_TAG_SYMLINK),
         platform::win::metadata_of(device), RootLink::File},
        {"symbolic link to a file that is gone", facts(kFile | kReparse, IO_REPARSE_TAG_SYMLINK), std::nullopt,
         RootLink::File},
        {"folder of cloud files (a reparse point, no link)", facts(kFolder | kReparse, kCloudFiles), facts(kFolder),
         RootLink::None},
        {"cloud file (a reparse point, no link)", facts(kFile | kReparse, kCloudFiles), facts(kFile), RootLink::None},
        {"folder", facts(kFolder), facts(kFolder), RootLink::None},
        {"file", facts(kFile), facts(kFile), RootLink::None},
    };
    for (const Case& c : cases) EXPECT_EQ(root_link(c.own, c.reached), c.how) << c.what;
}

}  // namespace
}  // namespace tw
