/*
 * Converts configured durations to nanoseconds, clamping at the int64 limits instead of wrapping:
 * unsigned inputs are compared with the largest count that still fits, signed ones go through the
 * compiler's overflow-checking builtins.
 */
#include "util/duration.hpp"

namespace tw {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
}  // namespace

Nanos saturating_seconds(std::uint64_t seconds) {
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(kMax / 1'000'000'000);
    // kMax / 1e9 is 9,223,372,036, so 9,223,372,036 seconds multiplies exactly and 9,223,372,037
    // clamps to kMax.
    if (seconds > limit) return Nanos(kMax);
    return Nanos(static_cast<std::int64_t>(seconds) * 1'000'000'000);
}

Nanos saturating_millis(std::uint64_t millis) {
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(kMax / 1'000'000);
    if (millis > limit) return Nanos(kMax);
    return Nanos(static_cast<std::int64_t>(millis) * 1'000'000);
}

Nanos saturating_seconds_signed(std::int64_t seconds) {
    return saturating_mul(Nanos(1'000'000'000), seconds);
}

Nanos saturating_add(Nanos a, Nanos b) {
    std::int64_t r;
    // An addition can only overflow when both operands share a sign, so the sign of b picks the
    // end to clamp to.
    if (__builtin_add_overflow(a.count(), b.count(), &r)) return Nanos(b.count() > 0 ? kMax : kMin);
    return Nanos(r);
}

Nanos saturating_mul(Nanos a, std::int64_t k) {
    std::int64_t r;
    if (__builtin_mul_overflow(a.count(), k, &r)) {
        // The product's sign decides the end: -2 times kMax clamps to kMin.
        bool negative = (a.count() < 0) != (k < 0);
        return Nanos(negative ? kMin : kMax);
    }
    return Nanos(r);
}

}  // namespace tw
