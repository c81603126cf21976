// Log lines show an error's outermost message only. For every file or
// folder operation of the agent that fails, that message names the
// system's reason after the operation and its path, and the whole chain
// that `main` prints does not say it twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "agent/security_startup.hpp"
#include "config/config_loader.hpp"
#include "forward/ndjson_forwarder.hpp"
#include "incident/monitoring_loop.hpp"
#include "incident/report_delivery.hpp"
#include "incident/sample_report.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "storage/event_store.hpp"
#include "storage/store_location.hpp"
#include "storage/store_lock.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

// What a failed operation threw, as a log line and `main` show it.
struct Shown {
    std::string outermost;
    std::string chain;
};

Shown shown_failure(const std::function<void()>& operation) {
    try {
        operation();
    } catch (...) {
        return {error_message(std::current_exception()), error_chain(std::current_exception())};
    }
    return {};
}

TEST(FileErrorReasons, TheOutermostMessageOfAFailedFileOperationNamesTheSystemsReasonOnce) {
    TempDir dir;
    // A file stands where each operation needs a folder.
    const std::filesystem::path file = dir.path() / "a-file";
    write_file(file, "a file where a folder belongs");
    const std::filesystem::path under = file / "data";
    const std::string folder = platform::utf8_from_path(under);

    Config config;
    config.storage.base_dir = under;
    config.security.auth.enabled = false;
    config.security.process.enabled = false;
    config.security.fim.enabled = false;

    struct Case {
        const char* operation;
        std::string context;  // what the message starts with, before the reason
        std::function<void()> run;
    };
    const std::filesystem::path db = under / "brennock.db";
    const Case cases[] = {
        {"the store's folder", "creating " + folder, [&] { check_store_location(db); }},
        {"the store's lock", "creating " + folder, [&] { (void)lock_event_store(db); }},
        {"the store", "creating " + folder, [&] { (void)open_event_store(db); }},
        {"security auditing's wait",
         "creating " + folder,
         [&] {
             Channel<Notification> queue = make_notification_queue();
             SecurityHandle handle = start_security_auditing_or_wait(config, queue.sender, RunningFlag{});
             const std::string why = handle.not_started ? handle.not_started->error : "it started";
             handle.not_started->stop(handle);
             handle.not_started.reset();
             throw Error(why);
         }},
        {"the NDJSON export", "creating " + platform::utf8_from_path(under / "export"),
         [&] { NdjsonForwarder(NdjsonForwardConfig{}, under, system_clock()); }},
        {"an incident report", "writing " + platform::utf8_from_path(under / "INC-2026-000013.json"),
         [&] { save_incident_report(full_report(), {under, under}); }},
        {"a report folder that is a file",
         "creating " + platform::utf8_from_path(file),
         [&] {
             Config c = config;
             c.storage.incidents_dir = file;
             Channel<Notification> queue = make_notification_queue();
             run_monitoring_loop(c, queue.sender, {}, RunningFlag{}, host_monitoring_environment(RunningFlag{}));
         }},
        {"the count of lost events", "keeping the count of lost events in " + platform::utf8_from_path(under / "x.lost"),
         [&] { keep_loss(under / "x.lost", LostEvents{}); }},
        {"the default configuration file", "writing default config to " + platform::utf8_from_path(under / "t.toml"),
         [&] { (void)load_agent_config(under / "t.toml"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const Shown failure = shown_failure(c.run);
        ASSERT_THAT(failure.outermost, testing::StartsWith(c.context + ": "));
        const std::string reason = failure.outermost.substr(c.context.size() + 2);
        EXPECT_FALSE(reason.empty());
        if (!platform::kWindowsPaths) EXPECT_THAT(reason, testing::EndsWith("Not a directory"));
        // `main` prints the chain: the reason once.
        EXPECT_EQ(failure.chain, failure.outermost);
    }
}

}  // namespace
}  // namespace tw
