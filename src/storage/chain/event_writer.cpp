/*
 * Inserts events into the events table, each row's hash chained from the writer's head.
 * `reinsert_event` renders the event into its stored texts, hashes them through
 * `compute_event_hash`, and binds them to the cached insert. Only after the insert runs does it
 * record the row id and hash and advance the head. `insert_event` first escapes field separators
 * in a copy when needed, so a failed insert leaves the caller's event as it was.
 */
#include "storage/chain/event_writer.hpp"

#include <cstring>
#include <optional>

#include "core/sha256.hpp"
#include "storage/chain/hashed_text.hpp"
#include "util/timestamp.hpp"

namespace tw {

const std::string_view kInsertEventSql =
    "INSERT INTO events(ts, host, category, action, outcome, severity, user, src_ip, session_id, pid, "
    "process_name, command_line, process, target, message, details, before_sha, after_sha, prev_hash, hash) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)";

std::string_view ChainHasher::hash(std::string_view prev_hash, const HashedFields& fields) {
    // One separator byte per field plus all the texts. For example, a 64-character previous hash
    // and 15 fields of 100 bytes in all give 64 + 15 + 100 = 179 bytes.
    std::size_t length = prev_hash.size() + fields.size();
    for (auto field : fields) length += field.size();
    input_.resize(length);
    char* out = input_.data();
    auto put = [&out](std::string_view text) {
        // An empty view may have a null data pointer, which memcpy must not get even with size
        // zero.
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    put(prev_hash);
    for (auto field : fields) {
        *out++ = '\x1F';
        put(field);
    }
    // Kept in a member so that the returned view stays valid after return.
    digits_ = sha256_hex_digits(input_);
    return std::string_view(digits_.data(), digits_.size());
}

std::string compute_event_hash(std::string_view prev_hash, const HashedFields& fields) {
    ChainHasher hasher;
    return std::string(hasher.hash(prev_hash, fields));
}

namespace {

std::string_view text_or_empty(const std::optional<std::string>& v) { return v ? std::string_view(*v) : std::string_view(); }

std::optional<std::string_view> view_of(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return std::string_view(*v);
}

}  // namespace

void insert_event(EventWriter& writer, Event& event) {
    // No text holds the separator, so the event is stored as it is, without a copy.
    if (!needs_field_separator_escape(event)) return reinsert_event(writer, event);
    Event stored = event;
    escape_field_separators(stored);
    reinsert_event(writer, stored);
    // Reached only when the insert did not throw, so on failure the caller keeps its unescaped
    // event.
    event = std::move(stored);
}

void reinsert_event(EventWriter& writer, Event& event) {
    const std::string ts = storage_timestamp(event.ts);
    const std::string_view category = category_name(event.category);
    const std::string_view outcome = outcome_name(event.outcome);
    const int severity = static_cast<int>(event.severity);
    const char severity_digit = static_cast<char>('0' + severity);
    const std::optional<std::string> process_json =
        event.process ? std::optional<std::string>(event.process->to_json()) : std::nullopt;
    const std::optional<std::string> details = event.details_json();

    // Chained from the head as it was before this row. A NULL text and an empty one hash alike.
    std::string hash = compute_event_hash(
        writer.head, {ts, event.host, category, event.action, outcome, std::string_view(&severity_digit, 1),
                      text_or_empty(event.user), text_or_empty(event.src_ip), text_or_empty(event.session_id),
                      text_or_empty(process_json), text_or_empty(event.target), event.message,
                      text_or_empty(details), text_or_empty(event.before_sha), text_or_empty(event.after_sha)});

    // Left unset, and so stored as NULL, when the event has no process.
    std::optional<std::int64_t> pid;
    std::optional<std::string_view> process_name;
    std::optional<std::string_view> command_line;
    if (event.process) {
        pid = event.process->pid;
        process_name = std::string_view(event.process->name);
        command_line = view_of(event.process->command_line);
    }

    {
        auto st = writer.conn.cached(kInsertEventSql);
        // Bound in the order of ?1 to ?20, with the head stored as this row's `prev_hash`.
        st->bind_all(ts, event.host, category, event.action, outcome, severity, event.user, event.src_ip,
                     event.session_id, pid, process_name, command_line, process_json, event.target, event.message,
                     details, event.before_sha, event.after_sha, writer.head, hash);
        st->run();
    }

    // Updated only after `run` returned, so a thrown insert leaves the head, `id` and `hash`
    // untouched.
    event.id = writer.conn.last_insert_rowid();
    event.hash = hash;
    writer.head = std::move(hash);
}

}  // namespace tw
