#include "storage/chain/hashed_text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "storage/chain/event_writer.hpp"

namespace tw {
namespace {

TEST(HashedText, OnlyATextHoldingTheSeparatorIsEscaped) {
    struct Case {
        std::string text, stored;
    };
    const Case cases[] = {
        // Texts without the byte are stored as they are, also those that
        // read like its escape.
        {"", ""},
        {"C:\\Users\\bob\\x1f\\u{1e}", "C:\\Users\\bob\\x1f\\u{1e}"},
        {"u{1f} \\\\", "u{1f} \\\\"},
        {"\"/srv/a\\x1fb\"", "\"/srv/a\\x1fb\""},  // a quoted path
        {"a\\u{1f}b", "a\\u{1f}b"},
        {"a\\\\u{1f}b", "a\\\\u{1f}b"},
        {"C:\\data\\u{1f}x\\file.txt", "C:\\data\\u{1f}x\\file.txt"},
        {"\\u{1f}", "\\u{1f}"},
        // The byte.
        {"a\x1F" "b", "a\\u{1f}b"},
        {"\x1F", "\\u{1f}"},
        {"\x1F\x1F", "\\u{1f}\\u{1f}"},
        {"\x1Fu{1f}", "\\u{1f}u{1f}"},
        // Beside the byte, text that looks like the escape keeps its
        // backslashes doubled.
        {"\\u{1f}\x1F", "\\\\u{1f}\\u{1f}"},
        {"a\\\\u{1f}b\x1F", "a\\\\\\\\u{1f}b\\u{1f}"},
        // A backslash before the byte, and backslashes elsewhere.
        {"a\\\x1F" "b", "a\\\\\\u{1f}b"},
        {"\\\\\x1F\\", "\\\\\\\\\\u{1f}\\"},
        {"C:\\a\x1F" "b\\c", "C:\\a\\u{1f}b\\c"},
        {"\\u{1F}\x1F", "\\u{1F}\\u{1f}"},  // only the lower-case escape is one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string s = escape_field_separator(c.text);
        EXPECT_EQ(s, c.stored);
        EXPECT_FALSE(holds_field_separator(s));
    }
}

TEST(HashedText, TheTextsHoldingTheSeparatorAreEscapedAndListed) {
    Event e = Event::make(Category::File, "file.x", "m\x1F");
    e.host = "h\x1F";
    e.user = "u\\u{1f}";
    e.src_ip = "i\x1F";
    e.session_id = "s\x1F";
    e.target = "t\\u{1f}";
    e.before_sha = "b\x1F\\u{1f}";
    e.after_sha = "a";
    e.process = ProcessInfo{1, std::nullopt, "p\x1F", std::nullopt, "c\x1F"};
    e.set_detail("d\x1F", "v\x1F");
    EXPECT_TRUE(needs_field_separator_escape(e));

    Event stored = e;
    escape_field_separators(stored);
    const std::vector<std::pair<std::string, std::string>> texts = {
        {stored.host, "h\\u{1f}"},      {stored.action, "file.x"},
        {stored.message, "m\\u{1f}"},   {*stored.user, "u\\u{1f}"},
        {*stored.src_ip, "i\\u{1f}"},   {*stored.session_id, "s\\u{1f}"},
        {*stored.target, "t\\u{1f}"},   {*stored.before_sha, "b\\u{1f}\\\\u{1f}"},
        {*stored.after_sha, "a"},
    };
    for (const auto& [text, expected] : texts) EXPECT_EQ(text, expected);
    // The escaped fields, in column order; the JSON parts write the byte
    // as a JSON escape of their own and are left to it.
    EXPECT_EQ(*stored.details_json(),
              R"({"d\u001f":"v\u001f","escaped_0x1f":["host","src_ip","session_id","message","before_sha"]})");
    EXPECT_EQ(stored.process, e.process);
    EXPECT_FALSE(holds_field_separator(stored.process->to_json()));

    // The stored form holds no byte, so a second pass changes nothing.
    EXPECT_FALSE(needs_field_separator_escape(stored));
    Event again = stored;
    escape_field_separators(again);
    EXPECT_EQ(again.to_json(), stored.to_json());

    Event plain = Event::make(Category::Auth, "session.start", "C:\\x\\u{1f}");
    plain.target = "\\u{1f}";
    EXPECT_FALSE(needs_field_separator_escape(plain));
    Event kept = plain;
    escape_field_separators(kept);
    EXPECT_EQ(kept.to_json(), plain.to_json());
}

// Every text of up to three pieces, each a letter, a backslash, the byte
// or the letters of the escape, in two fields of an event: no two of the
// events get the same hashed input, and none of the inputs has the byte
// inside a field. A text holding the escape's letters and one holding the
// byte stay apart even where they are stored alike.
TEST(HashedText, NoTwoEventsShareAHashedInput) {
    const std::vector<std::string> pieces = {"a", "\\", "\x1F", "u{1f}"};
    std::vector<std::string> texts = {""};
    for (std::size_t begin = 0, length = 0; length < 3; ++length) {
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const std::string& p : pieces) texts.push_back(texts[i] + p);
        begin = end;
    }
    ASSERT_EQ(texts.size(), 1u + 4 + 16 + 64);

    std::set<std::string> hashes;
    for (const std::string& user : texts) {
        for (const std::string& message : texts) {
            Event e = Event::make(Category::Auth, "session.start", message, UtcTime{});
            e.user = user;
            escape_field_separators(e);
            const std::string details = e.details_json().value_or("");
            const HashedFields fields = {"", e.host, "", e.action, "", "", *e.user, "", "", "",
                                         "", e.message, details, "", ""};
            for (std::string_view f : fields) ASSERT_FALSE(holds_field_separator(f)) << f;
            hashes.insert(compute_event_hash("", fields));
        }
    }
    EXPECT_EQ(hashes.size(), texts.size() * texts.size());
}

}  // namespace
}  // namespace tw
