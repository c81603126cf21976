#include "platform/local_time.hpp"

#include "platform/windows/win32.hpp"

namespace tw::platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116'444'736'000'000'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::int64_t file_time_ticks(const SYSTEMTIME& time) {
    FILETIME ft{};
    if (!SystemTimeToFileTime(&time, &ft)) return 0;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

std::chrono::seconds local_utc_offset(std::int64_t unix_seconds) {
    const std::int64_t ticks = unix_seconds * kTicksPerSecond + kUnixEpochAsFileTime;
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
    return std::chrono::seconds((file_time_ticks(local) - file_time_ticks(utc)) / kTicksPerSecond);
}

}  // namespace tw::platform
