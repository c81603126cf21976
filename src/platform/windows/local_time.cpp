/*
 * Finds the local zone's offset from UTC at a given Unix time. It turns the time into a FILETIME,
 * converts it to local time with that year's zone rules, and subtracts the two. Any failure yields
 * zero.
 */
#include "platform/local_time.hpp"

#include "platform/file_time.hpp"
#include "platform/windows/win32.hpp"

namespace tw::platform {

namespace {

std::int64_t file_time_ticks(const SYSTEMTIME& time) {
    FILETIME ft{};
    if (!SystemTimeToFileTime(&time, &ft)) return 0;
    return static_cast<std::int64_t>(win::file_time_value(ft));
}

}  // namespace

std::chrono::seconds local_utc_offset(std::int64_t unix_seconds) {
    // Unix second 0 becomes exactly kUnixEpochAsFileTime ticks; times before the FILETIME epoch
    // come out negative and give zero.
    const std::int64_t ticks = unix_seconds * kFileTimeUnitsPerSecond + kUnixEpochAsFileTime;
    if (ticks < 0) return std::chrono::seconds(0);
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&ft, &utc)) return std::chrono::seconds(0);
    // The zone's rules for that year, daylight saving time included (what
    // SystemTimeToTzSpecificLocalTimeEx does; Wine lacks that one).
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    TIME_ZONE_INFORMATION rules{};
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ||
        !GetTimeZoneInformationForYear(utc.wYear, &zone, &rules) ||
        !SystemTimeToTzSpecificLocalTime(&rules, &utc, &local))
        return std::chrono::seconds(0);
    // Local minus UTC, so a zone ahead of UTC gives a positive offset.
    return std::chrono::seconds((file_time_ticks(local) - file_time_ticks(utc)) / kFileTimeUnitsPerSecond);
}

}  // namespace tw::platform
