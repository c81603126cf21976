// The escaping shared by every HTML page the program writes (incident
// reports, session reports): the four characters that could open markup
// or end an attribute value.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;"; every
// other byte (the apostrophe included) is kept.
std::string html_escape(std::string_view text);

}  // namespace tw
