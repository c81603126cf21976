/*
 * Implements search and alerts on top of the event store. Each opens the configured store and
 * fills a SearchQuery from the arguments: time bounds parsed against io.clock, and a limit. Each
 * then hands the query to print_oldest_first, which fetches newest first and reverses, so the
 * limit drops the oldest matches. alerts given an ID instead shows that one event through
 * show_event.
 */
#include "cli/query/search_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cli/query/alert_card.hpp"
#include "cli/query/event_table.hpp"
#include "cli/query/time_arg.hpp"
#include "config/config.hpp"
#include "storage/event_store.hpp"
#include "storage/queries/event_query.hpp"
#include "storage/queries/event_reader.hpp"
#include "util/error.hpp"

namespace tw::cli {

namespace {

// Joins the words with single spaces; no words give an empty string.
std::string join_words(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += ' ';
        text += words[i];
    }
    return text;
}

// Runs the query (newest first, so the limit keeps the most recent) and
// prints the result oldest first.
std::size_t print_oldest_first(EventStore& store, const SearchQuery& query, bool json, const QueryIo& io) {
    std::vector<Event> events = query_events(store.conn, query);
    std::reverse(events.begin(), events.end());
    print_event_table(events, json, io.out, io.clock);
    return events.size();
}

int show_event(const Config& config, EventStore& store, std::int64_t id, bool json, const QueryIo& io) {
    const std::optional<Event> event = get_event(store.conn, id);
    // A missing ID is thrown as an Error, not printed as an empty result.
    if (!event) throw Error(fmt::format("no event or alert with ID #{}", id));
    if (json)
        io.out << pretty_event_json(*event) << '\n';
    else
        io.out << alert_card(*event, id, config.server.name, io.clock);
    return 0;
}

}  // namespace

int cmd_search(const Config& config, const Search& args, const QueryIo& io) {
    EventStore store = open_configured_event_store(config);
    SearchQuery query = parse_search_query(join_words(args.query));
    query.since = parse_time_arg(args.since, io.clock);
    if (args.until) query.until = parse_time_arg(*args.until, io.clock);
    query.limit = args.limit;

    const std::size_t shown = print_oldest_first(store, query, args.json, io);
    // Hitting exactly the limit may mean nothing was dropped, yet the hint is still shown; it
    // appears only in table mode.
    if (!args.json && shown == args.limit)
        io.err << fmt::format("(showing the most recent {}; use --limit or narrow the query/--since)\n", args.limit);
    return 0;
}

int cmd_alerts(const Config& config, const Alerts& args, const QueryIo& io) {
    EventStore store = open_configured_event_store(config);
    // With an ID, --since, --min and --limit play no part.
    if (args.id) return show_event(config, store, *args.id, args.json, io);

    SearchQuery query = parse_search_query("category=alert");
    query.since = parse_time_arg(args.since, io.clock);
    const std::optional<Severity> min = parse_severity(args.min);
    // An unrecognised --min name is rejected rather than treated as no minimum.
    if (!min) throw Error(fmt::format("unknown severity '{}'", args.min));
    query.min_severity = min;
    query.limit = args.limit;
    // Unlike search, this path prints no hint when the limit is reached.
    print_oldest_first(store, query, args.json, io);
    return 0;
}

}  // namespace tw::cli
