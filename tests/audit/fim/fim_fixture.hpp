// Shared pieces of the file-integrity tests: a watched directory and an
// audit database in a temporary directory, the monitor's context over
// them, an event channel standing for the pipeline (which commits the rows
// that travel with the events, as the pipeline does), and readers of the
// rows and blobs the monitor wrote.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audit/fim/fim_context.hpp"
#include "audit/fim/file_check.hpp"
#include "config/fim_config.hpp"
#include "security/pipeline_message.hpp"
#include "security/redactor.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_store.hpp"
#include "test_support.hpp"

namespace tw {

// Settings for a Linux test tree: the patterns the tests rely on, nothing
// of the Windows defaults.
inline FimConfig test_fim_settings() {
    FimConfig s;
    s.paths.clear();
    s.exclude = {"*.tmp", "*/skip/*"};
    s.content_exclude = {"*.pem", "*/id_rsa"};
    return s;
}

// While alive, the calling thread and the threads it starts go through
// file permissions like any other account: as root, the capabilities that
// bypass them leave the thread's effective set (and come back at the
// end), so tests of unreadable files and directories run as root too.
// `active()` is false when they could not be dropped.
class PermissionsEnforced {
public:
    PermissionsEnforced() {
        if (geteuid() != 0) {
            active_ = true;
            return;
        }
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        dropped_ = active_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~PermissionsEnforced() {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    PermissionsEnforced(const PermissionsEnforced&) = delete;
    PermissionsEnforced& operator=(const PermissionsEnforced&) = delete;

    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool active_ = false;
};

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
        : root_((dir_.path() / "watched").string()),
          store_(open_event_store(dir_.path() / "db" / "brennock.db")),
          channel_(make_event_channel(10000)) {
        std::filesystem::create_directories(root_);
    }

    FimContext& ctx() {
        if (!ctx_) ctx_.emplace(settings_, store_.conn, builtin_redaction_rules(redact_), std::vector{root_});
        return *ctx_;
    }

    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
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

}  // namespace tw
