/*
 * Filters, formats and writes structured log lines through one process-wide state. install builds
 * a State holding the filter, the colour flag, an optional clock and an spdlog logger whose only
 * sink hands each line to a LineWriter, then swaps it into an atomic shared pointer. emit loads
 * that pointer, checks the filter, stamps the time, builds the whole text with format_line and
 * logs it through spdlog. Until install runs, or after uninstall_for_tests, the pointer is null
 * and enabled and emit do nothing.
 */
#include "util/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <mutex>

#include "util/display_text.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace tw::log {

namespace {

// ---- filter ---------------------------------------------------------------

bool valid_target(std::string_view t) {
    // An empty target is rejected, so a piece such as "=info" makes the whole filter text invalid.
    if (t.empty()) return false;
    for (char c : t) {
        // Only ASCII letters, digits, '_', ':' and '-' are allowed; a space or '.' anywhere
        // rejects the target.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// True when `target` is `prefix` or lies below it at a "::" boundary.
bool target_matches(std::string_view target, std::string_view prefix) {
    // An empty prefix is the directive for every target.
    if (prefix.empty()) return true;
    if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
    // The "::" check keeps prefix "db" from matching "dbx". For target "db::pool" and prefix "db",
    // the sizes are 8 and 2 and substr(2, 2) is "::", so it matches.
    return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// ---- output ---------------------------------------------------------------

// Hands each finished line to the writer, one line at a time.
class CallbackSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit CallbackSink(LineWriter f) : f_(std::move(f)) {}

protected:
    // Because of the "%v" pattern, the payload is the whole text built by format_line.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        f_(std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    LineWriter f_;
};

// Built whole by install and not changed after it is stored, so each emit reads one consistent
// set.
struct State {
    Filter filter;
    bool color = false;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<const Clock> clock;
};

// Readers load a shared_ptr copy, so a State replaced or cleared stays alive until every call
// using it finishes.
std::atomic<std::shared_ptr<State>> g_state;

std::shared_ptr<spdlog::logger> make_logger(spdlog::sink_ptr sink) {
    auto logger = std::make_shared<spdlog::logger>("tarnwick", std::move(sink));
    // spdlog's own gate passes everything, because Filter already decided.
    logger->set_level(spdlog::level::trace);
    // The bare payload only: time and level come from format_line.
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%v", spdlog::pattern_time_type::utc, std::string()));
    // Flushes after every line.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

constexpr std::string_view kReset = "\x1b[0m";

// Each text is five characters wide, so messages line up.
std::string_view level_text(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return " WARN";
        case Level::Info: return " INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    // Reached for Off or for a value outside the enum.
    return "  OFF";
}

std::string_view level_color(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
        case Level::Off: break;
    }
    return "";
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
    // Case-insensitive: "WARN" parses, while "warning" gives nullopt.
    std::string l = ascii_lower(text);
    if (l == "off") return Level::Off;
    if (l == "error") return Level::Error;
    if (l == "warn") return Level::Warn;
    if (l == "info") return Level::Info;
    if (l == "debug") return Level::Debug;
    if (l == "trace") return Level::Trace;
    return std::nullopt;
}

Filter Filter::at_level(Level level) {
    Filter f;
    f.directives_.push_back({"", level});
    return f;
}

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    // Empty pieces, as in "info,,db=debug", are skipped. "warn,db=trace" gives {"",Warn} and
    // {"db",Trace}.
    for (const std::string& piece : split(text, ',')) {
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        if (eq == std::string::npos) {
            auto level = parse_level(piece);
            if (!level) return std::nullopt;
            f.directives_.push_back({"", *level});
        } else {
            std::string_view target(piece.data(), eq);
            // Only the first '=' splits, so "db=a=b" reads the level "a=b" and fails.
            auto level = parse_level(std::string_view(piece).substr(eq + 1));
            if (!valid_target(target) || !level) return std::nullopt;
            f.directives_.push_back({std::string(target), *level});
        }
    }
    return f;
}

Filter Filter::from_environment(const char* value, std::string_view default_level) {
    // An unparsable default text falls back to Info.
    Level fallback = parse_level(default_level).value_or(Level::Info);
    if (value == nullptr || !is_valid_utf8(value)) return at_level(fallback);
    auto parsed = parse(value);
    // A bad value silently yields the default level rather than an error.
    if (!parsed) return at_level(fallback);
    return *parsed;
}

bool Filter::allows(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const Directive& d : directives_) {
        if (!target_matches(target, d.target)) continue;
        // The most specific target wins; among equals the later directive.
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    // No matching directive, as with an empty filter, blocks everything. With {"",Info} and
    // {"db",Debug}, Debug for "db::pool" picks "db" and 4<=4 passes, while Debug for "web" picks
    // "" and 4<=3 fails. A directive at Off (0) silences its target.
    return best != nullptr && level != Level::Off && static_cast<int>(level) <= static_cast<int>(best->level);
}

std::string format_line(UtcTime time, Level level, std::string_view message,
                        std::span<const Field> fields, bool color) {
    std::string stamp = storage_timestamp(time);
    std::string line;
    line.reserve(64 + message.size());
    if (color) {
        // The timestamp is dimmed, and each coloured span ends in a reset so no style leaks into
        // the message.
        line += "\x1b[2m";
        line += stamp;
        line += kReset;
        line += ' ';
        line += level_color(level);
        line += level_text(level);
        line += kReset;
    } else {
        line += stamp;
        line += ' ';
        line += level_text(level);
    }
    line += ' ';
    // Field names are written as given; only the message and the values are escaped.
    line += escape_for_display(message);
    for (const Field& f : fields) {
        line += ' ';
        if (color) {
            line += "\x1b[3m";
            line += f.name;
            line += kReset;
        } else {
            line += f.name;
        }
        line += '=';
        line += escape_for_display(f.value);
    }
    return line;
}

bool console_colour_wanted(const char* no_color) {
    // An empty or invalid NO_COLOR keeps colour on.
    return !(no_color != nullptr && *no_color != '\0' && is_valid_utf8(no_color));
}

bool enabled(Level level, std::string_view target) {
    // A single snapshot is used for the check, even if install runs at the same time.
    auto state = g_state.load();
    return state && state->filter.allows(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
    auto state = g_state.load();
    if (!state || !state->filter.allows(level, target)) return;
    // Without a clock, the system time is cast to nanoseconds.
    const UtcTime now = state->clock ? state->clock->now_utc()
                                     : std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now());
    std::string line = format_line(now, level, message,
                                   std::span<const Field>(fields.begin(), fields.size()), state->color);
    // The spdlog level does not appear in the output, because the pattern prints only the payload.
    state->logger->log(spdlog::level::info, std::string_view(line));
}

void install(Filter filter, bool color, LineWriter writer, std::shared_ptr<const Clock> clock) {
    auto state = std::make_shared<State>();
    state->filter = std::move(filter);
    state->color = color;
    state->clock = std::move(clock);
    // Each install makes a fresh logger and sink that own the writer.
    state->logger = make_logger(std::make_shared<CallbackSink>(std::move(writer)));
    // Replaces any earlier State, while calls already holding the old one finish with it.
    g_state.store(std::move(state));
}

void install_for_tests(Filter filter, LineWriter sink, std::shared_ptr<const Clock> clock) {
    // Test lines are uncoloured, so expected texts hold no escape sequences.
    install(std::move(filter), false, std::move(sink), std::move(clock));
}

void uninstall_for_tests() {
    // With a null state, enabled and emit are no-ops again.
    g_state.store(nullptr);
}

}  // namespace tw::log
