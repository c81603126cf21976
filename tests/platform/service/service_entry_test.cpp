/*
 * Drives platform::service_main through FakeServiceControl, which records every status report and
 * lets a test send control codes from another thread. A ServiceBody is built from a run function,
 * a stop function and an optional start check. service_main registers, consults the start check,
 * reports Running, runs the body, and reports Stopped with an exit code once run returns. The
 * fixture captures every log line at Debug level so tests can count what service_main logs. Its
 * promises let a test hold the body inside its shutdown and see what the manager is told in the
 * meantime.
 */
#include "platform/service/service_entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/running_flag.hpp"
#include "platform/service/fake_service_control.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using platform::ServiceStatusReport;

class ServiceEntryTest : public testing::Test {
protected:
    // Lines are collected under a mutex because the body and the control handler log from threads
    // other than the test's.
    void SetUp() override {
        log::install_for_tests(log::Filter::at_level(log::Level::Debug),
                               [this](const std::string& line) {
                                   std::lock_guard lock(log_mutex_);
                                   log_.push_back(line);
                               });
    }
    // Removing the sink keeps later tests from writing into this fixture's vector once it is
    // destroyed.
    void TearDown() override { log::uninstall_for_tests(); }
    std::vector<std::string> log_lines() {
        std::lock_guard lock(log_mutex_);
        // Returns a copy, so the caller can inspect it while other threads may still be logging.
        return log_;
    }

    // A body that runs until its flag is cleared, then waits for
    // `shutdown_done_` before it returns (the agent's shutdown).
    platform::ServiceBody waiting_body() {
        // Both lambdas hold copies of this flag; the test relies on those copies sharing one
        // state, so that stop() in the stop function ends the wait loop in run.
        RunningFlag flag;
        return {[this, flag] {
                    // The loop ends once wait_for returns false after stop(); the empty body only
                    // waits again after each 10 s period.
                    while (flag.wait_for(10s)) {
                    }
                    flag_seen_cleared_.set_value();
                    // Blocking here keeps run from returning, so the test can check that no
                    // Stopped report goes out before shutdown_done_ is set.
                    shutdown_done_.get_future().wait();
                },
                [flag] { flag.stop(); }};
    }

    FakeServiceControl scm_;
    std::promise<void> flag_seen_cleared_;
    std::promise<void> shutdown_done_;

private:
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

TEST_F(ServiceEntryTest, StopAnswersAtOnceAndStoppedFollowsTheAgentsShutdown) {
    const platform::ServiceBody body = waiting_body();
    std::thread service([&] { platform::service_main(scm_, body); });
    ASSERT_TRUE(scm_.wait_for_reports(1));
    EXPECT_EQ(scm_.registered_name(), "Tarnwick");
    EXPECT_EQ(scm_.reports(), std::vector<ServiceStatusReport>{platform::running_status_report()});
    // The second value, 4 here and 1 in the final report, matches the state numbers the
    // service-control parser reads as Running and Stopped.
    EXPECT_EQ(platform::running_status_report(), (ServiceStatusReport{0x10, 4, 5, 0, 0, 0, 30000}));

    // Interrogate gets kNoError without adding a report, as the count of 1 checked later shows;
    // pause is answered as not implemented.
    EXPECT_EQ(scm_.control(platform::kServiceControlInterrogate), platform::kNoError);
    EXPECT_EQ(scm_.control(platform::kServiceControlPause), platform::kErrorCallNotImplemented);
    EXPECT_EQ(scm_.control(platform::kServiceControlStop), platform::kNoError);
    // Waiting until the body has seen its flag cleared makes the second stop arrive during
    // shutdown rather than before it.
    flag_seen_cleared_.get_future().wait();
    // A second stop during shutdown changes nothing; Running stays until
    // the agent has finished.
    EXPECT_EQ(scm_.control(platform::kServiceControlStop), platform::kNoError);
    EXPECT_EQ(scm_.reports().size(), 1u);

    shutdown_done_.set_value();
    service.join();
    // Only the state (1) and the third value (0) change from the Running report; the exit code
    // stays 0.
    EXPECT_EQ(scm_.reports().back(), (ServiceStatusReport{0x10, 1, 0, 0, 0, 0, 30000}));
    EXPECT_EQ(scm_.reports().size(), 2u);
    EXPECT_TRUE(log_lines().empty());
}

// Shutdown and preshutdown each end the body as stop does, while every other code listed,
// including values far above the defined ones, gets kErrorCallNotImplemented.
TEST_F(ServiceEntryTest, EveryStopKindEndsTheAgentAndOtherControlsAreNotImplemented) {
    for (std::uint32_t stop_kind : {platform::kServiceControlShutdown, platform::kServiceControlPreshutdown}) {
        FakeServiceControl scm;
        RunningFlag flag;
        const platform::ServiceBody body{[flag] {
                                             while (flag.wait_for(10s)) {
                                             }
                                         },
                                         [flag] { flag.stop(); }};
        std::thread service([&] { platform::service_main(scm, body); });
        ASSERT_TRUE(scm.wait_for_reports(1));
        for (std::uint32_t other : {2u, 3u, 6u, 7u, 10u, 12u, 13u, 14u, 16u, 32u, 128u, 255u, 999u})
            EXPECT_EQ(scm.control(other), platform::kErrorCallNotImplemented) << other;
        EXPECT_EQ(scm.control(stop_kind), platform::kNoError);
        service.join();
        // stopped_status_report takes the exit code, so false and true stand for 0 and 1, as the
        // body-error test's exit code 1 shows.
        EXPECT_EQ(scm.reports().back(), platform::stopped_status_report(false)) << stop_kind;
    }
}

// A throwing run is caught: one ERROR line with the message is logged, and Stopped with exit code
// 1 follows the Running report.
TEST_F(ServiceEntryTest, ABodyErrorIsLoggedOnceAndStopsWithExitCodeOne) {
    platform::service_main(scm_, {[] { throw Error("monitoring failed"); }, [] {}});
    EXPECT_EQ(scm_.reports(), (std::vector<ServiceStatusReport>{platform::running_status_report(),
                                                                  platform::stopped_status_report(true)}));
    EXPECT_EQ(scm_.reports().back().win32_exit_code, 1u);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::HasSubstr("ERROR agent exited with an error error=monitoring failed"));
}

TEST_F(ServiceEntryTest, WithoutRegistrationNothingIsReportedAndWithoutBodyItStopsAtOnce) {
    // With registration refused, service_main returns with no report and no log, and the body is
    // never run; otherwise waiting_body would block this call.
    scm_.refuse_registration = true;
    platform::service_main(scm_, waiting_body());
    EXPECT_TRUE(scm_.reports().empty());
    EXPECT_TRUE(log_lines().empty());

    FakeServiceControl scm;
    // A default ServiceBody has nothing to run, yet Running is still reported before the clean
    // Stopped.
    platform::service_main(scm, {});
    EXPECT_EQ(scm.reports(), (std::vector<ServiceStatusReport>{platform::running_status_report(),
                                                                 platform::stopped_status_report(false)}));
}

// A body that cannot start says so once the manager is reached: the
// service stops at once with the exit code it gives, never reported
// Running and never run. A start that lets the body go on changes nothing.
TEST_F(ServiceEntryTest, ABodyThatCannotStartStopsWithItsExitCodeWithoutRunning) {
    struct Case {
        const char* name;
        std::function<std::uint32_t()> start;
        std::vector<ServiceStatusReport> reports;
        bool ran;
        std::size_t log_lines;
    };
    // A nonzero start result becomes the exit code of a single Stopped report. A start that throws
    // is logged once and gives exit code 1. Zero lets the body run between Running and Stopped.
    const Case cases[] = {
        {"refused", [] { return platform::kErrorBadConfiguration; },
         {platform::stopped_status_report(platform::kErrorBadConfiguration)}, false, 0},
        {"failed", []() -> std::uint32_t { throw Error("no log"); }, {platform::stopped_status_report(1)}, false, 1},
        {"started", [] { return std::uint32_t{0}; },
         {platform::running_status_report(), platform::stopped_status_report(0)}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceControl scm;
        bool ran = false;
        // The fixture's log is shared across the loop, so each case counts only the lines added
        // since it began.
        const std::size_t lines_before = log_lines().size();
        platform::service_main(scm, {[&ran] { ran = true; }, [] {}, c.start});
        EXPECT_EQ(scm.reports(), c.reports);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(log_lines().size() - lines_before, c.log_lines);
    }
    // kErrorBadConfiguration passes through unchanged as exit code 1610.
    EXPECT_EQ(platform::stopped_status_report(platform::kErrorBadConfiguration).win32_exit_code, 1610u);
}

}  // namespace
}  // namespace tw
