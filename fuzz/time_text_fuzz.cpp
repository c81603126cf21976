// The time texts of stored rows and state values: whatever RFC 3339 text
// reads as a time must read back to the same instant from each form the
// program writes (the storage timestamp to the microsecond, the event
// JSON and state forms exactly); other texts read as nothing. Stored
// event-log read positions read as a number or as nothing. A `--since` or
// `--until` value gives that timestamp, an earlier instant, or the
// invalid-time error; near the ends of the time type's range too.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "cli/query/time_arg.hpp"
#include "core/event.hpp"
#include "fuzz_support.hpp"
#include "storage/agent_state.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    const std::string_view text = fuzz::as_text(data, size);
    if (const auto t = parse_rfc3339(text)) {
        // Within the first microsecond of the time type's range the whole
        // microsecond below lies outside it: that text reads as nothing.
        const std::int64_t nanos = t->time_since_epoch().count();
        const std::int64_t below = ((nanos % 1000) + 1000) % 1000;
        if (nanos >= std::numeric_limits<std::int64_t>::min() + below) {
            const auto micros = std::chrono::floor<std::chrono::microseconds>(*t);
            fuzz::require(parse_rfc3339(storage_timestamp(*t)) == micros,
                          "the storage timestamp reads back otherwise", storage_timestamp(*t));
        } else {
            fuzz::require(!parse_rfc3339(storage_timestamp(*t)), "a storage timestamp out of range reads as a time",
                          storage_timestamp(*t));
        }
        fuzz::require(parse_rfc3339(rfc3339_utc(*t)) == *t, "the event time reads back otherwise", rfc3339_utc(*t));
        fuzz::require(parse_rfc3339(state_time_text(*t)) == *t, "the state time reads back otherwise",
                      state_time_text(*t));
    }
    const UtcTime nows[] = {UtcTime(std::chrono::seconds(1'772'357'700)), UtcTime::min(), UtcTime::max()};
    for (const UtcTime now : nows) {
        try {
            const UtcTime t = cli::parse_time_arg(text, now);
            if (const auto stamp = parse_rfc3339(text)) {
                fuzz::require(t == *stamp, "a timestamp argument gave another instant");
            } else {
                fuzz::require(t <= now, "a relative time argument lies after now");
            }
        } catch (const Error& e) {
            fuzz::require(std::string_view(e.what()).starts_with("invalid time '"), "unexpected time error", e.what());
        }
    }
    if (const auto position = parse_unsigned_decimal(text))
        fuzz::require(parse_unsigned_decimal(std::to_string(*position)) == position,
                      "a read position does not read back");
    return 0;
}
