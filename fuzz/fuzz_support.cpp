#include "fuzz_support.hpp"

#include <stdlib.h>

#include <cstdio>
#include <string>

#include "util/display_text.hpp"

namespace tw::fuzz {

void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "\nFINDING: %s\n", escape_for_display(what).c_str());
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", escape_for_display(detail).c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

struct ScratchDir {
    std::filesystem::path path;

    ScratchDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "tarnwick-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) fail("cannot create a scratch directory", templ);
        path = templ;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::filesystem::path& scratch_dir() {
    static const ScratchDir dir;
    return dir.path;
}

std::vector<std::string_view> split_input(std::string_view text, char separator, std::size_t max_parts) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < max_parts) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

}  // namespace tw::fuzz
