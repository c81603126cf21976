// Texts for the benchmarks: a unit repeated to an exact size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// `unit` repeated and cut to exactly `size` bytes.
inline std::string repeat_to(std::string_view unit, std::size_t size) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size) s.append(unit);
    s.resize(size);
    return s;
}

}  // namespace tw
