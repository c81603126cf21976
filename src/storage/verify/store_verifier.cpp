#include "storage/verify/store_verifier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "core/thread.hpp"
#include "platform/path_text.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/verify/event_chain.hpp"
#include "storage/verify/full_text/full_text_check.hpp"
#include "storage/verify/full_text/full_text_settings.hpp"
#include "storage/verify/store_schema.hpp"
#include "storage/verify/store_snapshot.hpp"
#include "storage/verify/stored_types.hpp"
#include "storage/verify/table_indexes.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

// More connections than this gain little: the longest checks are single
// scans.
constexpr std::size_t kMostConnections = 8;

using Piece = std::function<void(sql::Db&)>;

// What one check found: damage (each problem on one line) or an error
// that kept it from finishing.
struct Outcome {
    Findings damage;
    std::exception_ptr error;
};

// Damage that stopped a check is that check's finding; any other failure
// is its error.
void record_failure(Outcome& outcome, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const StoreDamagedError& e) {
        outcome.damage.add(escape_for_display(e.what()));
        return;
    } catch (...) {
    }
    const auto sqlite = sql::find_sqlite_error(failure);
    if (sqlite && sqlite->is_damage())
        outcome.damage.add(damage_text(sqlite->what()));
    else if (!outcome.error)
        outcome.error = std::move(failure);
}

// A piece that records its own failure in `outcome` (the first one).
Piece guarded(Outcome& outcome, std::shared_ptr<std::mutex> lock, Piece piece) {
    return [&outcome, lock, piece = std::move(piece)](sql::Db& conn) {
        try {
            piece(conn);
        } catch (...) {
            const std::lock_guard guard(*lock);
            record_failure(outcome, std::current_exception());
        }
    };
}

// Runs every piece once, each on one of the connections, side by side:
// each connection's thread takes the next piece not yet taken.
void run_pieces(const std::vector<Piece>& pieces, const std::vector<sql::Db*>& connections) {
    std::atomic<std::size_t> next{0};
    const auto work = [&](sql::Db& conn) {
        for (std::size_t i = next++; i < pieces.size(); i = next++) pieces[i](conn);
    };
    std::vector<std::thread> threads;
    threads.reserve(connections.size());
    try {
        for (std::size_t c = 1; c < connections.size(); ++c) threads.emplace_back(work, std::ref(*connections[c]));
    } catch (...) {
        // Fewer threads than connections: the ones started and this one
        // take every piece.
    }
    work(*connections.front());
    for (std::thread& t : threads) t.join();
}

std::size_t connections_to_use(const VerifyOptions& options) {
    if (options.connections > 0) return options.connections;
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMostConnections);
}

void print_damage(std::ostream& out, const Findings& damage) {
    for (const std::string& d : damage.kept()) out << "\u2717 store damaged: " << d << '\n';
    if (damage.count() > kShownProblems) out << fmt::format("  ... and {} more\n", damage.count() - kShownProblems);
}

}  // namespace

bool verify_store(const std::filesystem::path& path, std::ostream& out, const VerifyOptions& options) {
    std::vector<EventStore> stores;
    try {
        stores.push_back(open_existing_event_store_read_only(path));
    } catch (const StoreDamagedError& e) {
        Findings damage;
        damage.add(escape_for_display(e.what()));
        print_damage(out, damage);
        return false;
    }
    const std::size_t count = connections_to_use(options);
    while (stores.size() < count) stores.push_back(open_event_store_read_only(path));
    std::vector<sql::Db*> connections;
    for (EventStore& s : stores) connections.push_back(&s.conn);

    // Every check reads one snapshot: what one connection reads of a table
    // and another of its index are the same store.
    begin_on_one_snapshot(connections);
    sql::Db& first = *connections.front();

    const auto lock = std::make_shared<std::mutex>();
    std::vector<Piece> pieces;
    ChainReport chain_report;
    Outcome chain, file, schema, settings, types, full_text, indexes, contents;
    std::optional<FullTextCheck> full_text_check;
    std::optional<TableIndexesCheck> indexes_check;
    // The checks that are each one scan come first, the longest of them
    // before the others, so that they end about when the pieces do.
    pieces.push_back(guarded(chain, lock, [&](sql::Db& conn) { chain_report = check_event_chain(conn); }));
    pieces.push_back(guarded(file, lock, [&](sql::Db& conn) {
        if (auto found = find_store_damage(conn)) file.damage.add(*found);
    }));
    try {
        full_text_check.emplace(first, count);
        for (Piece& p : full_text_check->pieces()) pieces.push_back(guarded(full_text, lock, std::move(p)));
    } catch (...) {
        record_failure(full_text, std::current_exception());
    }
    try {
        indexes_check.emplace(first, count);
        for (Piece& p : indexes_check->pieces()) pieces.push_back(guarded(indexes, lock, std::move(p)));
    } catch (...) {
        record_failure(indexes, std::current_exception());
    }
    pieces.push_back(guarded(contents, lock, [&](sql::Db& conn) {
        contents.damage.add(check_stored_contents(conn, options.contents));
    }));
    pieces.push_back(guarded(schema, lock, [&](sql::Db& conn) {
        for (std::string& problem : find_schema_damage(conn)) schema.damage.add(std::move(problem));
    }));
    pieces.push_back(guarded(settings, lock, [&](sql::Db& conn) {
        settings.damage.add(find_full_text_settings_damage(conn));
    }));
    std::vector<Findings> type_findings(stored_type_rules().size());
    for (std::size_t t = 0; t < stored_type_rules().size(); ++t) {
        // The events' types are read with the chain.
        if (stored_type_rules()[t].table == "events") continue;
        pieces.push_back(guarded(types, lock, [&, t](sql::Db& conn) {
            type_findings[t] = find_type_damage(conn, stored_type_rules()[t]);
        }));
    }

    run_pieces(pieces, connections);
    end_snapshot(connections);

    for (const Findings& f : type_findings) types.damage.add(f);
    if (full_text_check && !full_text.error && full_text.damage.empty()) {
        try {
            if (auto found = with_context(
                    fmt::format("checking the full-text index of {}", platform::utf8_from_path(path)),
                    [&] { return full_text_check->finish(); }))
                full_text.damage.add(*found);
        } catch (...) {
            record_failure(full_text, std::current_exception());
        }
    }
    if (indexes_check && !indexes.error) indexes.damage.add(indexes_check->finish());

    // The structure check reports its first problem: the file's own, else
    // the indexes' (index pages that cannot be read fail all three).
    Findings damage = file.damage;
    damage.add(schema.damage);
    damage.add(settings.damage);
    damage.add(types.damage);
    if (file.damage.empty()) {
        damage.add(full_text.damage);
        damage.add(indexes.damage);
    }
    damage.add(contents.damage);
    std::exception_ptr side_error;
    for (const Outcome* o : {&file, &schema, &settings, &types, &full_text, &indexes, &contents})
        if (!side_error && o->error) side_error = o->error;

    // Rows that cannot be read because the file is damaged: the damage is
    // the report, named by the checks beside the chain when they found it.
    if (chain.error) std::rethrow_exception(chain.error);
    const bool chain_read = chain.damage.empty();
    if (!chain_read && damage.empty()) damage = chain.damage;
    // A check that could not finish leaves the verdict open, unless
    // something was found already.
    if (side_error && damage.empty() && chain_report.intact()) std::rethrow_exception(side_error);
    if (chain_read) print_chain_report(out, chain_report);
    print_damage(out, damage);
    return chain_read && chain_report.intact() && damage.empty();
}

int run_verify(const Config& config, std::ostream& out, std::ostream& err) {
    try {
        VerifyOptions options;
        options.contents.kept_text_bytes = config.security.fim.max_content_bytes;
        return verify_store(database_path(config), out, options) ? 0 : 1;
    } catch (const std::exception& e) {
        err << "error: " << error_chain(e) << '\n';
        return 2;
    }
}

}  // namespace tw
