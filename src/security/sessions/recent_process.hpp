// The recent-process buffer: every process the pipeline keeps (and every
// sudo command) for fifteen minutes, as evidence for attributing unowned
// changes to the login session that probably made them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/ring_buffer.hpp"
#include "util/clock.hpp"

namespace tw {

struct RecentProcess {
    std::string name;
    std::string command_line;  // after redaction and capping; empty when none
    std::optional<std::string> session_id;
    std::optional<std::string> user;
    std::optional<std::string> cwd;
    UtcTime ts{};
    std::uint32_t pid = 0;
};

inline constexpr std::chrono::seconds kRecentProcessWindow{900};
inline constexpr std::size_t kRecentProcessMaxLen = 20'000;

using RecentProcessBuffer = RingBuffer<RecentProcess>;

inline RecentProcessBuffer make_recent_process_buffer() {
    return RecentProcessBuffer(kRecentProcessWindow, kRecentProcessMaxLen);
}

}  // namespace tw
