#include "storage/chain/hashed_text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tw {
namespace {

TEST(HashedText, SeparatorIsWrittenAsAnUnambiguousEscape) {
    struct Case {
        std::string text, stored;
    };
    const Case cases[] = {
        // Texts without the byte or the escape are stored as they are.
        {"", ""},
        {"C:\\Users\\bob\\x1f\\u{1e}", "C:\\Users\\bob\\x1f\\u{1e}"},
        {"u{1f} \\\\", "u{1f} \\\\"},
        {"\"/srv/a\\x1fb\"", "\"/srv/a\\x1fb\""},  // a quoted path
        // The byte.
        {"a\x1F" "b", "a\\u{1f}b"},
        {"\x1F", "\\u{1f}"},
        {"\x1F\x1F", "\\u{1f}\\u{1f}"},
        {"\x1Fu{1f}", "\\u{1f}u{1f}"},
        // Text that looks like the escape keeps its backslashes doubled.
        {"a\\u{1f}b", "a\\\\u{1f}b"},
        {"a\\\\u{1f}b", "a\\\\\\\\u{1f}b"},
        {"\\u{1f}\x1F", "\\\\u{1f}\\u{1f}"},
        // A backslash before the byte, and backslashes elsewhere.
        {"a\\\x1F" "b", "a\\\\\\u{1f}b"},
        {"\\\\\x1F\\", "\\\\\\\\\\u{1f}\\"},
        {"C:\\a\x1F" "b\\c", "C:\\a\\u{1f}b\\c"},
        {"\\u{1F}\x1F", "\\u{1F}\\u{1f}"},  // only the lower-case escape is one
    };
    std::set<std::string> stored;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string s = escape_field_separator(c.text);
        EXPECT_EQ(s, c.stored);
        EXPECT_FALSE(holds_field_separator(s));
        stored.insert(s);
    }
    EXPECT_EQ(stored.size(), std::size(cases));  // no two texts share a stored form
}

TEST(HashedText, EveryHashedTextOfAnEventIsEscapedAndNothingElse) {
    Event e = Event::make(Category::File, "file.x\x1F", "m\x1F");
    e.host = "h\x1F";
    e.user = "u\x1F";
    e.src_ip = "i\x1F";
    e.session_id = "s\x1F";
    e.target = "t\\u{1f}";
    e.before_sha = "b\x1F";
    e.after_sha = "a\x1F";
    e.process = ProcessInfo{1, std::nullopt, "p\x1F", std::nullopt, "c\x1F"};
    e.set_detail("d\x1F", "v\x1F");
    EXPECT_TRUE(needs_field_separator_escape(e));

    Event stored = e;
    escape_field_separators(stored);
    const std::vector<std::pair<std::string, std::string>> texts = {
        {stored.host, "h\\u{1f}"},           {stored.action, "file.x\\u{1f}"},
        {stored.message, "m\\u{1f}"},        {*stored.user, "u\\u{1f}"},
        {*stored.src_ip, "i\\u{1f}"},        {*stored.session_id, "s\\u{1f}"},
        {*stored.target, "t\\\\u{1f}"},      {*stored.before_sha, "b\\u{1f}"},
        {*stored.after_sha, "a\\u{1f}"},
    };
    for (const auto& [text, expected] : texts) EXPECT_EQ(text, expected);
    // The JSON parts write the byte as a JSON escape of their own and are
    // left to it.
    EXPECT_EQ(stored.process, e.process);
    EXPECT_EQ(stored.details, e.details);
    EXPECT_FALSE(holds_field_separator(stored.process->to_json()));
    EXPECT_FALSE(holds_field_separator(*stored.details_json()));

    Event plain = Event::make(Category::Auth, "session.start", "C:\\x u{1f}");
    plain.target = "\\u{1e}";
    EXPECT_FALSE(needs_field_separator_escape(plain));
}

}  // namespace
}  // namespace tw
