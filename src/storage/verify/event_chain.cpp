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
#include "storage/chain/event_writer.hpp"
#include "storage/chain/hashed_text.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "storage/verify/process_columns.hpp"
#include "storage/verify/stored_types.hpp"

namespace tw {

namespace {

// Every column of the table, the row id first.
constexpr std::string_view kVerifySql =
    "SELECT id, ts, host, category, action, outcome, severity, user, src_ip, session_id, process, target, message, "
    "details, before_sha, after_sha, prev_hash, hash, pid, process_name, command_line FROM events ORDER BY id";

enum Col : int {
    kId, kTs, kHost, kCategory, kAction, kOutcome, kSeverity, kUser, kSrcIp, kSessionId, kProcess, kTarget,
    kMessage, kDetails, kBeforeSha, kAfterSha, kPrevHash, kHash, kPid, kProcessName, kCommandLine, kColumns
};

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
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), col));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), col)))
                : std::string_view();
}

// The type rule of each column (none for the row id).
std::array<const ColumnTypes*, kColumns> column_rules() {
    std::array<const ColumnTypes*, kColumns> rules{};
    const TableTypes& events = stored_type_rules("events");
    for (int c = kTs; c < kColumns; ++c) rules[static_cast<std::size_t>(c)] = events.find(kColumnNames[c]);
    return rules;
}

struct Previous {
    std::int64_t id;
    std::string hash;
};

}  // namespace

ChainReport check_event_chain(sql::Db& conn) {
    static const std::array<const ColumnTypes*, kColumns> rules = column_rules();
    const std::optional<std::string> anchor = get_state(conn, kStateChainAnchor);

    ChainReport report;
    Findings& problems = report.problems;
    std::optional<Previous> previous;
    sql::Statement row = conn.prepare(kVerifySql);
    ProcessColumnsCheck process_columns(kProcess, kPid, kProcessName, kCommandLine);
    ChainHasher hasher;
    while (row.step()) {
        const std::int64_t id = row.int64(kId);
        // A value of a type the program never writes in its column.
        std::optional<std::string> mistyped;
        for (int c = kTs; c < kColumns && !mistyped; ++c) {
            const ColumnTypes* rule = rules[static_cast<std::size_t>(c)];
            const sql::ColumnType type = row.column_type(c);
            if (rule && !rule->allows(type)) mistyped = stored_type_problem(kColumnNames[c], type);
        }
        const std::string_view prev_hash = mistyped ? any_text(row, kPrevHash) : row.text_view(kPrevHash);
        const std::string_view hash = mistyped ? any_text(row, kHash) : row.text_view(kHash);

        if (!previous) {
            if (prev_hash != GENESIS_HASH && (!anchor || prev_hash != *anchor))
                problems.add(fmt::format("event {}: chain does not start at genesis or the recorded retention anchor "
                                         "(rows before it were removed outside of retention pruning)",
                                         id));
        } else {
            if (prev_hash != previous->hash)
                problems.add(
                    fmt::format("event {}: previous-hash link broken (a row before it was deleted or altered)", id));
            if (id != previous->id + 1 && problems.count() < kShownProblems)
                problems.add(fmt::format("events {}..{} are missing", previous->id + 1, id - 1));
        }

        if (mistyped) {
            problems.add(fmt::format("event {}: {} (row was modified)", id, *mistyped));
        } else {
            char severity[24];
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
            if (hasher.hash(prev_hash, fields) != hash || !process_columns.agree(row))
                problems.add(fmt::format("event {}: content does not match its hash (row was modified)", id));
            else if (std::any_of(fields.begin(), fields.end(), holds_field_separator))
                problems.add(fmt::format(
                    "event {}: a field holds the hash's field separator 0x1F (text may have been moved between "
                    "fields)",
                    id));
        }

        if (report.rows_read++ == 0) report.first_id = id;
        if (previous) {
            previous->id = id;
            previous->hash.assign(hash);
        } else {
            previous = Previous{id, std::string(hash)};
        }
    }
    report.last_id = previous ? previous->id : 0;
    return report;
}

void print_chain_report(std::ostream& out, const ChainReport& report) {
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
    if (report.problems.count() > kShownProblems)
        out << fmt::format("  ... and {} more\n", report.problems.count() - kShownProblems);
}

bool verify_chain(sql::Db& conn, std::ostream& out) {
    // The anchor and the rows come from one snapshot: a retention pass
    // committing in between would otherwise look like tampering.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);
    const ChainReport report = check_event_chain(conn);
    snapshot.commit();
    print_chain_report(out, report);
    return report.intact();
}

}  // namespace tw
