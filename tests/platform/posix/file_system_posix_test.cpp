// What the file-integrity monitor reads of the file system, at paths
// longer than the system takes in one call.
#include <gtest/gtest.h>

#include "platform/file_system.hpp"
#include "platform/posix/deep_tree.hpp"
#include "platform/posix/path_at.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

// Twenty levels of 254-byte names pass the limit once, forty twice; a
// folder exactly at the limit and names ending a part are covered by the
// lengths in between.
TEST(LongPaths, EveryFileSystemReadWorksAtAnyLength) {
    for (const int levels : {15, 16, 17, 20, 40}) {
        SCOPED_TRACE(levels);
        TempDir dir;
        DeepTree tree(dir.path().string(), levels);
        tree.write("f.txt", "content\n");
        tree.symlink("link", "f.txt");
        tree.make_dir("sub");

        const auto file = platform::file_metadata(tree.path("f.txt"), false);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->kind, platform::FileKind::Regular);
        EXPECT_EQ(file->size, 8u);
        const auto link = platform::file_metadata(tree.path("link"), false);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->kind, platform::FileKind::Link);
        EXPECT_EQ(platform::file_metadata(tree.path("link"), true), file);
        EXPECT_EQ(platform::read_link_target(tree.path("link")), "f.txt");

        const platform::FileRead read = platform::read_whole_file(tree.path("f.txt"), 1000);
        EXPECT_EQ(read.outcome, platform::ReadOutcome::Ok) << read.error;
        EXPECT_EQ(read.bytes, "content\n");
        EXPECT_EQ(platform::list_directory(tree.dir()), (std::vector<std::string>{"f.txt", "link", "sub"}));
        EXPECT_EQ(platform::list_directory(tree.path("sub")), std::vector<std::string>{});

        EXPECT_FALSE(platform::file_metadata(tree.path("missing"), false));
        EXPECT_EQ(platform::read_whole_file(tree.path("missing"), 1000).outcome, platform::ReadOutcome::Gone);
        EXPECT_EQ(platform::list_directory(tree.path("f.txt")), std::nullopt);
    }
}

// Cutting a long path into parts, with a limit of 10 bytes.
TEST(LongPaths, PartsAreCutBetweenNamesBelowTheLimit) {
    struct Case {
        std::string path;
        std::vector<std::string> parts;
        std::string name;
        int error;
    };
    for (const Case& c : {
             Case{"/aaa/bbb/ccc/ddd/e", {"/aaa/bbb", "ccc/ddd"}, "e", 0},
             Case{"/aaa/bbb/ccc/ddd/", {"/aaa/bbb", "ccc"}, "ddd/.", 0},
             Case{"x//////////y/z", {"x////////", "y"}, "z", 0},
             Case{"/aaaaaaaaaaaaa/b", {}, "b", ENAMETOOLONG},    // a name as long as the limit
             Case{"aaaaaaaaaaaaaaa//", {}, "", ENAMETOOLONG},  // one name and nothing else
         }) {
        SCOPED_TRACE(c.path);
        const platform::PathSteps steps = platform::long_path_steps(c.path, 10);
        EXPECT_EQ(steps.error, c.error);
        if (c.error != 0) continue;
        EXPECT_EQ(steps.parts, c.parts);
        EXPECT_EQ(steps.name, c.name);
    }
}

}  // namespace
}  // namespace tw
