#include "storage/chain/chain_verifier.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/thread.hpp"
#include "platform/path_text.hpp"
#include "storage/agent_state.hpp"
#include "storage/chain/content_check.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/chain/full_text_check.hpp"
#include "storage/chain/hashed_text.hpp"
#include "storage/chain/process_columns.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

// At most this many problems are printed, and gaps are only recorded while
// fewer have been found.
constexpr std::size_t kProblemLimit = 50;

constexpr std::string_view kVerifySql =
    "SELECT id, ts, host, category, action, outcome, severity, user, src_ip, session_id, process, target, message, "
    "details, before_sha, after_sha, prev_hash, hash, pid, process_name, command_line FROM events ORDER BY id";

enum Col : int {
    kId, kTs, kHost, kCategory, kAction, kOutcome, kSeverity, kUser, kSrcIp, kSessionId, kProcess, kTarget,
    kMessage, kDetails, kBeforeSha, kAfterSha, kPrevHash, kHash, kPid, kProcessName, kCommandLine,
};

// The problems in the order found; only the printed ones are kept.
class Problems {
public:
    void add(std::string text) {
        if (kept_.size() < kProblemLimit) kept_.push_back(std::move(text));
        ++count_;
    }
    std::size_t count() const { return count_; }
    const std::vector<std::string>& kept() const { return kept_; }

private:
    std::vector<std::string> kept_;
    std::size_t count_ = 0;
};

// A column that may be NULL, read as text (NULL reads as empty).
std::string_view nullable_text(const sql::Statement& row, int col) {
    return row.opt_text_view(col).value_or(std::string_view());
}

struct Previous {
    std::int64_t id;
    std::string hash;
};

void print_report(std::ostream& out, std::uint64_t rows_read, std::int64_t first_id, std::int64_t last_id,
                  const Problems& problems) {
    if (rows_read == 0) {
        out << "Event store is empty; nothing to verify.\n";
        return;
    }
    out << fmt::format("Checked {} events (#{} .. #{}).\n", rows_read, first_id, last_id);
    if (problems.count() == 0) {
        out << "\u2713 Hash chain intact: no event has been modified or removed since it was written.\n";
        return;
    }
    out << "\u2717 INTEGRITY FAILURE \u2014 the audit trail has been altered:\n";
    for (const auto& p : problems.kept()) out << "  - " << p << '\n';
    if (problems.count() > kProblemLimit) out << fmt::format("  ... and {} more\n", problems.count() - kProblemLimit);
}

// Damage of the database file, as SQLite reports it when a read meets it.

// A problem as SQLite words it, on one line: the check's heading for the
// main database ("*** in database main ***") is left out.
std::string damage_text(std::string_view problem) {
    constexpr std::string_view kHeading = "*** in database main ***";
    if (problem.starts_with(kHeading)) problem.remove_prefix(kHeading.size());
    while (!problem.empty() && (problem.front() == '\n' || problem.front() == ' ')) problem.remove_prefix(1);
    std::string text(problem);
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return escape_for_display(text);
}

}  // namespace

bool verify_chain(sql::Db& conn, std::ostream& out) {
    // One pass over the whole file: read through the page cache it takes
    // well under half the time of faulting a new memory map in page by page
    // (a command opens a new connection, so its map always starts empty).
    conn.exec("PRAGMA mmap_size=0");
    // The anchor and the rows come from one snapshot: a retention pass
    // committing in between would otherwise look like tampering.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);
    const std::optional<std::string> anchor = get_state(conn, kStateChainAnchor);

    Problems problems;
    std::uint64_t rows_read = 0;
    std::int64_t first_id = 0;
    std::optional<Previous> previous;
    sql::Statement row = conn.prepare(kVerifySql);
    ProcessColumnsCheck process_columns(kProcess, kPid, kProcessName, kCommandLine);
    ChainHasher hasher;
    while (row.step()) {
        const std::int64_t id = row.int64(kId);
        const std::string_view prev_hash = row.text_view(kPrevHash);
        const std::string_view hash = row.text_view(kHash);

        if (!previous) {
            if (prev_hash != GENESIS_HASH && (!anchor || prev_hash != *anchor))
                problems.add(fmt::format("event {}: chain does not start at genesis or the recorded retention anchor "
                                         "(rows before it were removed outside of retention pruning)",
                                         id));
        } else {
            if (prev_hash != previous->hash)
                problems.add(
                    fmt::format("event {}: previous-hash link broken (a row before it was deleted or altered)", id));
            if (id != previous->id + 1 && problems.count() < kProblemLimit)
                problems.add(fmt::format("events {}..{} are missing", previous->id + 1, id - 1));
        }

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
                "event {}: a field holds the hash's field separator 0x1F (text may have been moved between fields)",
                id));

        if (rows_read++ == 0) first_id = id;
        if (previous) {
            previous->id = id;
            previous->hash.assign(hash);
        } else {
            previous = Previous{id, std::string(hash)};
        }
    }
    snapshot.commit();

    print_report(out, rows_read, first_id, previous ? previous->id : 0, problems);
    return problems.count() == 0;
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
        const auto sqlite = sql::find_sqlite_error(std::current_exception());
        if (sqlite && sqlite->is_damage()) return damage_text(sqlite->what());
        throw;
    }
}

namespace {

// What one check beside the chain found: damage (each problem on one line)
// or an error that kept it from finishing.
struct CheckResult {
    std::vector<std::string> damage;
    std::exception_ptr error;
};

// Damage that stopped a check is that check's finding; any other failure
// is its error.
void record_failure(CheckResult& result, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const StoreDamagedError& e) {
        result.damage.push_back(escape_for_display(e.what()));
        return;
    } catch (...) {
    }
    const auto sqlite = sql::find_sqlite_error(failure);
    if (sqlite && sqlite->is_damage())
        result.damage.push_back(damage_text(sqlite->what()));
    else
        result.error = std::move(failure);
}

// A check of the file that runs on a thread and a connection of its own
// beside the chain check, which reads only the events.
class SideCheck {
public:
    SideCheck(std::string name, std::function<std::vector<std::string>()> body)
        : result_(std::make_shared<CheckResult>()) {
        thread_ = NamedThread::spawn(std::move(name), [result = result_, body = std::move(body)] {
            try {
                result->damage = body();
            } catch (...) {
                record_failure(*result, std::current_exception());
            }
        });
    }

    const CheckResult& finish() {
        thread_.join();
        return *result_;
    }

private:
    std::shared_ptr<CheckResult> result_;
    NamedThread thread_;
};

std::vector<std::string> as_list(std::optional<std::string> problem) {
    if (!problem) return {};
    return {std::move(*problem)};
}

void print_damage(std::ostream& out, const std::vector<std::string>& damage) {
    for (std::size_t i = 0; i < damage.size() && i < kProblemLimit; ++i)
        out << "\u2717 store damaged: " << damage[i] << '\n';
    if (damage.size() > kProblemLimit) out << fmt::format("  ... and {} more\n", damage.size() - kProblemLimit);
}

}  // namespace

bool verify_store(const std::filesystem::path& path, std::ostream& out) {
    std::optional<EventStore> store;
    try {
        store = open_existing_event_store_read_only(path);
    } catch (const StoreDamagedError& e) {
        print_damage(out, {escape_for_display(e.what())});
        return false;
    }

    // Beside the chain: the file's structure, the full-text index and the
    // stored contents, each reading a part of the file the chain does not.
    SideCheck structure("verify-file", [path] {
        EventStore own = open_event_store_read_only(path);
        return as_list(find_store_damage(own.conn));
    });
    SideCheck full_text("verify-index", [path] {
        EventStore own = open_event_store_read_only(path);
        return with_context(fmt::format("checking the full-text index of {}", platform::utf8_from_path(path)),
                            [&] { return as_list(find_full_text_damage(own.conn)); });
    });
    SideCheck contents("verify-content", [path] {
        EventStore own = open_event_store_read_only(path);
        return find_content_damage(own.conn);
    });

    std::ostringstream chain_report;
    bool intact = false;
    CheckResult chain;
    try {
        intact = verify_chain(store->conn, chain_report);
    } catch (...) {
        record_failure(chain, std::current_exception());
    }

    const CheckResult& file = structure.finish();
    const CheckResult& index = full_text.finish();
    const CheckResult& stored = contents.finish();
    // The structure check reports its first problem: the file's own, else
    // the full-text index's (index pages that cannot be read fail both).
    std::vector<std::string> damage = file.damage.empty() ? index.damage : file.damage;
    damage.insert(damage.end(), stored.damage.begin(), stored.damage.end());
    const std::exception_ptr side_error = file.error ? file.error : index.error ? index.error : stored.error;
    // Rows that cannot be read because the file is damaged: the damage is
    // the report, named by the checks beside the chain when they found it.
    if (chain.error) std::rethrow_exception(chain.error);
    const bool chain_read = chain.damage.empty();
    if (!chain_read && damage.empty()) damage = chain.damage;
    // A check that could not finish leaves the verdict open, unless
    // something was found already.
    if (side_error && damage.empty() && intact) std::rethrow_exception(side_error);
    if (chain_read) out << chain_report.str();
    print_damage(out, damage);
    return chain_read && intact && damage.empty();
}

int run_verify(const Config& config, std::ostream& out, std::ostream& err) {
    try {
        return verify_store(database_path(config), out) ? 0 : 1;
    } catch (const std::exception& e) {
        err << "error: " << error_chain(e) << '\n';
        return 2;
    }
}

}  // namespace tw
