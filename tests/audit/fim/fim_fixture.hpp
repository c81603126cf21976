// Shared pieces of the file-integrity tests: a watched directory and an
// audit database in a temporary directory, the monitor's context over
// them, an event channel standing for the pipeline (which commits the rows
// that travel with the events, as the pipeline does), and readers of the
// rows and blobs the monitor wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audit/fim/file_check.hpp"
#include "audit/fim/file_scan.hpp"
#include "audit/fim/fim_context.hpp"
#include "config/fim_config.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "security/redactor.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_store.hpp"
#include "test_support.hpp"

namespace tw {

// Settings for a test tree: the patterns the tests rely on, nothing of the
// Windows defaults. Patterns match the path as the system spells it, so a
// folder pattern uses the system's separator.
inline FimConfig test_fim_settings() {
    FimConfig s;
    s.paths.clear();
    s.exclude = {"*.tmp", platform::to_native_separators("*/skip/*")};
    s.content_exclude = {"*.pem", platform::to_native_separators("*/id_rsa")};
    return s;
}

// What the pipeline does with a file change it stored: its row becomes
// durable. Returns the change's event.
inline Event commit_file_change(sql::Db& db, FileChange change) {
    fim_apply_record(db, change.row.path, change.row.record);
    change.row.settlement->committed();
    return std::move(change.event);
}

class FimFixture : public ::testing::Test {
protected:
    FimFixture()
        : root_(platform::utf8_from_path(dir_.path() / "watched")),
          store_(open_event_store(dir_.path() / "db" / "brennock.db")),
          channel_(make_event_channel(10000)) {
        std::filesystem::create_directories(root_);
    }

    FimContext& ctx() {
        if (!ctx_) ctx_.emplace(settings_, store_.conn, builtin_redaction_rules(redact_), std::vector{root_});
        return *ctx_;
    }

    // The system's own form of a path below the watched root, as the
    // monitor reports it ("\\" between names on Windows).
    std::string path(const std::string& relative) const {
        return platform::utf8_from_path(platform::path_from_utf8(root_ + "/" + relative).make_preferred());
    }
    void write(const std::string& relative, const std::string& content) { write_file(path(relative), content); }

    // Checks the file; a change is committed at once, as the pipeline
    // would commit it with its event.
    std::optional<Event> check(const std::string& relative, DetectedBy by = DetectedBy::Realtime) {
        std::optional<FileChange> change = fim_check_file(ctx(), path(relative), by);
        if (!change) return std::nullopt;
        return commit(std::move(*change));
    }

    Event commit(FileChange change) { return commit_file_change(store_.conn, std::move(change)); }

    std::optional<FimFileRecord> row(const std::string& relative) {
        return fim_read_record(store_.conn, path(relative));
    }

    std::string blob(const std::string& key) { return load_blob(store_.conn, key).value(); }

    // Every file change sent so far, as it was sent.
    std::vector<FileChange> sent_changes() {
        std::vector<FileChange> out;
        PipelineMessage m;
        while (channel_.receiver.try_recv(m) == RecvStatus::Value) out.push_back(std::get<FileChange>(std::move(m)));
        return out;
    }

    // The events of every file change sent so far, committed.
    std::vector<Event> sent() {
        std::vector<Event> out;
        for (FileChange& c : sent_changes()) out.push_back(commit(std::move(c)));
        return out;
    }

    TempDir dir_;
    std::string root_;
    EventStore store_;
    Channel<PipelineMessage> channel_;
    FimConfig settings_ = test_fim_settings();
    bool redact_ = true;
    std::optional<FimContext> ctx_;
};

// A scan over the fixture's tree, and what it sent and recorded.
using Change = std::pair<std::string, std::string>;  // action, target

class FileScanTest : public FimFixture {
protected:
    bool scan(DetectedBy by = DetectedBy::PeriodicScan, bool suppress = false) {
        return fim_scan(ctx(), by, suppress, channel_.sender);
    }

    std::vector<Change> changes() {
        std::vector<Change> out;
        for (const Event& e : sent()) out.emplace_back(e.action, *e.target);
        return out;
    }

    std::vector<std::string> rows() {
        std::vector<std::string> out;
        auto st = store_.conn.prepare("SELECT path FROM fim_files ORDER BY path");
        while (st.step()) out.push_back(st.text(0));
        return out;
    }
};

}  // namespace tw
