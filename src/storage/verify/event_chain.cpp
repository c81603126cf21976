/*
 * Checks the stored events' hash chain row by row. A ChainPart takes the rows of one id range in
 * id order and checks, for each row, its column types, its link to the previous row's stored hash,
 * that ids run on without holes, and its recomputed hash; it keeps at most kShownProblems
 * findings. join_chain then links the parts in order, checks the chain's first row against genesis
 * or the retention anchor, and merges every part's findings into one ChainReport.
 * check_event_chain reads all rows as a single part, and verify_chain runs that inside one read
 * transaction and prints the result.
 */
#include "storage/verify/event_chain.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <ostream>
#include <string>

#include "storage/agent_state.hpp"
#include "storage/chain/hashed_text.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "storage/verify/stored_types.hpp"

namespace tw {

namespace {

// These indices follow the order of kChainColumns and kColumnNames, and kColumns (21) sizes both
// arrays, so a column must be added at the same place in all three.
enum Col : int {
    kId, kTs, kHost, kCategory, kAction, kOutcome, kSeverity, kUser, kSrcIp, kSessionId, kProcess, kTarget,
    kMessage, kDetails, kBeforeSha, kAfterSha, kPrevHash, kHash, kPid, kProcessName, kCommandLine, kColumns
};

// Used to look up each column's stored-type rule and to name the column in a type problem.
constexpr std::array<std::string_view, kColumns> kColumnNames = {
    "id",      "ts",      "host",    "category",   "action",    "outcome",    "severity",
    "user",    "src_ip",  "session_id", "process", "target",    "message",    "details",
    "before_sha", "after_sha", "prev_hash", "hash", "pid",      "process_name", "command_line"};

// A column that may be NULL, read as text (NULL reads as empty).
std::string_view nullable_text(const sql::Statement& row, int col) {
    return row.opt_text_view(col).value_or(std::string_view());
}

// Any value as the text SQLite gives for it (NULL as empty): for the links
// of a row whose values are of types the program never writes.
std::string_view any_text(const sql::Statement& row, int col) {
    // sqlite3_column_text gives any stored type as text and null for NULL; the length is asked for
    // after the text, so it counts the bytes of that converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), col));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), col)))
                : std::string_view();
}

// The type rule of each column (none for the row id).
const std::array<const ColumnTypes*, kColumns>& column_rules() {
    // Built once, on the first call, and then shared by every part, including parts read on other
    // threads; a column with no rule keeps a null entry, and add_row never flags it.
    static const std::array<const ColumnTypes*, kColumns> rules = [] {
        std::array<const ColumnTypes*, kColumns> out{};
        const TableTypes& events = stored_type_rules("events");
        // The loop starts at kTs, so the entry for the id stays null and the id is never
        // type-checked.
        for (int c = kTs; c < kColumns; ++c) out[static_cast<std::size_t>(c)] = events.find(kColumnNames[c]);
        return out;
    }();
    return rules;
}

std::string link_broken(std::int64_t id) {
    return fmt::format("event {}: previous-hash link broken (a row before it was deleted or altered)", id);
}

// Example: previous 4 and id 8 give "events 5..7 are missing".
std::string gap(std::int64_t previous, std::int64_t id) {
    return fmt::format("events {}..{} are missing", previous + 1, id - 1);
}

}  // namespace

const std::string_view kChainColumns =
    "id, ts, host, category, action, outcome, severity, user, src_ip, session_id, process, target, message, "
    "details, before_sha, after_sha, prev_hash, hash, pid, process_name, command_line";

ChainPart::ChainPart() : process_columns_(kProcess, kPid, kProcessName, kCommandLine) {}

void ChainPart::add(bool is_gap, std::string text) {
    // Problems are kept in the order found; once kShownProblems are kept, a further problem that
    // is not a gap is only counted.
    if (kept_.size() < kShownProblems)
        kept_.push_back(Entry{is_gap, std::move(text)});
    else if (!is_gap)
        ++more_problems_;
    // A gap beyond the kept problems comes after at least as many problems
    // as are shown: it is never recorded.
}

void ChainPart::add_row(const sql::Statement& row) {
    const auto& rules = column_rules();
    const std::int64_t id = row.int64(kId);
    // A value of a type the program never writes in its column.
    std::optional<std::string> mistyped;
    // The loop stops at the first mistyped column, so a row reports at most one type problem.
    for (int c = kTs; c < kColumns && !mistyped; ++c) {
        const ColumnTypes* rule = rules[static_cast<std::size_t>(c)];
        const sql::ColumnType type = row.column_type(c);
        if (rule && !rule->allows(type)) mistyped = stored_type_problem(kColumnNames[c], type);
    }
    // text_view is used only when every column has the type its rule allows; otherwise any_text
    // reads the links, so the chain still links through the row and its successor is not also
    // reported as broken.
    const std::string_view prev_hash = mistyped ? any_text(row, kPrevHash) : row.text_view(kPrevHash);
    const std::string_view hash = mistyped ? any_text(row, kHash) : row.text_view(kHash);

    // The first row's link is checked when the parts are joined.
    if (rows_ == 0) {
        // Kept for join_chain, which links this part's first row to the last row of the part
        // before it.
        first_id_ = id;
        first_prev_hash_.assign(prev_hash);
    } else {
        // A row can fire both checks: a deleted row before it breaks the link and leaves a gap.
        if (prev_hash != last_hash_) add(false, link_broken(id));
        // Example: last_id_ 10 and id 13 add the gap "events 11..12 are missing", marked as a gap
        // so that add may drop it.
        if (id != last_id_ + 1) add(true, gap(last_id_, id));
    }

    if (mistyped) {
        add(false, fmt::format("event {}: {} (row was modified)", id, *mistyped));
    } else {
        char severity[24];
        // 24 chars hold any int64 in decimal; severity is hashed as this decimal text.
        const auto end = std::to_chars(std::begin(severity), std::end(severity), row.int64(kSeverity)).ptr;
        const HashedFields fields{row.text_view(kTs),
                                  row.text_view(kHost),
                                  row.text_view(kCategory),
                                  row.text_view(kAction),
                                  row.text_view(kOutcome),
                                  std::string_view(severity, static_cast<std::size_t>(end - severity)),
                                  nullable_text(row, kUser),
                                  nullable_text(row, kSrcIp),
                                  nullable_text(row, kSessionId),
                                  nullable_text(row, kProcess),
                                  nullable_text(row, kTarget),
                                  row.text_view(kMessage),
                                  nullable_text(row, kDetails),
                                  nullable_text(row, kBeforeSha),
                                  nullable_text(row, kAfterSha)};
        // The hash covers the previous hash and the fields; the process columns are not hashed, so
        // they are checked against the hashed process record, and a mismatch in either reports the
        // row as modified. The separator check runs only when the hash matches.
        if (hasher_.hash(prev_hash, fields) != hash || !process_columns_.agree(row))
            add(false, fmt::format("event {}: content does not match its hash (row was modified)", id));
        else if (std::any_of(fields.begin(), fields.end(), holds_field_separator))
            add(false, fmt::format("event {}: a field holds the hash's field separator 0x1F (text may have been moved "
                                   "between fields)",
                                   id));
    }
    ++rows_;
    last_id_ = id;
    // The stored hash, not the recomputed one, is what the next row must link to.
    last_hash_.assign(hash);
}

ChainReport join_chain(std::vector<ChainPart>& parts, const std::optional<std::string>& anchor) {
    ChainReport report;
    Findings& problems = report.problems;
    std::optional<std::pair<std::int64_t, std::string>> previous;  // the last row read: id, hash
    for (ChainPart& part : parts) {
        // Parts without rows are skipped, so an empty range breaks no link.
        if (part.rows_ == 0) continue;
        const std::int64_t id = part.first_id_;
        if (!previous) {
            report.first_id = id;
            // Only the first row of the whole chain is checked here: its previous hash must be
            // GENESIS_HASH or the recorded retention anchor.
            if (part.first_prev_hash_ != GENESIS_HASH && (!anchor || part.first_prev_hash_ != *anchor))
                problems.add(fmt::format("event {}: chain does not start at genesis or the recorded retention anchor "
                                         "(rows before it were removed outside of retention pruning)",
                                         id));
        } else {
            if (part.first_prev_hash_ != previous->second) problems.add(link_broken(id));
            // A gap is added only while fewer than kShownProblems problems have been found, as add
            // would do within one part that read every row.
            if (id != previous->first + 1 && problems.count() < kShownProblems) problems.add(gap(previous->first, id));
        }
        for (ChainPart::Entry& e : part.kept_)
            if (!e.gap || problems.count() < kShownProblems) problems.add(std::move(e.text));
        // Adds the non-gap problems that the part counted beyond the ones it kept.
        problems.count_more(part.more_problems_);
        report.rows_read += part.rows_;
        // The part's last hash and its kept texts are moved out, so the parts can be joined only
        // once.
        previous.emplace(part.last_id_, std::move(part.last_hash_));
    }
    // With no rows, first_id and last_id both stay 0.
    report.last_id = previous ? previous->first : 0;
    return report;
}

std::optional<std::string> chain_anchor(sql::Db& conn) { return get_state(conn, kStateChainAnchor); }

ChainReport check_event_chain(sql::Db& conn) {
    const std::optional<std::string> anchor = chain_anchor(conn);
    // A single part covers every row.
    std::vector<ChainPart> parts(1);
    // ORDER BY id is required, because add_row checks each row against the one before it.
    sql::Statement row = conn.prepare(fmt::format("SELECT {} FROM events ORDER BY id", kChainColumns));
    while (row.step()) parts.front().add_row(row);
    return join_chain(parts, anchor);
}

void print_chain_report(std::ostream& out, const ChainReport& report) {
    // An empty store has no problems, so it counts as intact.
    if (report.rows_read == 0) {
        out << "Event store is empty; nothing to verify.\n";
        return;
    }
    out << fmt::format("Checked {} events (#{} .. #{}).\n", report.rows_read, report.first_id, report.last_id);
    if (report.intact()) {
        out << "\u2713 Hash chain intact: no event has been modified or removed since it was written.\n";
        return;
    }
    out << "\u2717 INTEGRITY FAILURE \u2014 the audit trail has been altered:\n";
    for (const auto& p : report.problems.kept()) out << "  - " << p << '\n';
    // count() includes the problems that were counted but not kept; with kShownProblems shown, a
    // count five higher prints "... and 5 more".
    if (report.problems.count() > kShownProblems)
        out << fmt::format("  ... and {} more\n", report.problems.count() - kShownProblems);
}

bool verify_chain(sql::Db& conn, std::ostream& out) {
    // The anchor and the rows come from one snapshot: a retention pass
    // committing in between would otherwise look like tampering.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);
    const ChainReport report = check_event_chain(conn);
    // The transaction ends before printing; a read error thrown by the check leaves it before
    // anything is printed.
    snapshot.commit();
    print_chain_report(out, report);
    return report.intact();
}

}  // namespace tw
