/*
 * Reads the full-text index's key and value settings rows and compares them with a reference list.
 * By default the reference is the rows found in a freshly made schema, built once and then cached.
 * Each stored row must match a reference row of its own. Extra rows and reference rows left
 * unmatched become findings.
 */
#include "storage/verify/full_text/full_text_settings.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "storage/verify/store_schema.hpp"

namespace tw {

namespace {

constexpr std::string_view kSettingsSql = "SELECT k, v FROM events_fts_config ORDER BY k";

}  // namespace

std::vector<FullTextSetting> read_full_text_settings(sql::Db& conn) {
    std::vector<FullTextSetting> rows;
    for (sql::Statement st = conn.prepare(kSettingsSql); st.step();)
        rows.push_back(FullTextSetting{StoredValue::of(st.handle(), 0), StoredValue::of(st.handle(), 1)});
    return rows;
}

const std::vector<FullTextSetting>& full_text_settings_this_program_writes() {
    // Built on the first call from a new schema and kept; later calls return the same vector.
    static const std::vector<FullTextSetting> rows = [] {
        sql::Db db = made_schema();
        return read_full_text_settings(db);
    }();
    return rows;
}

Findings find_full_text_settings_damage(sql::Db& conn, const std::vector<FullTextSetting>* expected) {
    const std::vector<FullTextSetting>& written = expected ? *expected : full_text_settings_this_program_writes();
    std::vector<bool> found(written.size(), false);
    Findings problems;
    // Rows are compared whole (key and value, each with its type); the
    // table holds few, but any number is read one at a time.
    sql::Statement st = conn.prepare(kSettingsSql);
    FullTextSetting row;
    while (st.step()) {
        row.key.read(st.handle(), 0);
        row.value.read(st.handle(), 1);
        const auto at = std::find(written.begin(), written.end(), row);
        // A row equal to a reference row that was already matched counts as extra. For example,
        // with one expected version row and two identical stored copies, the first marks it found
        // and the second is reported.
        if (at != written.end() && !found[static_cast<std::size_t>(at - written.begin())]) {
            found[static_cast<std::size_t>(at - written.begin())] = true;
            continue;
        }
        problems.add(fmt::format("the full-text index's settings hold a row this program does not write (key {}, "
                                 "value {})",
                                 shown_value(row.key), shown_value(row.value)));
    }
    // Reference rows never matched are reported as missing, so a stored list equal to the
    // reference gives no findings.
    for (std::size_t i = 0; i < written.size(); ++i)
        if (!found[i])
            problems.add(fmt::format("the full-text index's settings lack the row of key {}",
                                     shown_value(written[i].key)));
    return problems;
}

}  // namespace tw
