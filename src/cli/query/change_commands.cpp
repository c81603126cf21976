#include "cli/query/change_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "audit/fim/file_check.hpp"
#include "audit/fim/unified_diff.hpp"
#include "cli/query/event_table.hpp"
#include "cli/query/session_view.hpp"
#include "cli/query/time_arg.hpp"
#include "config/config.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_store.hpp"
#include "storage/queries/event_query.hpp"
#include "storage/queries/event_reader.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"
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

namespace {

std::string detail_or(const Event& e, std::string_view key, std::string_view fallback) {
    return std::string(detail_text(e, key).value_or(fallback));
}

// What a file change did to the file's content, ready for the terminal:
// the diff of the stored versions, also for a created (deleted) file
// against nothing; that only hidden values changed when the two stored
// versions are the same; else why there is nothing to compare. The path goes
// into the diff's header already escaped, so a line feed in a file name
// cannot forge a line of the diff.
std::string change_body(const Event& e, const std::optional<std::string>& before,
                        const std::optional<std::string>& after) {
    const std::string path = escape_for_display(e.target.value_or(""));
    const auto without_diff = [&](std::string_view why) {
        return escape_for_display(fmt::format("{}. Hashes: {} -> {}", why, detail_or(e, "sha256_before", "-"),
                                              detail_or(e, "sha256_after", "-"))) +
               "\n";
    };
    if (before && after && *before == *after)
        return without_diff(fmt::format("No visible difference ({})", kHiddenValuesReason));
    if (before && after) return escape_block_for_display(unified_diff(*before, *after, path).text);
    if (after && e.action == "file.created") return escape_block_for_display(unified_diff("", *after, path).text);
    if (before && e.action == "file.deleted") return escape_block_for_display(unified_diff(*before, "", path).text);
    return without_diff(fmt::format("No content stored for this change ({})", detail_or(e, "content", "hash-only file")));
}

}  // namespace

int cmd_diff(const Config& config, const Diff& args, const QueryIo& io) {
    EventStore store = open_configured_event_store(config);
    const std::optional<Event> event = get_event(store.conn, args.id);
    if (!event) throw Error(fmt::format("no event #{}", args.id));
    if (event->category != Category::File)
        throw Error(fmt::format("event #{} is {} \u2014 not a file change", args.id, event->action));
    const std::optional<std::string> before = load_blob_text(store.conn, event->before_sha);
    const std::optional<std::string> after = load_blob_text(store.conn, event->after_sha);

    // A whole stored version goes out exactly as stored, it is the file;
    // on a terminal its control characters are shown escaped, so the
    // file's own bytes cannot move the cursor or hide a line.
    if (args.before || args.after) {
        const bool want_before = args.before;
        const std::optional<std::string>& side = want_before ? before : after;
        if (!side)
            throw Error(fmt::format("the {} version of {} was not stored (secret, binary, too large, or didn't exist)",
                                    want_before ? "before" : "after", event->target.value_or("")));
        io.out << (io.out_is_terminal ? escape_block_for_display(*side) : *side);
        return 0;
    }

    io.out << fmt::format("#{}  {}  {}\n", args.id, format_local_time(event->ts, io.clock),
                          escape_for_display(event->message));
    if (event->user) {
        const std::string session = event->session_id ? " in session " + *event->session_id : "";
        io.out << "by " << escape_for_display(*event->user + session) << '\n';
    }
    io.out << '\n' << change_body(*event, before, after);
    return 0;
}

}  // namespace tw::cli
