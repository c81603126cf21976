// What the NDJSON forwarder tests share: a forwarder writing into a
// temporary directory on a fake clock, and events of exact line sizes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "forward/ndjson_forwarder.hpp"
#include "forward/sample_event.hpp"
#include "test_support.hpp"

namespace tw {

inline constexpr std::uint64_t kMiB = 1'048'576;

// An event whose NDJSON line ("\n" included) is exactly `bytes` long.
inline Event event_with_line_size(std::size_t bytes) {
    const std::size_t base = sample_event(Severity::Info, "file.modified", "").to_json().size() + 1;
    return sample_event(Severity::Info, "file.modified", std::string(bytes - base, 'x'));
}

inline std::string line_of(const Event& event) {
    return event.to_json() + "\n";
}

class NdjsonTest : public ::testing::Test {
  protected:
    NdjsonTest()
        : clock(std::make_shared<FakeClock>(at())),
          live(dir.path() / "export" / "events.ndjson") {
        config.enabled = true;
        config.path = live.string();
        config.max_file_mb = 1;
        config.keep_files = 3;
    }

    std::unique_ptr<NdjsonForwarder> open() {
        return std::make_unique<NdjsonForwarder>(config, dir.path(), clock);
    }
    std::filesystem::path copy(int n) const { return std::filesystem::path(live.string() + "." + std::to_string(n)); }

    TempDir dir;
    std::shared_ptr<FakeClock> clock;
    std::filesystem::path live;
    NdjsonForwardConfig config;
};

}  // namespace tw
