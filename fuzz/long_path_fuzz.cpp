// How a path longer than the system takes in one call is cut into parts
// opened one after the other. Input: one byte for the limit (2 to 257, so
// short inputs cut often), then the path. Whatever the path, a cut that
// succeeds gives parts each shorter than the limit, none empty, and the
// parts and the last name hold the path's names in order (separators
// aside, and the "." that a trailing separator adds); a cut that fails
// does so only because some run without a separator is too long.
#include <algorithm>
#include <string>

#include "fuzz_support.hpp"
#include "platform/posix/path_at.hpp"

namespace {

std::string without_separators(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != '/') out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t limit = 2 + data[0];
    const std::string_view path = tw::fuzz::as_text(data + 1, size - 1);
    const tw::platform::PathSteps steps = tw::platform::long_path_steps(path, limit);
    if (steps.error != 0) {
        std::string_view trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
        std::size_t run = 0, longest = 0;
        for (const char c : path) {
            run = c == '/' ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        tw::fuzz::require(trimmed.find('/') == std::string_view::npos || longest + 1 >= limit,
                          "a path refused though it could be cut", path);
        return 0;
    }
    std::string joined;
    for (const std::string& part : steps.parts) {
        tw::fuzz::require(!part.empty() && part.size() < limit, "a part empty or not below the limit", part);
        joined += part;
    }
    std::string expected = without_separators(path);
    if (!path.empty() && path.back() == '/') expected += '.';
    tw::fuzz::require(without_separators(joined + steps.name) == expected, "the parts lose or add names", path);
    return 0;
}
