/*
 * Tests that ProcessColumnsCheck agrees only when the pid, name and command_line columns hold what
 * the JSON process record in the first column says. Each case binds the record and the three
 * column values as parameters of a one-row SELECT, so the check sees them with their real storage
 * class: NULL, integer or text. A NULL record agrees only with three NULL columns. The cases cover
 * escapes, repaired UTF-8, reordered and array layouts, and records expected to disagree: a
 * leading zero, a pid of 2^32, a duplicate key, a lone surrogate, and text that is not JSON.
 */
#include "storage/verify/process_columns.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <variant>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {
namespace {

using Value = std::variant<std::nullopt_t, std::int64_t, std::string>;

// A Value holding nullopt binds SQL NULL, which keeps an absent column apart from an empty string;
// agree is the answer check.agree must give for the row.
struct Case {
    std::optional<std::string> process;
    Value pid;
    Value name;
    Value command_line;
    bool agree;
};

TEST(ProcessColumnsCheck, ColumnsMustHoldWhatTheRecordSays) {
    // The name and command line carry escaped quotes, backslashes and a tab, so the matching
    // columns must hold them decoded, not as the escape sequences.
    const std::string full = R"({"pid":42,"ppid":1,"name":"a\"b\\c","exe":"x","command_line":"run \"it\"\t","cwd":"C:\\"})";
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {std::nullopt, std::int64_t{1}, std::nullopt, std::nullopt, false},
        {std::nullopt, std::nullopt, std::nullopt, "hidden", false},
        {full, std::int64_t{42}, "a\"b\\c", "run \"it\"\t", true},
        {full, std::int64_t{43}, "a\"b\\c", "run \"it\"\t", false},
        {full, "42", "a\"b\\c", "run \"it\"\t", false},
        {full, std::int64_t{42}, "a\"b\\c ", "run \"it\"\t", false},
        {full, std::int64_t{42}, "a\"b\\c", "run", false},
        {full, std::int64_t{42}, "a\"b\\c", std::nullopt, false},
        {R"({"pid":0,"name":""})", std::int64_t{0}, "", std::nullopt, true},
        {R"({"pid":0,"name":""})", std::int64_t{0}, std::nullopt, std::nullopt, false},
        {R"({"pid":0,"name":""})", std::int64_t{0}, "", "", false},
        {R"({"pid":7,"name":"n","command_line":""})", std::int64_t{7}, "n", "", true},
        {R"({"pid":7,"name":"ctl\u0001"})", std::int64_t{7}, "ctl\x01", std::nullopt, true},
        {R"({"pid":7,"name":"n","command_line":"C:\\Tools\\x.exe -f C:\\a"})", std::int64_t{7}, "n",
         "C:\\Tools\\x.exe -f C:\\a", true},
        {R"({"pid":7,"name":"n","command_line":"C:\\Tools\\x.exe -f C:\\a"})", std::int64_t{7}, "n",
         "C:\\Tools\\x.exe -f C:\\b", false},
        // Escapes the writer does not use are read as the reader reads them.
        {R"({"pid":7,"name":"a\u000ab"})", std::int64_t{7}, "a\nb", std::nullopt, true},
        {R"({"pid":7,"name":"a\u000ab"})", std::int64_t{7}, "a\\u000ab", std::nullopt, false},
        {R"({"pid":7,"name":"a\u001Fb"})", std::int64_t{7}, "a\x1f" "b", std::nullopt, true},
        // The record holds invalid UTF-8 repaired; the column holds it raw.
        {"{\"pid\":7,\"name\":\"bad\xef\xbf\xbd\"}", std::int64_t{7}, "bad\xff", std::nullopt, true},
        // Other layouts of the same record are read as the reader reads them.
        {R"({ "name": "n", "pid": 7 })", std::int64_t{7}, "n", std::nullopt, true},
        {R"({"pid":7,"name":"\u006e","command_line":"a\/b"})", std::int64_t{7}, "n", "a/b", true},
        {R"([7,null,"n",null,"c",null,null,null])", std::int64_t{7}, "n", "c", true},
        {R"({"pid":7,"name":"n","unknown":1})", std::int64_t{7}, "n", std::nullopt, true},
        {R"({"pid":07,"name":"n"})", std::int64_t{7}, "n", std::nullopt, false},
        {R"({"pid":4294967296,"name":"n"})", std::int64_t{4294967296}, "n", std::nullopt, false},
        {R"({"pid":7,"name":"n","name":"m"})", std::int64_t{7}, "m", std::nullopt, false},
        {R"({"pid":7,"name":"n","command_line":"\ud800"})", std::int64_t{7}, "n", "\xed\xa0\x80", false},
        {"not json", std::int64_t{7}, "n", std::nullopt, false},
    };
    sql::Db db = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The four numbers are the result columns the check reads: the record at 0, then pid, name and
    // command line at 1, 2 and 3, matching the order of the SELECT below.
    ProcessColumnsCheck check(0, 1, 2, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process.value_or("NULL"));
        // Each value goes through a bound parameter rather than SQL text, so "42" stays text and
        // differs from the integer 42.
        auto st = db.prepare("SELECT ?, ?, ?, ?");
        st.bind(1, c.process);
        int index = 1;
        // index starts at 1, after the record, and is incremented before each bind, so pid, name
        // and command_line go to parameters 2, 3 and 4.
        for (const Value* v : {&c.pid, &c.name, &c.command_line})
            std::visit([&](const auto& x) { st.bind(++index, x); }, *v);
        // The SELECT without FROM yields exactly one row, and step must land on it before agree
        // reads its columns.
        ASSERT_TRUE(st.step());
        EXPECT_EQ(check.agree(st), c.agree);
    }
}

}  // namespace
}  // namespace tw
