/*
 * Gives events, their process records and their enums a JSON form. Severity, category and outcome
 * map to and from lower-case names through index-ordered tables, so an enum's numeric value is its
 * position in its table. Event and ProcessInfo write their JSON by hand with append_member and
 * append_json_string, which keeps a fixed member order and leaves absent optionals out. Free-form
 * details live in a nlohmann object that set_detail creates on first use and dump_json serializes.
 * ProcessInfo also reads records back, either as an object or as an 8-value positional array, and
 * refuses duplicate top-level members.
 */
#include "core/event.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/clock.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

// Index i names the Severity with value i; severity_name and the digit form of parse_severity both
// rely on that order, so "3" parses to the level that severity_name calls "high".
constexpr std::array<std::string_view, 5> kSeverityNames = {"info", "low", "medium", "high",
                                                           "critical"};
// Shared by parse_category and category_name, so every name round-trips to the same Category;
// reordering the entries changes which enum value a stored name means.
constexpr std::array<std::string_view, 11> kCategoryNames = {
    "auth", "session", "process", "privilege", "account", "file",
    "service", "package", "alert", "incident", "agent"};
constexpr std::array<std::string_view, 3> kOutcomeNames = {"success", "failure", "unknown"};

// Any non-object, including the initial null, is replaced by an empty object and its old value
// dropped, so set_detail can always index by key.
nlohmann::json& details_object(nlohmann::json& details) {
    if (!details.is_object()) details = nlohmann::json::object();
    return details;
}

// Writes the separating comma first, so it must never open an object; every caller has already
// written a first member.
void append_member(std::string& out, std::string_view name) {
    out += ',';
    append_json_string(out, name);
    out += ':';
}

// Absent values are left out entirely rather than written as null.
void append_optional(std::string& out, std::string_view name, const std::optional<std::string>& v) {
    if (!v) return;
    append_member(out, name);
    append_json_string(out, *v);
}

}  // namespace

std::optional<Severity> parse_severity(std::string_view text) {
    // Trimmed and lower-cased first, so " Crit " becomes "crit" and yields Critical; a single
    // digit 0 to 4 is taken as the numeric level.
    std::string t = ascii_lower(trim_unicode_whitespace(text));
    if (t.empty()) return std::nullopt;
    if (t.size() == 1 && t[0] >= '0' && t[0] <= '4') return static_cast<Severity>(t[0] - '0');
    if (t == "info") return Severity::Info;
    if (t == "low") return Severity::Low;
    if (t == "med" || t == "medium") return Severity::Medium;
    if (t == "high") return Severity::High;
    if (t == "crit" || t == "critical") return Severity::Critical;
    return std::nullopt;
}

// Unlike parse_severity, matching is exact, with no trimming or case folding, so "Auth" gives
// nullopt.
std::optional<Category> parse_category(std::string_view text) {
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i)
        if (kCategoryNames[i] == text) return static_cast<Category>(i);
    return std::nullopt;
}

// Never fails: any other text, including "unknown", an empty string or "Success", gives Unknown.
Outcome parse_outcome(std::string_view text) {
    if (text == "success") return Outcome::Success;
    if (text == "failure") return Outcome::Failure;
    return Outcome::Unknown;
}

// at() throws std::out_of_range for a value cast in from outside the enum instead of reading past
// the table.
std::string_view severity_name(Severity s) { return kSeverityNames.at(static_cast<std::size_t>(s)); }
std::string_view category_name(Category c) { return kCategoryNames.at(static_cast<std::size_t>(c)); }
std::string_view outcome_name(Outcome o) { return kOutcomeNames.at(static_cast<std::size_t>(o)); }

// Accepts exactly 0 to 4, the same levels the digit form of parse_severity takes.
std::optional<Severity> severity_from_int(std::int64_t v) {
    if (v < 0 || v > 4) return std::nullopt;
    return static_cast<Severity>(v);
}

void serialize_severity(nlohmann::ordered_json& object, Severity s) {
    object["severity"] = std::string(severity_name(s));
}

// ---- JSON text helpers ------------------------------------------------------

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Invalid UTF-8 is repaired into a copy first; valid input is escaped straight from s, with
    // repaired left empty to mark that case.
    const std::string repaired = is_valid_utf8(s) ? std::string() : to_valid_utf8(s);
    std::string_view text = repaired.empty() ? s : std::string_view(repaired);
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string dump_json(const nlohmann::json& v) {
    // Compact output that keeps non-ASCII as UTF-8 and replaces invalid UTF-8 with U+FFFD instead
    // of throwing.
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& v) {
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string rfc3339_utc(UtcTime t) { return rfc3339_text(t, "Z"); }

// ---- ProcessInfo --------------------------------------------------------------

std::string ProcessInfo::to_json() const {
    // pid is always the first member, which lets every later one use append_member's leading
    // comma; ppid and the optional texts are omitted when unset.
    std::string out = "{\"pid\":";
    out += std::to_string(pid);
    if (ppid) {
        out += ",\"ppid\":";
        out += std::to_string(*ppid);
    }
    append_member(out, "name");
    append_json_string(out, name);
    append_optional(out, "exe", exe);
    append_optional(out, "command_line", command_line);
    append_optional(out, "cwd", cwd);
    append_optional(out, "parent_name", parent_name);
    append_optional(out, "run_as", run_as);
    out += '}';
    return out;
}

namespace {

std::uint32_t read_u32(const nlohmann::json& v, const char* field) {
    // Only a non-negative integer up to 4294967295 passes; a negative number, a float such as 1.0
    // or a string fails with the field's name in the message.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu)
        throw Error(fmt::format("invalid type for {}: expected u32", field));
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::optional<std::uint32_t> read_opt_u32(const nlohmann::json& v, const char* field) {
    // A JSON null counts as absent; any other value must still pass the full check.
    if (v.is_null()) return std::nullopt;
    return read_u32(v, field);
}

std::string read_text(const nlohmann::json& v, const char* field) {
    if (!v.is_string()) throw Error(fmt::format("invalid type for {}: expected a string", field));
    return v.get<std::string>();
}

std::optional<std::string> read_opt_text(const nlohmann::json& v, const char* field) {
    if (v.is_null()) return std::nullopt;
    return read_text(v, field);
}

// Ordered like the positional array form, so the object branch picks the optional text keys by
// index 3 to 7.
constexpr std::array<const char*, 8> kProcessFields = {
    "pid", "ppid", "name", "exe", "command_line", "cwd", "parent_name", "run_as"};

}  // namespace

ProcessInfo ProcessInfo::from_json(std::string_view text) {
    // Duplicate members are an error; nlohmann would silently keep the last.
    bool duplicate = false;
    std::vector<std::vector<std::string>> seen_stack;
    // One key list is pushed per open object, but only keys at depth 1, those of the top-level
    // object, are compared, so duplicates inside nested values pass. Returning true keeps every
    // value, so the callback only observes.
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            seen_stack.emplace_back();
        } else if (event == E::object_end) {
            if (!seen_stack.empty()) seen_stack.pop_back();
        } else if (event == E::key && depth == 1 && !seen_stack.empty()) {
            auto key = parsed.get<std::string>();
            auto& seen = seen_stack.back();
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) duplicate = true;
            seen.push_back(std::move(key));
        }
        return true;
    };
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text.begin(), text.end(), callback);
    } catch (const nlohmann::json::exception& e) {
        throw Error(std::string("reading process record: ") + e.what());
    }
    // Checked only after a successful parse, so malformed text reports its syntax error first.
    if (duplicate) throw Error("reading process record: duplicate member");
    ProcessInfo p;
    try {
        if (j.is_array()) {
            // Positional form: exactly eight entries in kProcessFields order; every slot except
            // pid and name may be null.
            if (j.size() != 8)
                throw Error(fmt::format("expected an array of 8 values, found {}", j.size()));
            p.pid = read_u32(j[0], "pid");
            p.ppid = read_opt_u32(j[1], "ppid");
            p.name = read_text(j[2], "name");
            p.exe = read_opt_text(j[3], "exe");
            p.command_line = read_opt_text(j[4], "command_line");
            p.cwd = read_opt_text(j[5], "cwd");
            p.parent_name = read_opt_text(j[6], "parent_name");
            p.run_as = read_opt_text(j[7], "run_as");
            return p;
        }
        if (!j.is_object()) throw Error("expected an object");
        // Object form: pid and name are required, the rest may be missing or null, and members
        // with any other name are ignored.
        if (!j.contains("pid")) throw Error("missing field `pid`");
        if (!j.contains("name")) throw Error("missing field `name`");
        p.pid = read_u32(j["pid"], "pid");
        p.name = read_text(j["name"], "name");
        auto opt_text = [&](const char* key) -> std::optional<std::string> {
            auto it = j.find(key);
            return it == j.end() ? std::nullopt : read_opt_text(*it, key);
        };
        if (auto it = j.find("ppid"); it != j.end()) p.ppid = read_opt_u32(*it, "ppid");
        p.exe = opt_text(kProcessFields[3]);
        p.command_line = opt_text(kProcessFields[4]);
        p.cwd = opt_text(kProcessFields[5]);
        p.parent_name = opt_text(kProcessFields[6]);
        p.run_as = opt_text(kProcessFields[7]);
    } catch (const Error&) {
        // Field errors go through rethrow_with_context under the same label the parse errors
        // carry.
        rethrow_with_context("reading process record");
    }
    return p;
}

// ---- Event ------------------------------------------------------------------------

Event Event::make(Category category, std::string_view action, std::string message) {
    // Stamped with the process-wide system clock; the four-argument form lets a caller fix the
    // time.
    return make(category, action, std::move(message), system_clock()->now_utc());
}

Event Event::make(Category category, std::string_view action, std::string message, UtcTime ts) {
    Event e;
    e.ts = ts;
    e.category = category;
    e.action = std::string(action);
    e.message = std::move(message);
    return e;
}

// An empty value leaves the field as it was rather than clearing it; with_src_ip also ignores "-".
Event& Event::with_user(std::string_view v) & {
    if (!v.empty()) user = std::string(v);
    return *this;
}
Event& Event::with_src_ip(std::string_view v) & {
    if (!v.empty() && v != "-") src_ip = std::string(v);
    return *this;
}
Event& Event::with_target(std::string_view v) & {
    if (!v.empty()) target = std::string(v);
    return *this;
}
// Rvalue forms reuse the lvalue ones on *this and move the event out, so a chain such as
// Event::make(...).with_user(u).with_target(t) works on a temporary.
Event Event::with_user(std::string_view v) && { return std::move(with_user(v)); }
Event Event::with_src_ip(std::string_view v) && { return std::move(with_src_ip(v)); }
Event Event::with_target(std::string_view v) && { return std::move(with_target(v)); }

void Event::set_detail(std::string_view key, std::optional<std::uint32_t> v) {
    // An empty optional still sets the key, to JSON null, so the member is present; setting an
    // existing key overwrites it.
    details_object(details)[std::string(key)] = v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
void Event::set_detail(std::string_view key, const std::vector<std::string>& v) {
    details_object(details)[std::string(key)] = v;
}
void Event::set_detail(std::string_view key, std::string_view v) {
    details_object(details)[std::string(key)] = std::string(v);
}
void Event::set_detail(std::string_view key, bool v) { details_object(details)[std::string(key)] = v; }
void Event::set_detail(std::string_view key, std::uint64_t v) {
    details_object(details)[std::string(key)] = v;
}
void Event::set_detail(std::string_view key, std::uint32_t v) {
    details_object(details)[std::string(key)] = v;
}
void Event::set_detail(std::string_view key, std::int64_t v) {
    details_object(details)[std::string(key)] = v;
}
void Event::set_detail_json(std::string_view key, nlohmann::json v) {
    details_object(details)[std::string(key)] = std::move(v);
}

// The pointer refers into event.details and lasts only while the event and its details stay
// unchanged; details that are not an object give nullptr.
const nlohmann::json* detail_value(const Event& event, std::string_view key) {
    if (!event.details.is_object()) return nullptr;
    auto it = event.details.find(key);
    return it == event.details.end() ? nullptr : &*it;
}

std::optional<std::string_view> detail_text(const Event& event, std::string_view key) {
    const nlohmann::json* v = detail_value(event, key);
    // A key holding a non-string, such as a number, reads as absent.
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_ref<const std::string&>());
}

std::optional<std::string> Event::details_json() const {
    // Null means no details were ever set; any other value, even an empty object, is dumped.
    if (details.is_null()) return std::nullopt;
    return dump_json(details);
}

// Members in this order: id (when stored), ts, host, category, action,
// outcome, severity, user, src_ip, session_id, process, target (each only
// when present), message, details (unless null), before_sha, after_sha,
// hash (each only when present).
std::string Event::to_json() const {
    std::string out;
    out.reserve(256 + message.size());
    out += '{';
    // id writes its own trailing comma because ts, which follows, is written without
    // append_member.
    if (id) {
        out += "\"id\":";
        out += std::to_string(*id);
        out += ',';
    }
    out += "\"ts\":\"";
    out += rfc3339_utc(ts);
    out += '"';
    append_member(out, "host");
    append_json_string(out, host);
    append_member(out, "category");
    append_json_string(out, category_name(category));
    append_member(out, "action");
    append_json_string(out, action);
    append_member(out, "outcome");
    append_json_string(out, outcome_name(outcome));
    append_member(out, "severity");
    append_json_string(out, severity_name(severity));
    append_optional(out, "user", user);
    append_optional(out, "src_ip", src_ip);
    append_optional(out, "session_id", session_id);
    // The process record is spliced in as JSON text already built by ProcessInfo::to_json.
    if (process) {
        append_member(out, "process");
        out += process->to_json();
    }
    append_optional(out, "target", target);
    append_member(out, "message");
    append_json_string(out, message);
    // details is a nlohmann::json object, whose keys are kept sorted, so detail members come out
    // in alphabetical order whatever order they were set in.
    if (!details.is_null()) {
        append_member(out, "details");
        out += dump_json(details);
    }
    append_optional(out, "before_sha", before_sha);
    append_optional(out, "after_sha", after_sha);
    append_optional(out, "hash", hash);
    out += '}';
    return out;
}

}  // namespace tw
