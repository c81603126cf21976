/*
 * Loads one small page in the real browser and checks the dumped DOM, the text dom_text derives
 * from it, and the two console messages the script produced.
 */
#include "browser/headless_chromium.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tw::test {
namespace {

TEST(HeadlessChromium, ReportsTheDomAndConsoleErrors) {
    TempDir dir;
    write_file(dir.path() / "page.html",
               "<!DOCTYPE html><html><head><title>T</title><style>p{color:red}</style></head><body>"
               "<p>a &lt;b&gt;x&lt;/b&gt; &amp; <b>bold</b></p>"
               "<script>console.log('hello'); no_such_function();</script></body></html>");
    RenderedPage page = load_in_headless_chromium(dir.path() / "page.html");
    EXPECT_EQ(page.exit_code, 0) << page.browser_log;
    EXPECT_NE(page.dom.find("<b>bold</b>"), std::string::npos) << page.dom;
    // Escaped markup reads as text; the element does not.
    EXPECT_EQ(dom_text(page.dom), "\na <b>x</b> & bold\n");
    // One message comes from console.log, the other from calling the undefined function.
    ASSERT_EQ(page.console_messages.size(), 2u) << page.browser_log;
    EXPECT_NE(page.console_messages[0].find("\"hello\""), std::string::npos);
    EXPECT_NE(page.console_messages[1].find("no_such_function is not defined"), std::string::npos);
}

}  // namespace
}  // namespace tw::test
