// The decimal text of a finite float: the shortest digits that read back
// as the same value, never an exponent. The configuration file and the
// incident document add ".0" after a whole number (80.0, 2.5); the
// incident page's bar width does not (80, 87.5).
#pragma once

#include <charconv>
#include <string>

namespace tw {

template <class F>
std::string shortest_float_digits(F value) {
    char buf[400];  // room for the longest fixed double
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, ec == std::errc() ? end : buf);
}

template <class F>
std::string finite_float_text(F value) {
    std::string text = shortest_float_digits(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace tw
