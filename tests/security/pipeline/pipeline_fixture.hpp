// Shared pieces of the pipeline tests: a pipeline over a temporary store
// with a fake clock, recording forwarders, captured log lines, event
// builders and readers of the stored rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/event.hpp"
#include "forward/forwarder.hpp"
#include "log_capture.hpp"
#include "security/pipeline/pipeline_thread.hpp"
#include "security/pipeline/security_pipeline.hpp"
#include "storage/event_store.hpp"
#include "test_support.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

using namespace std::chrono_literals;

// 2026-03-05 10:00:00 UTC.
inline const UtcTime kTestNow = std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(10);

// Keeps every forwarded event in order and counts flushes; when constructed with fail set, each
// forward throws before recording, so forwarded stays empty.
class RecordingForwarder : public Forwarder {
public:
    RecordingForwarder(std::string name, bool fail = false) : name_(std::move(name)), fail_(fail) {}

    std::string_view name() const override { return name_; }
    void forward(const Event& event) override {
        if (fail_) throw Error("disk full");
        forwarded.push_back(event);
    }
    // Only counts the call; forwarded is left as it is.
    void flush() override { ++flushes; }

    std::vector<Event> forwarded;
    int flushes = 0;

private:
    std::string name_;
    bool fail_;
};

// Outcome is set to Success whatever Event::make left in it, so every builder below starts from a
// successful event.
inline Event make_test_event(Category category, std::string action, std::string message, UtcTime ts) {
    Event e = Event::make(category, action, std::move(message), ts);
    e.outcome = Outcome::Success;
    return e;
}

// A Session "session.start" event whose message is "<user> logged in"; user is read for the
// message before it is moved into e.user, so those two steps must keep their order.
inline Event logon_event(std::string user, std::string protocol, UtcTime ts, std::vector<std::string> keys,
                         std::optional<std::string> src_ip = std::nullopt) {
    Event e = make_test_event(Category::Session, "session.start", user + " logged in", ts);
    e.user = std::move(user);
    e.src_ip = std::move(src_ip);
    e.session_keys = std::move(keys);
    e.set_detail("protocol", protocol);
    return e;
}

// A Process "process.start" event linked by "pid:<pid>" (pid 42 gives "pid:42"); command_line
// feeds the message before it is moved into the process info.
inline Event process_event_of(std::string name, std::string command_line, UtcTime ts, std::uint32_t pid,
                              std::vector<std::string> session_keys = {}) {
    Event e = make_test_event(Category::Process, "process.start", "process started: " + command_line, ts);
    ProcessInfo p;
    p.pid = pid;
    p.name = std::move(name);
    p.command_line = std::move(command_line);
    e.process = std::move(p);
    e.session_keys = std::move(session_keys);
    e.link_keys = {"pid:" + std::to_string(pid)};
    return e;
}

// path goes into the message first and is moved into target only afterwards.
inline Event file_event(std::string path, UtcTime ts) {
    Event e = make_test_event(Category::File, "file.modified", "file modified: " + path, ts);
    e.target = std::move(path);
    return e;
}

// Waits of a millisecond for loops the tests step one iteration at a
// time, with a clock of their own.
inline constexpr PipelineTimings kSteppedTimings{std::chrono::milliseconds(1),
                                                 std::chrono::milliseconds(1)};

// Each test gets its own temporary directory for the store, a fake clock set to kTestNow, and the
// server name "host1".
class PipelineTest : public ::testing::Test {
protected:
    PipelineTest() { config_.server.name = "host1"; }

    std::filesystem::path db_path() const { return dir_.path() / "brennock.db"; }

    // Opens the store at db_path on each call and gives the pipeline a fresh counting UUID source,
    // so session ids start again from 1 for every pipeline made.
    std::unique_ptr<SecurityPipeline> make_pipeline() {
        auto p = std::make_unique<SecurityPipeline>(open_event_store(db_path()), config_, clock_);
        p->sessions = SessionTable(counting_uuids());
        return p;
    }

    // UUID bytes 00 00 01, 00 00 02, ...: ids S260305-000001 and so on.
    static UuidSource counting_uuids() {
        // The counter lives behind a shared_ptr, so copies of the returned function continue one
        // sequence; v = 258 gives bytes 0, 1, 2, and bits above the low 24 are dropped by the
        // casts.
        auto n = std::make_shared<int>(0);
        return [n] {
            std::array<std::uint8_t, 16> u{};
            const int v = ++*n;
            u[0] = static_cast<std::uint8_t>(v >> 16);
            u[1] = static_cast<std::uint8_t>(v >> 8);
            u[2] = static_cast<std::uint8_t>(v);
            return u;
        };
    }

    // The pipeline owns the forwarder; the returned reference points at the heap object held by
    // the unique_ptr, so it stays valid while the pipeline keeps it, even if the vector grows.
    RecordingForwarder& add_forwarder(SecurityPipeline& p, std::string name, bool fail = false) {
        auto f = std::make_unique<RecordingForwarder>(std::move(name), fail);
        auto& ref = *f;
        p.forwarders.push_back(std::move(f));
        return ref;
    }

    // A separate connection for looking at the rows.
    EventStore reader() { return open_event_store_read_only(db_path()); }

    // Collects the first column of every row as text, writing SQL NULL as "<null>".
    std::vector<std::string> column(const std::string& sql) {
        EventStore r = reader();
        auto st = r.conn.prepare(sql);
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.is_null(0) ? "<null>" : st.text(0));
        return out;
    }

    std::int64_t count(const std::string& table) {
        EventStore r = reader();
        return *r.conn.query_one<std::int64_t>("SELECT count(*) FROM " + table);
    }

    // Every stored row chains from the one before it, the first from
    // genesis.
    bool chain_links_intact() {
        EventStore r = reader();
        auto st = r.conn.prepare("SELECT prev_hash, hash FROM events ORDER BY id");
        // Walks the rows by id: each prev_hash must equal the hash of the row before, and the
        // first must equal GENESIS_HASH; an empty table counts as intact.
        std::string prev(GENESIS_HASH);
        while (st.step()) {
            if (st.text(0) != prev) return false;
            prev = st.text(1);
        }
        return true;
    }

    TempDir dir_;
    // Wall time starts at kTestNow and monotonic time at 24 hours; the tests advance it
    // themselves.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kTestNow, MonoTime(24h));
    Config config_;
};

}  // namespace tw
