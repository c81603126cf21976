// Shared pieces of the rule tests: an engine over an in-memory database
// with the audit schema and an open batch transaction (the login rules write `known_sources` through
// the batch's connection), a fake clock for the host's local offset, and
// builders for the events the rules look at.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "security/rules/rule_engine.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/event_schema.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/clock.hpp"

namespace tw {

using namespace std::chrono_literals;

inline const UtcTime kRuleT0 = std::chrono::sys_days(std::chrono::year(2024) / 3 / 4) + 10h;

inline Event rule_event(Category category, std::string action, std::chrono::nanoseconds at = 0s) {
    Event e = Event::make(category, action, "message of " + action, kRuleT0 + at);
    e.host = "web-01";
    return e;
}

inline Event login_event(std::string action, std::optional<std::string> src, std::optional<std::string> user,
                         std::chrono::nanoseconds at = 0s) {
    Event e = rule_event(action.starts_with("session.") ? Category::Session : Category::Auth, action, at);
    e.src_ip = std::move(src);
    e.user = std::move(user);
    e.outcome = action == "auth.failure" ? Outcome::Failure : Outcome::Success;
    return e;
}

inline Event process_event(std::string command_line, std::string name = "bash",
                           std::optional<std::string> parent = std::nullopt) {
    Event e = rule_event(Category::Process, "process.start");
    e.process = ProcessInfo{};
    e.process->pid = 4242;
    e.process->name = std::move(name);
    e.process->command_line = std::move(command_line);
    e.process->parent_name = std::move(parent);
    return e;
}

inline std::string detail_rule(const Event& alert) { return alert.details.value("rule", std::string()); }

inline std::vector<std::string> rule_names(const std::vector<Event>& alerts) {
    std::vector<std::string> out;
    for (const Event& a : alerts) out.push_back(detail_rule(a));
    return out;
}

class RuleEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_.emplace(EventStore{std::string(GENESIS_HASH),
                                  sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)});
        store_->conn.exec(kEventStoreSchema);
        tx_.emplace(store_->conn);
        writer_.emplace(EventWriter{store_->head, store_->conn});
        configure(RulesConfig{});
    }
    void TearDown() override { tx_.reset(); }

    // A fresh engine with these settings (cooldowns and history empty).
    void configure(const RulesConfig& rules) { engine_.emplace(rules, clock_); }

    std::vector<Event> eval(const Event& e) { return evaluate_rules(*engine_, e, *writer_); }

    RuleEngine& engine() { return *engine_; }
    sql::Db& conn() { return store_->conn; }

    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kRuleT0);
    std::optional<EventStore> store_;
    std::optional<sql::Transaction> tx_;
    std::optional<EventWriter> writer_;
    std::optional<RuleEngine> engine_;
};

}  // namespace tw
