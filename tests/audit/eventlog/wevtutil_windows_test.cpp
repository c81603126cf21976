// On Windows a tool's exit code keeps all 32 bits: only 5 and 15007 are
// the event-log tool's known failures, never a code that merely shares
// their low byte (which is all a POSIX parent would see).
#include <gtest/gtest.h>

#include "audit/eventlog/wevtutil.hpp"
#include "fake_tools.hpp"

namespace tw {
namespace {

TEST(WevtutilOnWindows, ExitCodesAreComparedInFull) {
    FakeTools tools;
    const std::pair<int, WevtutilError::Kind> cases[] = {
        {15007, WevtutilError::Kind::ChannelNotFound},
        {15007 & 0xFF, WevtutilError::Kind::Other},
        {15007 + 0x10000, WevtutilError::Kind::Other},
        {5, WevtutilError::Kind::AccessDenied},
        {5 + 0x100, WevtutilError::Kind::Other},
    };
    for (const auto& [code, kind] : cases) {
        SCOPED_TRACE(code);
        tools.add("wevtutil", {.exit_code = code});
        try {
            run_wevtutil({"qe", "System", "/c:1", "/rd:true", "/f:xml", "/e:Events"});
            ADD_FAILURE() << "no error";
        } catch (const WevtutilError& e) {
            EXPECT_EQ(e.kind(), kind);
        }
    }
}

}  // namespace
}  // namespace tw
