/*
 * Runs SQLite's quick_check limited to one problem and turns what it finds, whether a result row
 * or a thrown damage error, into one line of display text; returns nothing when the check reports
 * ok or returns no rows.
 */
#include "storage/verify/file_structure.hpp"

#include "storage/sqlite/sqlite_error.hpp"
#include "util/display_text.hpp"

namespace tw {

std::string damage_text(std::string_view problem) {
    constexpr std::string_view kHeading = "*** in database main ***";
    // The database heading and the newlines and spaces after it are removed; the remaining line
    // breaks become spaces, so the problem stays on one line.
    if (problem.starts_with(kHeading)) problem.remove_prefix(kHeading.size());
    while (!problem.empty() && (problem.front() == '\n' || problem.front() == ' ')) problem.remove_prefix(1);
    std::string text(problem);
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return escape_for_display(text);
}

std::optional<std::string> find_store_damage(sql::Db& conn) {
    try {
        // One problem is all that is reported: the check stops there.
        sql::Statement check = conn.prepare("PRAGMA quick_check(1)");
        if (!check.step()) return std::nullopt;
        const std::string first = check.text(0);
        if (first == "ok") return std::nullopt;
        return damage_text(first);
    } catch (...) {
        // When the check itself fails with a damage error, that error's text is reported as the
        // damage; any other failure is rethrown.
        const auto sqlite = sql::find_sqlite_error(std::current_exception());
        if (sqlite && sqlite->is_damage()) return damage_text(sqlite->what());
        throw;
    }
}

}  // namespace tw
