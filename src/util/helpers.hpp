// Small shared helpers whose exact behaviour stored formats depend on:
// the stored timestamp text, SHA-256 in hexadecimal, wildcard matching,
// path-pattern expansion, the local-address test and duration texts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

struct evp_md_ctx_st;

namespace tw {

// "%Y-%m-%dT%H:%M:%S" in UTC (whole seconds, rounded toward the past);
// "%Y-%m-%d %H:%M:%S" for people with the separator ' '.
std::string utc_date_time(UtcTime t, char separator = 'T');
// "%H:%M:%S" in UTC, whole seconds.
std::string utc_time_of_day(UtcTime t);
// The nanoseconds past the whole second (0 to 999,999,999).
std::int64_t subsecond_nanos(UtcTime t);

// "%Y-%m-%dT%H:%M:%S.ffffffZ" in UTC, the fraction truncated to
// microseconds, so that text order is time order.
std::string storage_timestamp(UtcTime t);

// SHA-256 as 64 lower-case hexadecimal characters.
using Sha256Hex = std::array<char, 64>;

// Incremental SHA-256. The algorithm is looked up once per process and the
// context is kept from one digest to the next: looking SHA-256 up again
// for every digest costs more than hashing a short text.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given since the previous digest; the next
    // one starts empty.
    Sha256Hex finish_hex();

private:
    void restart();
    evp_md_ctx_st* ctx_;
};

// SHA-256 of the bytes (one reused context per thread).
Sha256Hex sha256_hex_digits(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Whole-text match over bytes with '*' (any run) and '?' (one byte), only
// A-Z folded. A '*' in the pattern always means "any run", also where the
// text holds a literal '*'.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The root component of a split path pattern on this platform.
inline constexpr std::string_view kPathRoot = "/";

// Splits a path pattern into components: a drive or UNC prefix, the root,
// then the names. Both '\\' and '/' separate; repeated separators and "."
// inside the path vanish, a leading "." stays, ".." is kept.
std::vector<std::string> split_path_pattern(std::string_view pattern);

// The existing paths matching a path pattern whose components may hold
// '*' and '?' (both '\' and '/' separate components).
std::vector<std::string> expand_path_pattern(std::string_view pattern);

// False exactly for "", "-", "::", "::1", "LOCAL", "0.0.0.0", "127.0.0.1".
bool is_remote_address(std::string_view address);

// "{}s" under a minute, "{}m {}s" under an hour, else "{}h {}m".
std::string format_duration(std::int64_t seconds);

}  // namespace tw
