// A folder the agent cannot make is waited for, noted for `doctor` beside
// the configuration file, and made once it can be.
#include "core/folder_wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "log_capture.hpp"
#include "platform/file_lock.hpp"
#include "platform/owner_only_files.hpp"
#include "platform/path_text.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

std::shared_ptr<FakeClock> folder_wait_clock() { return std::make_shared<FakeClock>(UtcTime(std::chrono::hours(500'000))); }

// Notes this process's waiting folders beside `config` while it lives.
struct NoteBeside {
    explicit NoteBeside(const std::filesystem::path& config) { note_waiting_folders_beside(config); }
    ~NoteBeside() { note_waiting_folders_beside({}); }
};

// Ways a folder cannot be made: each is waited out, logged and noted with
// the system's reason, tried again after a wait that doubles, and used
// once the cause is gone, with what could not be written meanwhile
// counted in the log.
TEST(FolderWait, AFolderThatCannotBeMadeWaitsAndIsMadeOnceItCanBe) {
    struct Case {
        const char* name;
        // Leaves `folder` impossible to make; returns what undoes that.
        std::function<std::function<void()>(const std::filesystem::path& folder)> block;
        std::filesystem::path folder;
    };
    TempDir dir;
    const Case cases[] = {
        {"under a path that names a file",
         [](const std::filesystem::path& folder) -> std::function<void()> {
             const auto blocker = folder.parent_path();
             write_file(blocker, "a file where a folder belongs");
             return [blocker] { std::filesystem::remove(blocker); };
         },
         dir.path() / "blocked" / "reports"},
        {"whose name is longer than the system takes",
         [](const std::filesystem::path&) -> std::function<void()> { return {}; },
         dir.path() / std::string(300, 'n')},
    };
    const std::filesystem::path config = dir.path() / "tarnwick.toml";
    const NoteBeside note(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogCapture log;
        const std::function<void()> unblock = c.block(c.folder);
        const auto clock = folder_wait_clock();
        const std::string folder = platform::utf8_from_path(c.folder);
        auto wait = FolderWait::make_or_wait(
            c.folder, "incident pages", [&] { with_reason("creating " + folder, [&] {
                platform::create_directories_owner_only(c.folder); }); },
            clock, {10s, 25s});
        ASSERT_FALSE(wait->made());
        // The reason is the system's, after the folder: never a bare path.
        EXPECT_THAT(wait->reason(), testing::StartsWith("creating " + folder + ": "));
        EXPECT_GT(wait->reason().size(), ("creating " + folder + ": ").size());
        EXPECT_EQ(log.count("ERROR folder cannot be created; waiting for it folder=" + folder +
                            " for=incident pages error=" + wait->reason() + " retry_in_seconds=10"),
                  1u);
        const auto noted = waiting_folders_noted(config);
        ASSERT_TRUE(noted);
        ASSERT_EQ(noted->size(), 1u);
        EXPECT_EQ((*noted)[0].folder, folder);
        EXPECT_EQ((*noted)[0].purpose, "incident pages");
        // A long reason is cut on the note.
        EXPECT_EQ((*noted)[0].reason.substr(0, 100), wait->reason().substr(0, 100));

        wait->count_unwritten(2);
        clock->advance(9s);
        EXPECT_FALSE(wait->retry_if_due());
        EXPECT_EQ(log.count("folder still cannot be created"), 0u) << "not due yet";
        clock->advance(1s);
        retry_waiting_folders();
        EXPECT_EQ(log.count("ERROR folder still cannot be created folder=" + folder), 1u);
        EXPECT_EQ(log.count(" retry_in_seconds=20"), 1u);
        clock->advance(20s);
        EXPECT_FALSE(wait->retry_if_due());
        EXPECT_EQ(log.count(" retry_in_seconds=25"), 1u) << "the wait doubles up to the longest";
        if (!unblock) continue;

        unblock();
        clock->advance(25s);
        EXPECT_TRUE(wait->retry_if_due());
        EXPECT_TRUE(std::filesystem::is_directory(c.folder));
        EXPECT_EQ(wait->reason(), "");
        EXPECT_EQ(log.count(" WARN folder created after waiting folder=" + folder + " for=incident pages since="), 1u);
        EXPECT_EQ(log.count(" unwritten=2"), 1u);
        EXPECT_EQ(waiting_folders_noted(config), std::nullopt) << "nothing waits: no agent speaks on the note";
    }
    EXPECT_EQ(waiting_folders_noted(config), std::nullopt) << "a wait that goes leaves the note";
}

TEST(FolderWait, AFolderThatCanBeMadeIsMadeAtOnceAndNothingIsNoted) {
    TempDir dir;
    const LogCapture log;
    const NoteBeside note(dir.path() / "tarnwick.toml");
    const auto folder = dir.path() / "data" / "incidents";
    auto wait = FolderWait::make_or_wait(
        folder, "incident reports", [&] { platform::create_directories_owner_only(folder); }, folder_wait_clock());
    EXPECT_TRUE(wait->made());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(waiting_folders_note_path(dir.path() / "tarnwick.toml")));
}

// The note lists every waiting folder as one line of the lock file, the
// store's folder among them, and reads back as written; one too long for
// the lock file keeps the folders that fit.
TEST(FolderWait, NoteOfTheWaitingFolders) {
    const std::vector<WaitingFolder> folders{
        {"E:\\TarnwickData", std::string(kStoreFolderPurpose), "2026-03-01T09:15:02.004512+00:00",
         "creating E:\\TarnwickData: The system cannot find the path specified. (os error 3)"},
        {"/srv/data \"x\"\n/logs", "log", "2026-03-01T09:15:02.004512+00:00", "creating /srv: Not a directory"},
    };
    const std::string note = waiting_folders_note(folders);
    EXPECT_EQ(note.find('\n'), std::string::npos);
    EXPECT_EQ(waiting_folders_of(note), folders);

    std::vector<WaitingFolder> many(20, folders[0]);
    const std::string cut = waiting_folders_note(many);
    EXPECT_LE(cut.size(), platform::kLockNoteLimit);
    const auto kept = waiting_folders_of(cut);
    EXPECT_GE(kept.size(), 1u);
    EXPECT_LT(kept.size(), many.size());

    EXPECT_TRUE(waiting_folders_of("not recording since 2026-03-01T09:15:02Z: disk full").empty());
    EXPECT_TRUE(waiting_folders_of("").empty());
}

// A span an earlier run left at the note's second place, taken up by a
// start that keeps its note beside the configuration file, is there no
// more once it is taken up: recorded, no later start finds it again.
TEST(FolderWait, ASpanTakenUpFromEitherPlaceIsTakenUpOnce) {
    TempDir dir;
    const std::filesystem::path config = dir.path() / "tarnwick.toml";
    const std::filesystem::path store = dir.path() / "data";
    const std::string since = "2001-02-03T04:05:06+00:00";
    const std::filesystem::path places[] = {waiting_folders_note_path(config),
                                            second_waiting_folders_note_path(config)};
    struct Remove {
        std::filesystem::path file;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    } cleanup{places[1]};
    for (const auto& left_at : places) {
        SCOPED_TRACE(platform::utf8_from_path(left_at));
        for (const auto& place : places) std::filesystem::remove(place);
        {
            // As an earlier run of this account left it.
            std::optional<platform::ExclusiveFileLock> earlier = platform::ExclusiveFileLock::try_acquire(
                left_at, left_at == places[0] ? platform::LockFolder::Own : platform::LockFolder::Shared);
            ASSERT_TRUE(earlier);
            earlier->set_note(
                waiting_folders_note({{platform::utf8_from_path(store), std::string(kStoreFolderPurpose), since, "r"}}));
        }
        note_waiting_folders_beside(config, store);
        EXPECT_EQ(earlier_store_wait(store), since);
        forget_folder_waiting(store);  // recorded
        note_waiting_folders_beside({});
        note_waiting_folders_beside(config, store);
        EXPECT_EQ(earlier_store_wait(store), std::nullopt);
        note_waiting_folders_beside({});
    }
}

}  // namespace
}  // namespace tw
