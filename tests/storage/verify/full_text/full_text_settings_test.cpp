// The full-text index's settings must hold exactly the rows this program
// writes (its format version), each of the type it writes: the full-text
// module reads every row each time it opens the index, and one more row
// read as the version (a key stored as bytes, a key with more after a NUL)
// makes every search and every insert fail.
#include "storage/verify/full_text/full_text_settings.hpp"

#include <gtest/gtest.h>

#include "storage/verify/verify_fixture.hpp"

namespace tw {
namespace {

using namespace verify_fixture;

const std::string kSettingsDamage = "\u2717 store damaged: the full-text index's settings ";

TEST_F(VerifyTest, TheFullTextSettingsHoldExactlyTheRowsThisProgramWrites) {
    append(3);
    ASSERT_EQ(verify().code, 0);
    struct Case {
        std::string name;
        std::string edit;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"a second version row keyed by bytes",
         "INSERT INTO events_fts_config(k, v) VALUES (CAST('version' AS BLOB), 5)",
         "hold a row this program does not write (key x'76657273696f6e', value 5)"},
        {"a second version row keyed by text with more after a NUL",
         "INSERT INTO events_fts_config(k, v) VALUES ('version' || char(0) || 'x', 5)",
         "hold a row this program does not write (key 'version\\u{0}x', value 5)"},
        {"a setting the module knows, which this program never sets",
         "INSERT INTO events_fts_config(k, v) VALUES ('pgsz', 64)",
         "hold a row this program does not write (key 'pgsz', value 64)"},
        {"a key the module does not know", "INSERT INTO events_fts_config(k, v) VALUES ('colour', 'red')",
         "hold a row this program does not write (key 'colour', value 'red')"},
        {"the version as text", "UPDATE events_fts_config SET v = '4' WHERE k = 'version'",
         "hold a row this program does not write (key 'version', value '4')"},
        {"another format version", "UPDATE events_fts_config SET v = 5 WHERE k = 'version'",
         "hold a row this program does not write (key 'version', value 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = verify_edited(c.edit);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.starts_with(checked(3, 1, 3) + kIntact + kSettingsDamage + c.problem + "\n")) << r.out;
    }

    // Without its version row the module cannot read the index either.
    const Result r = verify_edited("DELETE FROM events_fts_config WHERE k = 'version'");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.starts_with(checked(3, 1, 3) + kIntact + kSettingsDamage + "lack the row of key 'version'\n"))
        << r.out;
}

}  // namespace
}  // namespace tw
