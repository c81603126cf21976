/*
 * Tests process_creation_auditing_enabled, which runs auditpol through FakeTools and reads its
 * report. It also tests run_tool, which captures both output streams and the exit code of a child
 * program.
 */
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
        FakeToolBehaviour auditpol;
        bool enabled;
    };
    // Auditing counts as on only when the exit code is zero and a line shows success, in any
    // letter case. "SUCCESS" with exit code 1 therefore gives false. In the last case the default
    // behaviour exits with 1, so true shows that the tool was called with exactly those arguments.
    const Case cases[] = {
        {{.out = "Machine Name,Policy Target,Subcategory,Subcategory GUID,Inclusion Setting\n"
                 "HOST,System,Process Creation,{0CCE922B},Success and Failure\n"},
         true},
        // The report as the tool writes it: CSV, CRLF line ends, an empty
        // line after each.
        {{.out = "Machine Name,Policy Target,Subcategory,Subcategory GUID,Inclusion Setting,Exclusion Setting\r\n\r\n"
                 "WKS7,System,Process Creation,{0CCE922B-69AE-11D9-BED3-505054503030},Success,\r\n\r\n"},
         true},
        {{.out = "HOST,System,Process Creation,{0CCE922B},No Auditing\n"}, false},
        {{.out = "HOST,System,Process Creation,{0CCE922B},SUCCESS\n", .exit_code = 1}, false},
        // Asked with its fixed arguments.
        {{.exit_code = 1,
          .cases = {{.leading_args = {"/get", "/subcategory:{0CCE922B-69AE-11D9-BED3-505054503030}", "/r"},
                     .no_more_args = true,
                     .answer = {.out = "success\n"}}}},
         true},
    };
    for (const Case& c : cases) {
        tools.add("auditpol", c.auditpol);
        EXPECT_EQ(process_creation_auditing_enabled(), c.enabled) << c.auditpol.out;
    }
}

TEST(ProcessAuditPolicy, MissingToolMeansOff) {
    FakeTools tools;
    tools.hide("auditpol");
    // A tool that cannot be found reads as off, not as an error.
    EXPECT_FALSE(process_creation_auditing_enabled());
}

TEST(ChildProcess, CapturesBothStreamsAndTheExitCode) {
    FakeTools tools;
    // Standard input is the null device: empty.
    tools.add("tool", {.out = "out:", .err = "err\n", .exit_code = 3, .echo_args = true, .echo_stdin = true});
    auto r = platform::run_tool("tool", {"a b"});
    EXPECT_EQ(r.exit_code, 3);
    // The output is "out:", then the echoed argument "a b" as a single argument, then a newline.
    // Nothing is echoed from standard input.
    EXPECT_EQ(r.out, "out:a b\n");
    EXPECT_EQ(r.err, "err\n");
    // An unknown program throws, whereas a non-zero exit code is only reported.
    EXPECT_THROW(platform::run_tool("no-such-tool-here", {}), Error);
}

}  // namespace
}  // namespace tw
