/*
 * Loads the stored security events around an incident in one read transaction and turns them into
 * the report's related activity. It also writes recommendation texts about changes before the
 * onset. `apply_related_changes` calls `load_change_history` and rebuilds `related_activity`, then
 * `change_texts` reads that rebuilt list and the history's separately counted facts. The texts are
 * placed at the front of the recommended investigation, ahead of the item that
 * `assemble_incident_report` writes.
 */
#include "incident/related_changes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "storage/queries/event_reader.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/duration.hpp"
#include "util/duration_text.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

constexpr std::string_view kLogTarget = "tarnwick::incident::related";
// Byte limits for a related-activity summary (300) and for the copy of it quoted inside a
// recommendation text (200).
constexpr std::size_t kSummaryLimit = 300;
constexpr std::size_t kTextSummaryLimit = 200;
// At most this many texts about changes that mention the probable cause.
constexpr std::size_t kCauseTextsAtMost = 3;

// The window bounds are bound as parameters; both ends are inclusive.
constexpr std::string_view kRelatedFilter =
    "ts >= ? AND ts <= ? AND (category IN ('file','service','package','account','alert') "
    "OR action IN ('session.start','privilege.sudo','privilege.su'))";
// Case-sensitive prefixes, like the texts' own test of the action.
constexpr std::string_view kChangeFilter =
    "(action GLOB 'file.*' OR action GLOB 'package.*' OR action GLOB 'service.*')";

bool is_change_action(std::string_view action) {
    return action.starts_with("file.") || action.starts_with("package.") ||
           action.starts_with("service.");
}

bool before_onset(std::int64_t offset_seconds) {
    return offset_seconds <= 0;
}

// The key the probable cause is looked for by: lower case, without
// trailing ".exe"; nothing for short keys and the "Unknown" verdicts.
std::optional<std::string> cause_key(std::string_view cause) {
    std::string lowered = ascii_lower(cause);
    // For example, "Unknown (no process stood out)" gives no key, so no text names it as a cause.
    if (lowered.size() >= 7 && lowered.starts_with("unknown")) return std::nullopt;
    std::string key = lowered;
    while (key.ends_with(".exe")) key.resize(key.size() - 4);
    if (key.size() < 3) return std::nullopt;
    return key;
}

}  // namespace

ChangeHistory load_change_history(sql::Db& conn, UtcTime start, UtcTime end) {
    const std::string from =
        storage_timestamp(start - std::chrono::seconds(kRelatedLookBackSeconds));
    const std::string to = storage_timestamp(end);
    // "Before the onset" is a whole-second offset of 0 or less: stored
    // times (whole microseconds) earlier than one second after the onset.
    const std::string onset_to =
        storage_timestamp(std::min(end, start + std::chrono::seconds(1) - Nanos(1)));

    ChangeHistory h;
    // All three queries run inside one read transaction, so the list, the latest change and the
    // count come from the same database state.
    sql::Transaction read(conn, sql::Transaction::Kind::Deferred);
    {
        auto st = conn.prepare(fmt::format("SELECT {} FROM events WHERE {} ORDER BY ts ASC LIMIT ?",
                                           kEventColumns, kRelatedFilter));
        // Oldest first with the 60-row limit: in a busy window the rows nearest the end are cut,
        // which is why the latest change and the count are queried on their own below.
        st.bind_all(from, to, kRelatedRowLimit);
        while (st.step()) h.events.push_back(event_from_row(st));
    }
    {
        auto st = conn.prepare(
            fmt::format("SELECT {} FROM events WHERE {} AND {} ORDER BY ts DESC, id DESC LIMIT 1",
                        kEventColumns, kRelatedFilter, kChangeFilter));
        st.bind_all(from, onset_to);
        if (st.step()) h.latest_change_before_onset = event_from_row(st);
    }
    {
        auto st = conn.prepare(fmt::format("SELECT COUNT(*) FROM events WHERE {} AND {}",
                                           kRelatedFilter, kChangeFilter));
        st.bind_all(from, onset_to);
        if (st.step())
            h.changes_before_onset =
                static_cast<std::uint64_t>(std::max<std::int64_t>(st.int64(0), 0));
    }
    read.commit();
    return h;
}

std::string related_summary(const Event& e) {
    std::string summary = e.message;
    const bool change = e.category == Category::File || e.category == Category::Service ||
                        e.category == Category::Package;
    if (change && e.user) summary += fmt::format(" by {}", *e.user);
    return cut_with_marker(summary, kSummaryLimit);
}

// The offset is negative for events before the onset and 0 in its first second.
RelatedActivity related_activity_of(const Event& e, UtcTime start) {
    RelatedActivity a;
    a.ts = e.ts;
    a.event_id = e.id;
    a.action = e.action;
    a.user = e.user;
    a.session_id = e.session_id;
    a.summary = related_summary(e);
    a.offset_seconds = whole_seconds(e.ts - start);
    return a;
}

// The pointers refer into `activity` and are valid only while that vector is unchanged.
std::vector<const RelatedActivity*> next_change_before_onset(
    const std::vector<RelatedActivity>& activity, std::string_view key) {
    std::vector<const RelatedActivity*> out;
    for (const RelatedActivity& a : activity)
        if (before_onset(a.offset_seconds) && is_change_action(a.action) &&
            ascii_lower(a.summary).find(key) != std::string::npos)
            out.push_back(&a);
    return out;
}

std::vector<std::string> change_texts(const IncidentReport& report, const ChangeHistory& history) {
    std::vector<std::string> texts;
    const std::string& cause = report.root_cause.probable_cause;
    if (auto key = cause_key(cause)) {
        auto matches = next_change_before_onset(report.related_activity, *key);
        // Sorts from the offset nearest the onset backwards, so a change 5 seconds before comes
        // ahead of one 600 seconds before; equal offsets keep list order.
        std::stable_sort(matches.begin(), matches.end(),
                         [](const RelatedActivity* a, const RelatedActivity* b) {
                             return a->offset_seconds > b->offset_seconds;
                         });
        for (std::size_t i = 0; i < matches.size() && i < kCauseTextsAtMost; ++i)
            texts.push_back(fmt::format("Change involving {} {} before onset: {}", cause,
                                        format_duration(-matches[i]->offset_seconds),
                                        cut_with_marker(matches[i]->summary, kTextSummaryLimit)));
    }
    // Uses the separately queried facts, so these two texts appear even when the 60-row list was
    // cut before the latest change.
    if (history.latest_change_before_onset && history.changes_before_onset > 0) {
        const RelatedActivity latest =
            related_activity_of(*history.latest_change_before_onset, report.start_time);
        texts.push_back(fmt::format("Most recent change before onset ({} earlier): {}",
                                    format_duration(-latest.offset_seconds),
                                    cut_with_marker(latest.summary, kTextSummaryLimit)));
        texts.push_back(fmt::format(
            "{} configuration/package/service change(s) were recorded in the {} minutes "
            "before onset (see \"What changed before this incident\").",
            history.changes_before_onset, kRelatedLookBackSeconds / 60));
    }
    return texts;
}

void apply_related_changes(IncidentReport& report, sql::Db& conn) {
    // On failure it returns before clearing, so the report keeps whatever related activity it
    // already had.
    ChangeHistory history;
    try {
        // An incident without an end time is treated as ending at its start.
        history = load_change_history(conn, report.start_time,
                                      report.end_time.value_or(report.start_time));
    } catch (...) {
        log::emit(log::Level::Warn, kLogTarget,
                  "could not load change history for incident correlation",
                  {{"error", error_chain(std::current_exception())}});
        return;
    }
    report.related_activity.clear();
    for (const Event& e : history.events)
        report.related_activity.push_back(related_activity_of(e, report.start_time));
    // Runs after `related_activity` is rebuilt, because the texts about the cause search that
    // list.
    std::vector<std::string> texts = change_texts(report, history);
    auto& investigation = report.recommendations.recommended_investigation;
    // Inserting the whole range at the front keeps the texts in their own order, ahead of the
    // existing items.
    investigation.insert(investigation.begin(), texts.begin(), texts.end());
}

}  // namespace tw
