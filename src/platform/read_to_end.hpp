// Reading an open file from where it stands to its end, for the
// whole-file reader of each system: the buffer starts at the size the file
// had and grows only to one byte past the limit, so a file that grows
// while it is read never takes more memory than that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/file_system.hpp"

namespace tw::platform {

// `read_some(buffer, size)` reads at most `size` bytes and returns how
// many (0 at the end), or nothing when the read failed, after putting the
// system's text in `out.error`. True when `out.bytes` holds everything up
// to the end; false when `out` is final: TooLarge (it grew past
// `max_bytes`) or Unreadable.
template <class ReadSome>
bool read_to_end(FileRead& out, std::uint64_t expected_size, std::uint64_t max_bytes, ReadSome&& read_some) {
    out.bytes.assign(static_cast<std::size_t>(std::min<std::uint64_t>(expected_size, max_bytes) + 1), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == out.bytes.size()) {
            if (filled > max_bytes) {  // it grew past the limit
                out.outcome = ReadOutcome::TooLarge;
                out.bytes.clear();
                return false;
            }
            out.bytes.resize(std::min<std::size_t>(out.bytes.size() * 2, max_bytes + 1));
        }
        const std::optional<std::size_t> n = read_some(out.bytes.data() + filled, out.bytes.size() - filled);
        if (!n) {
            out.outcome = ReadOutcome::Unreadable;
            out.bytes.clear();
            return false;
        }
        if (*n == 0) break;
        filled += *n;
    }
    out.bytes.resize(filled);
    return true;
}

}  // namespace tw::platform
