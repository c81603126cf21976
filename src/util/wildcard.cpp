#include "util/wildcard.hpp"

namespace tw {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // The common form, '*' and then no wildcard ("*.log", "*/id_rsa"): the
    // text ends with the rest. Checked from the end once, where the loop
    // below would try the rest at every position of the text.
    if (!pattern.empty() && pattern[0] == '*' && pattern.find_first_of("*?", 1) == std::string_view::npos) {
        const std::string_view rest = pattern.substr(1);
        if (rest.size() > text.size()) return false;
        const std::string_view end = text.substr(text.size() - rest.size());
        for (std::size_t i = 0; i < rest.size(); ++i)
            if (lower(rest[i]) != lower(end[i])) return false;
        return true;
    }
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        // The star test comes first, so a '*' in the pattern always means
        // "any run", even where the text holds a literal '*'.
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = p++;
            star_t = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++p;
            ++t;
        } else if (star_p != std::string_view::npos) {
            p = star_p + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace tw
