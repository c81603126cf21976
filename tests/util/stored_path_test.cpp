#include "util/stored_path.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "util/text.hpp"
#include "util/wtf8.hpp"

namespace tw {
namespace {

TEST(StoredPathText, PlainTextIsKeptOtherPathsAreQuoted) {
    struct Case {
        std::string path, stored;
    };
    const Case cases[] = {
        // Valid text, as it was always stored.
        {"/etc/hosts", "/etc/hosts"},
        {"C:\\Users\\bob\\.ssh\\id_rsa", "C:\\Users\\bob\\.ssh\\id_rsa"},
        {"/srv/caf\xc3\xa9 \"q\"", "/srv/caf\xc3\xa9 \"q\""},
        {"/srv/x\xef\xbf\xbd.txt", "/srv/x\xef\xbf\xbd.txt"},  // U+FFFD itself
        {"", ""},
        // Not valid text: quoted, each bad byte written out.
        {"/srv/x\xff.txt", "\"/srv/x\\xff.txt\""},
        {"/srv/x\xfe.txt", "\"/srv/x\\xfe.txt\""},
        {"/srv/caf\xe9", "\"/srv/caf\\xe9\""},
        {"\x80", "\"\\x80\""},
        {"/a\\b/\"c\"\xc0", "\"/a\\\\b/\\\"c\\\"\\xc0\""},
        {"/srv/\xe2\x82", "\"/srv/\\xe2\\x82\""},  // a character cut short
        // An unpaired surrogate of a Windows name.
        {"C:\\Users\\x\xed\xa0\x80y", "\"C:\\\\Users\\\\x\\u{d800}y\""},
        {"C:\\x\xed\xbf\xbf", "\"C:\\\\x\\u{dfff}\""},
        // Valid text that begins with a quote is quoted too, so no quoted
        // form is ever also a plain path.
        {"\"/srv/x\\xff.txt\"", "\"\\\"/srv/x\\\\xff.txt\\\"\""},
        // Control characters (C0, DEL, C1) are written as their bytes, so no
        // stored path holds one, nor the byte that separates hashed fields.
        {"/srv/a\x1f" "b", "\"/srv/a\\x1fb\""},
        {"/srv/line\nbreak\t\x1b[31m", "\"/srv/line\\x0abreak\\x09\\x1b[31m\""},
        {std::string("/srv/nul\0x", 10), "\"/srv/nul\\x00x\""},
        {"/srv/del\x7f", "\"/srv/del\\x7f\""},
        {"/srv/nel\xc2\x85", "\"/srv/nel\\xc2\\x85\""},
        {"C:\\x\x1f\xed\xa0\x80\xff", "\"C:\\\\x\\x1f\\u{d800}\\xff\""},
        // What a quoted control character looks like, typed as a name, is
        // text like any other; beside one it is quoted with its backslash.
        {"/srv/a\\x1fb", "/srv/a\\x1fb"},
        {"/srv/a\\x1fb\x1f", "\"/srv/a\\\\x1fb\\x1f\""},
        // Text just past the C1 block stays as it is.
        {"/srv/\xc2\xa0nbsp \xc3\xa9", "/srv/\xc2\xa0nbsp \xc3\xa9"},
    };
    std::set<std::string> stored;
    for (const Case& c : cases) {
        EXPECT_EQ(stored_path_text(c.path), c.stored) << c.stored;
        EXPECT_TRUE(is_valid_utf8(stored_path_text(c.path))) << c.stored;
        stored.insert(stored_path_text(c.path));
    }
    EXPECT_EQ(stored.size(), std::size(cases));  // no two paths share a text
}

TEST(Wtf8, UnpairedSurrogatesSurviveTheRoundTrip) {
    const std::vector<std::u16string> cases = {
        u"plain",
        u"caf\u00e9 \u4e2d",
        u"\U0001F600 pair",
        std::u16string(u"x") + char16_t(0xD800) + u"y",  // a lone high surrogate
        std::u16string(u"x") + char16_t(0xDC00),          // a lone low surrogate at the end
        std::u16string(1, char16_t(0xDBFF)) + char16_t(0xDBFF) + char16_t(0xDFFF),  // lone, then a pair
        std::u16string(1, char16_t(0xDC00)) + char16_t(0xD800),                      // reversed: two lone ones
    };
    std::set<std::string> texts;
    for (const std::u16string& units : cases) {
        const std::string text = wtf8_from_utf16(units);
        EXPECT_EQ(utf16_from_wtf8(text), units);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), cases.size());
    EXPECT_EQ(wtf8_from_utf16(u"caf\u00e9"), "caf\xc3\xa9");  // valid UTF-16 gives ordinary UTF-8
    EXPECT_EQ(wtf8_from_utf16(u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(utf16_from_wtf8("a\xff" "b"), u"a\uFFFDb");  // bytes that are neither read as U+FFFD
}

}  // namespace
}  // namespace tw
