#include "cli/query/change_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cli/query/event_table.hpp"
#include "cli/query/session_view.hpp"
#include "cli/query/time_arg.hpp"
#include "config/config.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_query.hpp"
#include "storage/event_reader.hpp"
#include "storage/event_store.hpp"
#include "util/error.hpp"
#include "util/display_text.hpp"
#include "util/text.hpp"

namespace tw::cli {

namespace {

// The file changes, with the path as a target pattern: a text holding a
// star is the whole pattern, any other text matches as a substring. The
// query is built field by field, so nothing in the path can add filters.
SearchQuery file_change_query(const std::optional<std::string>& path) {
    SearchQuery query;
    query.filters.push_back(FieldFilter{"file", false, FilterField::Category});
    if (path) {
        std::string pattern = path->find('*') != std::string::npos ? *path : "*" + *path + "*";
        query.filters.push_back(FieldFilter{std::move(pattern), false, FilterField::Target});
    }
    return query;
}

// Who made the change: the user (with the attribution's confidence when
// one was worked out), else why nobody could be named.
std::string changed_by(const Event& e) {
    const bool attributed = detail_value(e, "attribution") != nullptr;
    if (e.user && attributed)
        return fmt::format("{} ({} confidence)", *e.user, attribution_text(e, "confidence").value_or("?"));
    if (e.user) return *e.user;
    if (attributed) return fmt::format("unattributed \u2014 {}", attribution_text(e, "reason").value_or(""));
    return "unattributed";
}

}  // namespace

std::optional<std::string> load_blob_text(sql::Db& conn, const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    std::optional<std::string> bytes = load_blob(conn, *key);
    if (!bytes) return std::nullopt;
    return to_valid_utf8(*bytes);
}

int cmd_changes(const Config& config, const Changes& args, const QueryIo& io) {
    EventStore store = open_configured_event_store(config);
    SearchQuery query = file_change_query(args.path);
    query.since = parse_time_arg(args.since, io.clock);
    query.limit = args.limit;
    std::vector<Event> events = query_events(store.conn, query);
    std::reverse(events.begin(), events.end());

    if (args.json) {
        print_event_table(events, true, io.out, io.clock);
        return 0;
    }
    if (events.empty()) {
        io.out << "No file changes in that window.\n";
        return 0;
    }
    for (const Event& e : events) {
        io.out << fmt::format("#{:<7} {}  {}\n", e.id.value_or(0), format_local_time(e.ts, io.clock),
                              escape_for_display(e.message));
        const std::string session = e.session_id ? fmt::format("  [session {}]", *e.session_id) : "";
        io.out << "          by " << escape_for_display(changed_by(e) + session) << '\n';
    }
    io.out << "\nSee a change in full: tarnwick diff <#id>   (--before / --after for the whole file)\n";
    return 0;
}

}  // namespace tw::cli
