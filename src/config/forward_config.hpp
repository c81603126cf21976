// Settings of event forwarding: the `forward` table with its `ndjson` and
// `syslog` sub-tables. Both forwarders are off by default; the address and
// severity texts are interpreted when the forwarders are built.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/path_text.hpp"

namespace tw {

struct NdjsonForwardConfig {
    bool enabled = false;
    std::string path;  // empty: "export/events.ndjson" under the storage base directory
    std::uint64_t max_file_mb = 100;
    std::uint32_t keep_files = 5;

    // The rotation size in bytes: `max_file_mb` MiB with 0 taken as 1,
    // clamped to the largest 64-bit value instead of overflowing.
    std::uint64_t max_file_bytes() const {
        constexpr std::uint64_t mib = 1'048'576;
        const std::uint64_t mb = std::max<std::uint64_t>(max_file_mb, 1);
        if (mb > std::numeric_limits<std::uint64_t>::max() / mib)
            return std::numeric_limits<std::uint64_t>::max();
        return mb * mib;
    }
    // Rotated files kept: `keep_files` with 0 taken as 1.
    std::uint32_t kept_files() const { return std::max<std::uint32_t>(keep_files, 1); }
    // `path` when set, else `base_dir` joined with "export" and "events.ndjson".
    std::filesystem::path export_file(const std::filesystem::path& base_dir) const {
        if (!path.empty()) return platform::path_from_utf8(path);
        return base_dir / "export" / "events.ndjson";
    }

    bool operator==(const NdjsonForwardConfig&) const = default;
};

struct SyslogForwardConfig {
    bool enabled = false;
    std::string address;  // "udp://host:port" or "tcp://host:port"
    std::string min_severity = "info";

    bool operator==(const SyslogForwardConfig&) const = default;
};

struct ForwardConfig {
    NdjsonForwardConfig ndjson;
    SyslogForwardConfig syslog;

    bool operator==(const ForwardConfig&) const = default;
};

}  // namespace tw
