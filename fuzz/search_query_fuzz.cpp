// The event search language, end to end: every query text either fails to
// parse with one of the parser's errors, or runs against a real store
// without any SQL error, and every event it finds prints as JSON.
#include <chrono>
#include <string>
#include <vector>

#include "core/event.hpp"
#include "fuzz_support.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/event_store.hpp"
#include "storage/queries/event_query.hpp"
#include "storage/queries/search_query.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/error.hpp"

namespace {

using namespace tw;

std::vector<Event> sample_events() {
    using namespace std::chrono;
    const UtcTime base = sys_days(2026y / 3 / 1) + 9h;
    std::vector<Event> events;
    auto add = [&](Category category, std::string_view action, std::string message) -> Event& {
        events.push_back(Event::make(category, action, std::move(message), base + minutes(events.size())));
        events.back().host = "web01";
        return events.back();
    };
    add(Category::Auth, "auth.failure", "failed password for root from 203.0.113.9")
        .with_user("root")
        .with_src_ip("203.0.113.9")
        .severity = Severity::Medium;
    Event& process = add(Category::Process, "process.start", "process started: powershell.exe");
    process.user = "CORP\\svc_backup";
    process.process = ProcessInfo{4242, 4, "powershell.exe", "C:\\Windows\\System32\\powershell.exe",
                                  "powershell -enc SQBFAFgA 100% _x_ \"quoted\"", "C:\\", "services.exe", "SYSTEM"};
    process.session_id = "ts:2";
    Event& file = add(Category::File, "file.modified", "Modified C:\\inetpub\\wwwroot\\web.config (+1 -1)");
    file.target = "C:\\inetpub\\wwwroot\\web.config";
    file.outcome = Outcome::Success;
    file.set_detail("diff", "--- a\n+++ b\n");
    add(Category::Alert, "alert.brute_force", "brute force: 12 failures from 203.0.113.9").severity =
        Severity::Critical;
    add(Category::Session, "session.start", "session opened for \u00e9l\u00e8ve \u2014 \U0001F600").user =
        "\u00e9l\u00e8ve";
    add(Category::Agent, "agent.start", std::string(2000, 'a') + "%_\\" + std::string(500, 'b'));
    return events;
}

// The store is written once; queries run on a read-only connection, as
// the query commands open it.
EventStore& store() {
    static EventStore store = [] {
        const auto path = fuzz::scratch_dir() / "search" / "brennock.db";
        {
            EventStore writer = open_event_store(path);
            std::vector<Event> events = sample_events();
            sql::Transaction tx(writer.conn);
            EventWriter batch{writer.head, writer.conn};
            for (Event& e : events) insert_event(batch, e);
            tx.commit();
        }
        EventStore reader = open_event_store_read_only(path);
        // Temporary B-trees in memory: a temporary file per query makes
        // fuzzing many times slower and changes no result.
        reader.conn.exec("PRAGMA temp_store=MEMORY");
        return reader;
    }();
    return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SearchQuery query;
    try {
        query = parse_search_query(fuzz::as_text(data, size));
    } catch (const Error&) {
        return 0;  // one of the parser's messages
    }
    query.limit = 20;
    std::vector<Event> events;
    try {
        events = query_events(store().conn, query);
    } catch (...) {
        fuzz::fail("a query the parser accepted failed in the store", error_chain(std::current_exception()));
    }
    for (const Event& e : events) {
        const std::string json = e.to_json();
        fuzz::require(nlohmann::json::accept(json), "a found event printed as invalid JSON", json);
    }
    return 0;
}
