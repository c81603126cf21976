// Wildcard matching of configured patterns (file-integrity exclusions,
// trusted sources, custom and suppression rule fields, path patterns).
#pragma once

#include <string_view>

namespace tw {

// Whole-text match over bytes with '*' (any run) and '?' (one byte), only
// A-Z folded. A '*' in the pattern always means "any run", also where the
// text holds a literal '*'.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace tw
