/*
 * These tests check the derived accessors of Config: storage paths fall back to the base directory
 * unless set explicitly, oversized duration settings clamp to the largest Nanos value instead of
 * wrapping, and NDJSON forwarding settings clamp zero values upward and saturate byte counts. Each
 * test builds a config, either by parsing TOML text or by assigning fields, then compares the
 * accessor results.
 */
#include <gtest/gtest.h>

#include <limits>

#include "config/config.hpp"
#include "storage/event_store.hpp"
#include "config/config_reader.hpp"

namespace tw {
namespace {

TEST(ConfigPaths, DerivedPathsFollowTheBaseDirectoryUnlessSet) {
    // Only logs_dir and an empty database are given, so base_dir keeps its default and the other
    // paths derive from it.
    Config config =
        parse_config_toml("storage = { logs_dir = 'D:\\logs' }\n[security]\ndatabase = \"\"\n");
    EXPECT_EQ(config.storage.base_dir, "./data");
    EXPECT_EQ(config.storage.logs_directory(), "D:\\logs");
    EXPECT_EQ(config.storage.service_log_file(),
              std::filesystem::path("D:\\logs") / "tarnwick.log");
    // An empty database string still resolves to the default file under base_dir.
    EXPECT_EQ(database_path(config), "./data/brennock.db");
    EXPECT_EQ(config.storage.incidents_directory(), "./data/incidents");

    // An explicitly empty incidents_dir is returned unchanged rather than replaced by the default.
    config.storage.incidents_dir = "";
    EXPECT_EQ(config.storage.incidents_directory(), "");
    config.security.database = "/var/audit.db";
    EXPECT_EQ(database_path(config), "/var/audit.db");
}

TEST(ConfigDurations, HugeSettingsSaturateInsteadOfOverflowing) {
    constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();
    constexpr Nanos kForever(std::numeric_limits<Nanos::rep>::max());
    Config config;
    // Converting this many seconds to nanoseconds would overflow, so the accessor must saturate.
    config.incident.pre_incident_seconds = 9'223'372'036'854'775'807ULL;
    config.monitoring.normal_interval_seconds = kMaxU64;
    config.security.process.poll_interval_ms = kMaxU64;
    config.security.retention_days = std::numeric_limits<std::uint32_t>::max();
    config.security.fim.debounce_ms = kMaxU64;
    config.security.rules.alert_cooldown_seconds = kMaxU64;
    EXPECT_EQ(config.incident.pre_incident(), kForever);
    EXPECT_EQ(config.monitoring.normal_interval(), kForever);
    EXPECT_EQ(config.security.process.poll_interval(), kForever);
    EXPECT_EQ(config.security.retention(), kForever);
    EXPECT_EQ(config.security.fim.debounce(), kForever);
    EXPECT_EQ(config.security.rules.alert_cooldown(), kForever);

    EXPECT_EQ(Config{}.security.hold(), std::chrono::seconds(2));
    EXPECT_EQ(Config{}.security.retention(), std::chrono::hours(24 * 30));
}

TEST(ConfigForward, EffectiveNdjsonValues) {
    NdjsonForwardConfig ndjson;
    EXPECT_EQ(ndjson.max_file_bytes(), 100ULL * 1'048'576);
    EXPECT_EQ(ndjson.kept_files(), 5U);
    EXPECT_EQ(ndjson.export_file("/base"), "/base/export/events.ndjson");
    // Zero settings are raised to minimums of one MiB and one kept file.
    ndjson.max_file_mb = 0;
    ndjson.keep_files = 0;
    ndjson.path = "/x/e.ndjson";
    EXPECT_EQ(ndjson.max_file_bytes(), 1'048'576U);
    EXPECT_EQ(ndjson.kept_files(), 1U);
    EXPECT_EQ(ndjson.export_file("/base"), "/x/e.ndjson");
    ndjson.max_file_mb = 17'592'186'044'416ULL;  // times 1 MiB exceeds 64 bits
    EXPECT_EQ(ndjson.max_file_bytes(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tw
