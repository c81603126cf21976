/*
 * Checks html_escape against a table: <, >, & and double quotes become entities, an existing
 * entity is escaped again, and apostrophes and UTF-8 bytes pass through unchanged.
 */
#include "report/html_escape.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(HtmlEscape, EscapesMarkupOnceAndKeepsApostrophes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"&lt;", "&amp;lt;"},
        {"it's", "it's"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw
