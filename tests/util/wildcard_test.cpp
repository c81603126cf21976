#include "util/wildcard.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(WildcardMatch, Table) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*.LOG", "app.log", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*a*b", "xaxxb", true},
        {"ab*", "ab", true},
        {"", "x", false},
        {"", "", true},
        {"***", "", true},
        {"**", "anything", true},
        {"C:/x/*", "C:\\x\\y", false},
        {"c:\\X\\*", "C:\\x\\y", true},
        {"a*b", "a*xb", true},  // a literal '*' in the text does not pin the pattern's star
        {"*del *", "cmd /c del *.log", true},
        {"?", "\xc3\xa9", false},  // '?' is one byte, not one character
        {"??", "\xc3\xa9", true},
        {"\xc3\x89", "\xc3\xa9", false},  // only A-Z fold
        {"abc", "abcd", false},
        {"*c", "abcd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

}  // namespace
}  // namespace tw
