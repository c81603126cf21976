/*
 * Generates the benchmark's events deterministically from their index n and writes them into a
 * cached SQLite store. generated_event builds every field from n alone, so each n gives the same
 * event on every run. build_store first stores the configuration-file versions as blobs. It then
 * inserts the events in batched transactions through an EventWriter, carrying the chain head from
 * batch to batch, and publishes the finished file under its versioned name by renaming it.
 */
#include "bench_store.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"

namespace tw::bench {

using namespace std::chrono;

namespace {

// Part of the cache file name: a new value makes build_store ignore stores built before.
constexpr int kStoreVersion = 3;
constexpr int kBatch = 50'000;
// Rare events are those with n % 10000 == 5000, such as 5000 and 15000; each such n has n % 10 ==
// 0, so each is a process event.
constexpr int kRareEvery = 10'000;
const UtcTime kStart = sys_days(2026y / 1 / 1);
// One million steps of 2.592 s give 2,592,000 s, which is 30 days.
constexpr milliseconds kStep{2'592};

// The keys of the stored contents, computed once.
const std::string& content_key(int k) {
    // Built once on first call, by hashing all kStoredContents versions.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kStoredContents; ++i) out.push_back(sha256_hex(stored_content(i)));
        return out;
    }();
    // Wraps k, so k = 1000 gives the key of version 0.
    return keys[static_cast<std::size_t>(k % kStoredContents)];
}

}  // namespace

std::string stored_content(int k) {
    std::string text = "<configuration>\n  <appSettings>\n";
    for (int line = 0; line < 60; ++line)
        text += fmt::format("    <add key=\"setting{}\" value=\"{}\" />\n", line, line == k % 60 ? k : line * 7);
    return text + "  </appSettings>\n</configuration>\n";
}

UtcTime event_time(int n) { return kStart + kStep * n; }
UtcTime first_event_time() { return event_time(0); }
UtcTime last_event_time() { return event_time(kEvents - 1); }

Event generated_event(int n) {
    const bool rare = n % kRareEvery == kRareEvery / 2;
    const std::string user = rare ? "CONTOSO\\auditor" : fmt::format("CONTOSO\\user{}", n % 211);
    Event e;
    // The jitter stays under 1 ms, far below the 2.592 s step, so times keep rising with n.
    e.ts = event_time(n) + microseconds(n % 1000);
    e.host = "srv-app-01";
    e.outcome = Outcome::Success;
    e.user = user;
    // n % 10 splits the events 4:3:2:1 into process, auth, file and service events.
    switch (n % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {
            e.category = Category::Process;
            e.action = "process.start";
            e.severity = Severity::Low;
            const std::string tool = rare ? "mimikatz.exe" : fmt::format("tool{}.exe", n % 97);
            e.process = ProcessInfo{static_cast<std::uint32_t>(4000 + n % 60000), 812, tool,
                                    "C:\\Tools\\" + tool,
                                    fmt::format("{} -NoProfile -File C:\\Scripts\\job-{}.ps1 -Days {} -Verbose", tool,
                                                n % 1543, n % 90),
                                    "C:\\Scripts", "explorer.exe", std::nullopt};
            e.message = fmt::format("process started: {} by {}", tool, user);
            // Formats n % 4099 as six hex digits, giving the kSessionIds distinct ids.
            e.session_id = fmt::format("S260101-{:06x}", n % kSessionIds);
            e.set_detail("elevated", n % 3 == 0);
            break;
        }
        case 4:
        case 5:
        case 6:
            e.category = Category::Auth;
            // Auth events whose n is divisible by 7 become failures at medium severity.
            e.action = n % 7 == 0 ? "auth.failure" : "session.start";
            e.outcome = n % 7 == 0 ? Outcome::Failure : Outcome::Success;
            e.severity = n % 7 == 0 ? Severity::Medium : Severity::Info;
            e.src_ip = fmt::format("10.{}.{}.{}", n % 13, n % 251, n % 199);
            e.message = fmt::format("Accepted password for {} from {} port {}", user, *e.src_ip, 40000 + n % 20000);
            e.set_detail("protocol", "rdp");
            break;
        case 7:
        case 8:
            e.category = Category::File;
            e.action = "file.modified";
            e.severity = Severity::Low;
            e.user.reset();
            e.target = fmt::format("C:\\inetpub\\wwwroot\\app{}\\web-{}.config", n % 17, n % 3011);
            e.message = fmt::format("file modified: {}", *e.target);
            // Names consecutive versions n and n+1, wrapped at kStoredContents.
            e.before_sha = content_key(n);
            e.after_sha = content_key(n + 1);
            break;
        default:
            e.category = Category::Service;
            e.action = "service.state";
            e.severity = Severity::Info;
            e.target = fmt::format("Service{}", n % 53);
            e.message = fmt::format("Service {} stopped", *e.target);
            e.set_detail("previous_state", "running");
            break;
    }
    return e;
}

std::filesystem::path build_store(int events) {
    const auto dir = std::filesystem::temp_directory_path() / "tarnwick-bench-cache";
    // For example, 200000 events give "200k", and kEvents gives "1m".
    const std::string size = events == kEvents ? "1m" : fmt::format("{}k", events / 1000);
    const auto path = dir / fmt::format("events-{}-v{}.db", size, kStoreVersion);
    if (std::filesystem::exists(path)) return path;

    std::filesystem::create_directories(dir);
    // Builds under a name that includes the process id, so the final path only ever appears
    // complete, through the rename.
    const auto building = dir / fmt::format("events-{}-v{}.building-{}.db", size, kStoreVersion, ::getpid());
    std::cerr << "building the benchmark store of " << events << " events at " << path << " (minutes; reused later)"
              << std::endl;
    {
        EventStore store = open_event_store(building);
        // A negative cache_size is in KiB: 524288 KiB is 512 MiB.
        store.conn.exec("PRAGMA cache_size=-524288");
        // Blobs go in first, so that the content keys of file events name stored contents.
        for (int k = 0; k < kStoredContents; ++k) (void)store_blob(store.conn, stored_content(k));
        for (int first = 0; first < events; first += kBatch) {
            sql::Transaction tx(store.conn);
            EventWriter writer{store.head, store.conn};
            for (int n = first; n < std::min(first + kBatch, events); ++n) {
                Event e = generated_event(n);
                insert_event(writer, e);
            }
            tx.commit();
            // The next batch's writer continues the chain from this batch's last event.
            store.head = writer.head;
            std::cerr << "  " << std::min(first + kBatch, events) << " events" << std::endl;
        }
        // Merges the full-text index's segments once, after all inserts.
        store.conn.exec("INSERT INTO events_fts(events_fts) VALUES('optimize')");
        // Moves the WAL contents into the main file so the finished store is a single file.
        store.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // The store's connection has closed at the end of the block above, before its side files are
    // removed.
    std::filesystem::remove(building.string() + "-wal");
    std::filesystem::remove(building.string() + "-shm");
    std::filesystem::rename(building, path);
    return path;
}

}  // namespace tw::bench
