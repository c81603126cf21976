// Shared pieces of the fuzz targets: the check that ends a run when a
// property breaks, a scratch directory that lives as long as the process,
// and cutting one input into several texts.
//
// A target either returns normally or aborts; libFuzzer (and the
// sanitizers) record the input of every abort, crash, time-out and
// memory blow-up as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tw::fuzz {

// Prints what broke (texts shown escaped) and aborts.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

inline void require(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// A directory created on first use and removed, with everything in it,
// when the process ends.
const std::filesystem::path& scratch_dir();

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text cut at each `separator` into at most `max_parts` pieces, the
// last piece keeping the rest (separators included); empty pieces are kept.
std::vector<std::string_view> split_input(std::string_view text, char separator, std::size_t max_parts);

}  // namespace tw::fuzz
