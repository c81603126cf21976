// Windows keeps times as 100-nanosecond intervals since 1601-01-01 UTC
// (file times); this is their relation to Unix time, the same on every
// system so that records taken from Windows can be read anywhere.
#pragma once

#include <cstdint>
#include <optional>

namespace tw::platform {

// File-time units between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kUnixEpochAsFileTime = 116'444'736'000'000'000;
inline constexpr std::int64_t kFileTimeUnitsPerSecond = 10'000'000;

// Whole seconds since 1970-01-01 UTC (the fraction dropped); nullopt for
// times before 1970.
inline std::optional<std::int64_t> unix_seconds_of_file_time(std::int64_t file_time) {
    if (file_time < kUnixEpochAsFileTime) return std::nullopt;
    return (file_time - kUnixEpochAsFileTime) / kFileTimeUnitsPerSecond;
}

}  // namespace tw::platform
