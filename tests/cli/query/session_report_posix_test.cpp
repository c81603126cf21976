// The session page shows the session's command lines: it is written
// owner-only, like the store, whatever the umask and whatever file it
// replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/query/session_commands.hpp"
#include "cli/query/session_fixture.hpp"
#include "platform/posix/file_mode.hpp"

namespace tw::cli {
namespace {

class SessionReportFileTest : public QueryTest {};

TEST_F(SessionReportFileTest, ThePageIsOwnerOnly) {
    add_session(sample_session());
    const auto path = dir_.path() / "report.html";
    write_file(path, "an older report");
    std::filesystem::permissions(path, std::filesystem::perms(0644), std::filesystem::perm_options::replace);
    const mode_t old_mask = ::umask(0);
    run([&](const QueryIo& io) { cmd_session(config_, Session{kSessionId, path, false, false}, io); });
    ::umask(old_mask);
    EXPECT_EQ(file_mode(path), 0600u);
}

}  // namespace
}  // namespace tw::cli
