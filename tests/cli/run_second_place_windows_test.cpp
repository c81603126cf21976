// The second place of the note of what the agent waits for lies in the
// system's Temp folder, where every account may make files: a note there
// that claims an earlier span of the store is taken up only when the file
// is owned by SYSTEM, Administrators or the agent's own account and no
// other account may change it (the test the store's files pass). Wine
// keeps no owners or access lists, so the agent runs as the build that
// reads the ones the test states (tests/fakes/stated_file_security.cpp);
// the judgement is the program's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/folder_wait.hpp"
#include "platform/lock_file_text.hpp"
#include "platform/path_text.hpp"
#include "platform/windows/account_fixture.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "running_binary.hpp"
#include "storage/store_fixture.hpp"
#include "test_support.hpp"

namespace tw {
namespace second_place {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr const char* kPlantedSince = "2001-02-03T04:05:06+00:00";

TEST(RunSecondPlaceWindows, OnlyAFileOfTheAgentsOwnIsTakenUp) {
    const std::string own = platform::win::utf8_from_wide(test::sid_text(platform::win::process_user_sid()));
    struct Case {
        const char* name;
        std::string sddl;
        const char* refusal;  // empty: taken up
    };
    const Case cases[] = {
        {"another account's",
         "O:S-1-5-21-1111-2222-3333-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1111-2222-3333-1001)",
         "it is owned by another account (S-1-5-21-1111-2222-3333-1001)"},
        {"SYSTEM's, which Users may change", "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019f;;;BU)", "; its owner is "},
        {"the agent's own", "O:" + own + "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + own + ")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto config = dir.path() / "tarnwick.toml";
        const auto data = dir.path() / "data";
        write_file(config, "[storage]\nbase_dir = " + toml_path(data) + "\n[security.fim]\nenabled = false\n");
        const std::filesystem::path second = second_waiting_folders_note_path(config);
        const std::string planted = platform::lock_file_text(
            4242, waiting_folders_note(
                      {{platform::utf8_from_path(data), std::string(kStoreFolderPurpose), kPlantedSince, "planted"}}));
        write_file(second, planted);
        const auto table = dir.path() / "stated security.txt";
        write_file(table, platform::utf8_from_path(second) + "\t" + c.sddl + "\n");

        const std::string refusal = c.refusal;
        std::vector<std::string> lost;
        std::string log;
        {
            RunningBinary agent({"--config", platform::utf8_from_path(config), "run"},
                                {.environment = {{"TARNWICK_STATED_FILE_SECURITY", platform::utf8_from_path(table)}},
                                 .program = TARNWICK_STATED_SECURITY_BINARY});
            EXPECT_TRUE(agent.wait_for_err("security auditing started", 120s)) << agent.err();
            const auto db = data / "brennock.db";
            const std::string query = "SELECT details FROM events WHERE action = 'agent.events_lost'";
            for (int i = 0; i < (refusal.empty() ? 300 : 20) && lost.empty(); ++i) {
                std::this_thread::sleep_for(100ms);
                try {
                    lost = query_column(db, query);
                } catch (const std::exception&) {
                }
            }
            agent.interrupt();
            EXPECT_EQ(agent.finish(), 0) << agent.err();
            log = agent.err();
        }
        std::error_code ignored;
        std::filesystem::remove(second, ignored);
        const auto from_planted = std::count_if(lost.begin(), lost.end(), [](const std::string& details) {
            return details.find("2001-02-03T04:05:06") != std::string::npos;
        });
        if (refusal.empty()) {
            EXPECT_EQ(from_planted, 1) << "not taken up: " << log;
            continue;
        }
        EXPECT_EQ(from_planted, 0) << "taken up";
        EXPECT_THAT(log, HasSubstr("WARN a file in the place of the note of what the agent waits for is not the "
                                   "agent's own; it is neither read nor written, and the note is not kept there "
                                   "error=" +
                                   platform::utf8_from_path(second) + ": it "));
        EXPECT_THAT(log, HasSubstr(refusal));
    }
}

}  // namespace second_place
}  // namespace tw
