// Structured logging: one line per event, "time level message name=value...".
//
// Call sites use the free functions with named fields in the order they
// should appear:
//     tw::log::info("Tarnwick starting", {{"version", v}, {"server", name}});
// `init_logging` (core/logging.hpp) installs the process-wide logger once;
// before that (and in commands that start no logging) every call is a
// no-op.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/clock.hpp"

namespace tw::log {

// Ordered from most to least severe; Off passes nothing.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
    std::string name;
    std::string value;

    Field(std::string_view n, std::string_view v) : name(n), value(v) {}
    Field(std::string_view n, const char* v) : name(n), value(v ? v : "") {}
    Field(std::string_view n, const std::string& v) : name(n), value(v) {}
    template <class T>
        requires(!std::is_convertible_v<const T&, std::string_view>)
    Field(std::string_view n, const T& v) : name(n), value(fmt::format("{}", v)) {}
};

using Fields = std::initializer_list<Field>;

inline constexpr std::string_view kDefaultTarget = "tarnwick";

// The level filter: directives of a bare level or "target=level".
class Filter {
public:
    struct Directive {
        std::string target;  // empty: applies to every target
        Level level;
    };

    // A filter that passes `level` and everything more severe.
    static Filter at_level(Level level);
    // Parses the filter variable's text; nullopt when any piece is invalid.
    // The empty text gives a filter without directives (nothing passes).
    static std::optional<Filter> parse(std::string_view text);
    // The filter from the environment value (nullptr when unset) and the
    // command's default level text ("info" or "warn").
    static Filter from_environment(const char* value, std::string_view default_level);

    bool allows(Level level, std::string_view target) const;
    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

std::optional<Level> parse_level(std::string_view text);

// The line without its line end. `color` wraps the level, time and field
// names in ANSI escape sequences. The message and the field values pass
// through `escape_for_display`, so one event is always one line and no
// logged text can drive the terminal.
std::string format_line(UtcTime time, Level level, std::string_view message,
                        std::span<const Field> fields, bool color);

// Console colour is on unless NO_COLOR (nullptr when unset) is a
// non-empty, valid UTF-8 text.
bool console_colour_wanted(const char* no_color);

bool enabled(Level level, std::string_view target = kDefaultTarget);
void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void error(std::string_view m, Fields f = {}) { emit(Level::Error, kDefaultTarget, m, f); }
inline void warn(std::string_view m, Fields f = {}) { emit(Level::Warn, kDefaultTarget, m, f); }
inline void info(std::string_view m, Fields f = {}) { emit(Level::Info, kDefaultTarget, m, f); }
inline void debug(std::string_view m, Fields f = {}) { emit(Level::Debug, kDefaultTarget, m, f); }
inline void trace(std::string_view m, Fields f = {}) { emit(Level::Trace, kDefaultTarget, m, f); }

// Hands each finished line (without its line end) somewhere; throws when
// the line cannot be written.
using LineWriter = std::function<void(const std::string&)>;

// Installs the process-wide logger, replacing any earlier one. Lines are
// stamped with `clock` (the system's UTC time when null) and coloured when
// `color` is set.
void install(Filter filter, bool color, LineWriter writer, std::shared_ptr<const Clock> clock);

// For tests: installs a logger that hands each finished line to `sink`,
// and removes it again. Not for production code.
void install_for_tests(Filter filter, LineWriter sink, std::shared_ptr<const Clock> clock = nullptr);
void uninstall_for_tests();

}  // namespace tw::log
