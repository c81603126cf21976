// Lossless UTF-8 for text that may not be valid Unicode: UTF-16 with
// unpaired surrogates (as Windows file names can hold) is written with
// each unpaired surrogate encoded like any other code point below 0x10000
// (three bytes, ED A0 80 to ED BF BF), which valid UTF-8 never holds; a
// valid UTF-16 text gives its ordinary UTF-8. Reading back gives the
// UTF-16 units exactly; bytes that are neither UTF-8 nor such a surrogate
// read as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tw {

std::string wtf8_from_utf16(std::u16string_view units);

std::u16string utf16_from_wtf8(std::string_view text);

// The unpaired surrogate whose three bytes begin at s[i], or 0.
char32_t wtf8_surrogate_at(std::string_view s, std::size_t i);

}  // namespace tw
