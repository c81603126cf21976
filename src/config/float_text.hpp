// The decimal text of a finite float as the configuration shows it: the
// shortest digits that read back as the same value, never an exponent,
// and ".0" after a whole number (80.0, 2.5). Used by the file writer and
// by the reader's error texts.
#pragma once

#include <charconv>
#include <string>

namespace tw {

template <class F>
std::string finite_float_text(F value) {
    char buf[400];  // room for the longest fixed double
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace tw
