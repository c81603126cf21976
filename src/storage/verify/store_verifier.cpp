#include "storage/verify/store_verifier.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "core/thread.hpp"
#include "platform/path_text.hpp"
#include "storage/event_store.hpp"
#include "storage/verify/event_chain.hpp"
#include "storage/verify/store_checks.hpp"
#include "storage/verify/store_snapshot.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

// More connections than this gain little: the longest checks are single
// scans.
constexpr std::size_t kMostConnections = 8;

// Connection settings (a negative cache size is in KiB).
constexpr std::string_view kScanSettings = "PRAGMA cache_size=-512";

// Runs every piece once, each on one of the connections, side by side:
// each connection's thread takes the next piece not yet taken.
void run_pieces(const std::vector<StoreChecks::Piece>& pieces, const std::vector<sql::Db*>& connections) {
    std::atomic<std::size_t> next{0};
    const auto work = [&](sql::Db& conn) {
        for (std::size_t i = next++; i < pieces.size(); i = next++) pieces[i](conn);
    };
    std::vector<NamedThread> threads;
    threads.reserve(connections.size());
    try {
        for (std::size_t c = 1; c < connections.size(); ++c)
            threads.push_back(NamedThread::spawn(fmt::format("verify-{}", c), [&, c] { work(*connections[c]); }));
    } catch (...) {
        // Fewer threads than connections: the ones started and this one
        // take every piece.
    }
    work(*connections.front());
    for (NamedThread& t : threads) t.join();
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
    try {
        while (stores.size() < count) stores.push_back(open_event_store_read_only(path));
    } catch (...) {
        // The checks run on the connections there are.
    }
    std::vector<sql::Db*> connections;
    for (EventStore& s : stores) {
        // Each check reads its pages once: a small page cache serves it as
        // well as a large one, and the connections' caches add up.
        s.conn.exec(kScanSettings);
        connections.push_back(&s.conn);
    }

    // Every check reads one snapshot: what one connection reads of a table
    // and another of its index are the same store. Where the connections
    // cannot be brought to one, every check reads through the first.
    if (!begin_on_one_snapshot(connections)) {
        connections.resize(1);
        connections.front()->exec("BEGIN DEFERRED");
    }
    StoreCheckOptions check_options;
    check_options.contents = options.contents;
    check_options.parts = count;
    std::optional<StoreChecks> checks;
    try {
        checks.emplace(*connections.front(), check_options);
        run_pieces(checks->pieces(), connections);
    } catch (...) {
        end_snapshot(connections);
        throw;
    }
    end_snapshot(connections);
    StoreChecks::Verdict v = checks->verdict();

    // Rows that cannot be read because the file is damaged: the damage is
    // the report, named by the checks beside the chain when they found it.
    // Rows that cannot be read otherwise leave the verdict open, unless
    // damage was found (a schema that is not the program's).
    if (v.chain_error && v.damage.empty()) std::rethrow_exception(v.chain_error);
    Findings damage = v.damage;
    if (!v.chain && damage.empty()) damage = v.chain_damage;
    // A check that could not finish leaves the verdict open, unless
    // something was found already.
    const bool intact = v.chain && v.chain->intact();
    if (v.error && damage.empty() && (!v.chain || intact))
        with_context(fmt::format("checking {}", platform::utf8_from_path(path)), [&] { std::rethrow_exception(v.error); });
    if (v.chain) print_chain_report(out, *v.chain);
    print_damage(out, damage);
    return intact && damage.empty();
}

int run_verify(const Config& config, std::ostream& out, std::ostream& err) {
    // SQLite counts every allocation under one lock of the whole process
    // unless told otherwise before it starts, and the readers side by
    // side would wait on one another there; nothing in this program reads
    // those counts. (Once SQLite has started this changes nothing.)
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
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
