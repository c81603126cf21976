#include "audit/process/process_audit_policy.hpp"

#include <gtest/gtest.h>

#include "fake_tools.hpp"
#include "platform/child_process.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

TEST(ProcessAuditPolicy, DependsOnExitCodeAndASuccessLine) {
    FakeTools tools;
    struct Case {
        const char* script;
        bool enabled;
    };
    const Case cases[] = {
        {"echo 'Machine Name,Policy Target,Subcategory,Subcategory GUID,Inclusion Setting'\n"
         "echo 'HOST,System,Process Creation,{0CCE922B},Success and Failure'",
         true},
        {"echo 'HOST,System,Process Creation,{0CCE922B},No Auditing'", false},
        {"echo 'HOST,System,Process Creation,{0CCE922B},SUCCESS'; exit 1", false},
        {"[ \"$1 $2 $3\" = '/get /subcategory:{0CCE922B-69AE-11D9-BED3-505054503030} /r' ] && echo success",
         true},
    };
    for (const Case& c : cases) {
        tools.add("auditpol", c.script);
        EXPECT_EQ(process_creation_auditing_enabled(), c.enabled) << c.script;
    }
}

TEST(ProcessAuditPolicy, MissingToolMeansOff) {
    FakeTools tools;  // an empty directory in front; the real tool does not exist here
    EXPECT_FALSE(process_creation_auditing_enabled());
}

TEST(ChildProcess, CapturesBothStreamsAndTheExitCode) {
    FakeTools tools;
    tools.add("tool", "read x; echo \"out:$1:${x:-closed}\"; echo err >&2; exit 3");
    auto r = platform::run_tool("tool", {"a b"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out:a b:closed\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_THROW(platform::run_tool("no-such-tool-here", {}), Error);
}

}  // namespace
}  // namespace tw
