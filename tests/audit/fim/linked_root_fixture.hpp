// A watched root that is a link to a folder, with the system's own
// watcher: the course each kind of link a system makes (a symbolic link;
// on Windows also a junction) is taken through. The folder holds a file,
// a subfolder with a file, a link to that subfolder and the agent's own
// logs folder.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audit/fim/monitor_fixture.hpp"
#include "log_capture.hpp"
#include "storage/fim_files.hpp"
#include "system_expectations.hpp"

namespace tw {

// The name of what a log line that begins with `start` names at its end,
// once it is found to be of that `kind` (no link) by its path.
inline std::string named_in_log(const LogCapture& log, const std::string& start, platform::FileKind kind) {
    for (const std::string& line : log.lines()) {
        const auto at = line.find(start);
        if (at == std::string::npos) continue;
        const std::string named = line.substr(at + start.size());
        const auto found = platform::file_metadata(named, false);
        if (!found || found->kind != kind) return "not what was expected: " + named;
        return platform::utf8_from_path(platform::path_from_utf8(named).filename());
    }
    return "no start log line";
}

class LinkedRootTest : public MonitorTest {
protected:
    using MakeLink = std::function<bool(const std::filesystem::path& target, const std::filesystem::path& link)>;

    // The folder, and the root as a link to it made by `make_link`, which
    // also makes the link below the root; false when the system does not
    // let the test make them.
    bool make_linked_root(const MakeLink& make_link) {
        write_file(www_ / "index.html", "one\n");
        write_file(www_ / "sub" / "app.conf", "port = 1\n");
        write_file(www_ / "logs" / "tarnwick.log", "started\n");
        if (!make_link(www_, dir_.path() / "wlink") || !make_link(www_ / "sub", www_ / "latest")) return false;
        root_ = platform::utf8_from_path(dir_.path() / "wlink");
        settings_.paths = {root_};
        agent_files_.folders = {platform::utf8_from_path(www_ / "logs")};  // named by the folder itself
        system_watcher_ = true;
        return true;
    }

    // The baseline counts and records the files under the root, by their
    // paths through it, with the link below the root as a link and the
    // agent's logs left out; the start log names the folder. Changes made
    // in the folder are recorded in real time, and by a periodic scan when
    // the watcher is held.
    void expect_watched_through_the_link() {
        LogCapture log;
        start();
        ASSERT_TRUE(wait_for_log(log, "file integrity baseline recorded"));
        EXPECT_EQ(log.count("file integrity baseline recorded roots=1 files=3 "), 1u);
        EXPECT_EQ(folder_logged(log), platform::utf8_from_path(www_.filename()));
        EXPECT_THAT(rows(), ::testing::ElementsAre(path("index.html"), path("latest"), path("sub/app.conf")));
        const auto link = fim_read_record(store_.conn, path("latest"));
        ASSERT_TRUE(link && link->blob_sha);
        EXPECT_THAT(load_blob(store_.conn, *link->blob_sha).value_or(""), ::testing::StartsWith("-> "));
        let_wine_watch_subfolders(www_);

        struct Step {
            std::filesystem::path file;
            std::string content, action, target, diff;
        };
        for (const Step& s : {Step{www_ / "sub" / "app.conf", "port = 2\n", "file.modified", path("sub/app.conf"),
                                   "-port = 1\n+port = 2\n"},
                              Step{www_ / "new.txt", "new\n", "file.created", path("new.txt"), "+new\n"}}) {
            write_file(s.file, s.content);
            auto e = next_event();
            ASSERT_TRUE(e) << s.target;
            EXPECT_EQ(e->action, s.action);
            EXPECT_EQ(e->target, s.target);
            EXPECT_EQ(e->details["detected_by"], "realtime");
            EXPECT_THAT(e->details.value("diff", ""), ::testing::HasSubstr(s.diff));
        }
        write_file(www_ / "logs" / "tarnwick.log", "started\nstill running\n");
        EXPECT_FALSE(next_event(std::chrono::seconds(1))) << "the agent's own log is never recorded";
        stop();

        // A change whose notification the held watcher cannot pass on.
        rescan_ = std::chrono::seconds(1);
        start();
        ASSERT_TRUE(wait_for_log(log, "file integrity baseline verified"));
        gate_->close();
        write_file(www_ / "index.html", "two\n");
        const bool held = gate_->wait_held();
        auto e = next_event();
        gate_->open();
        ASSERT_TRUE(held);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->action, "file.modified");
        EXPECT_EQ(e->target, path("index.html"));
        EXPECT_EQ(e->details["detected_by"], "periodic scan");
        EXPECT_FALSE(next_event(std::chrono::seconds(2))) << "the notification let through later finds nothing new";
        EXPECT_FALSE(fim_read_record(store_.conn, path("latest/app.conf"))) << "the link below the root is not followed";
        EXPECT_EQ(log.count("WARN"), 0u);
    }

    std::vector<std::string> rows() {
        std::vector<std::string> out;
        auto st = store_.conn.prepare("SELECT path FROM fim_files ORDER BY path");
        while (st.step()) out.push_back(st.text(0));
        return out;
    }

    // The name of the folder the start log names for the root, once it is
    // found to be that very folder (no link) by its path.
    std::string folder_logged(const LogCapture& log) const {
        return named_in_log(log, "INFO watched path is a link; watching the folder it leads to path=" + root_ +
                                     " folder=",
                            platform::FileKind::Directory);
    }

    const std::filesystem::path www_ = dir_.path() / "www";
};

}  // namespace tw
