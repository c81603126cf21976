#include "security/sessions/tokens.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(ContainsToken, Table) {
    struct Case {
        const char* text;
        const char* token;
        bool found;
    };
    const Case cases[] = {
        {"/usr/bin/ssh -p 22", "ssh", true},
        {"SSH", "ssh", true},
        {"sshd", "ssh", false},
        {"openssh", "ssh", false},
        {"anything", "", false},
        {"x=shell.aspx;", "shell.aspx", true},
        {"(a,b)", "b", true},
        {"a\u00a0b\u3000", "b", true},  // Unicode white space separates
        {"\u00e9b", "b", false},         // a letter outside ASCII does not
        {"aaa a", "aa", false},          // non-overlapping scan: "aa" at 0, then "a a"
        {"C:\\Temp\\Run.BAT", "run.bat", true},
    };
    for (const Case& c : cases) EXPECT_EQ(contains_token(c.text, c.token), c.found) << c.text << " / " << c.token;
}

}  // namespace
}  // namespace tw
