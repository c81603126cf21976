/*
 * Tests the `changes` listing and the `diff` command against a store filled through the query
 * fixture. `record_changes` writes six file changes, with ids 1 to 6, that between them cover each
 * kind of attribution, stored content that is present, absent or hash-only, and hostile bytes,
 * followed by one change too old for the window (id 7) and one auth event (id 8). The fixture
 * helpers run `cmd_changes` and `cmd_diff` against `config_`, either capturing their output or
 * capturing the error they raise. Event ids follow the order of the events passed to `add`, which
 * is what the expected "#id" values rely on.
 */
#include "cli/query/change_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/query/query_fixture.hpp"

namespace tw::cli {
namespace {

using testing::HasSubstr;

// Must call `record_changes` (or add its own events) before any command, because the store exists
// only once something is added; `MissingStore` relies on this.
class ChangesTest : public QueryTest {
protected:
    // The recorded changes: ids 1 to 6 in time order, then one change too
    // old for the default window and one event that is not a file change.
    void record_changes() {
        // `t` is the base time for the six changes, one minute apart; the listing shows it as
        // 10:00:00.
        const UtcTime t = kQueryNow - 3h;
        std::vector<Event> events;

        // Has a user, a session and a high-confidence attribution, giving "by alice (high
        // confidence) [session …]"; only the after content is stored, so its diff is all additions
        // and `--before` fails.
        Event created = change("file.created", "/etc/app.conf", t);
        created.user = "alice";
        created.session_id = "S260314-00ab12";
        created.set_detail_json("attribution", {{"confidence", "high"}, {"reason", "vim in the session"}});
        created.after_sha = add_blob("a\nb\n");
        events.push_back(created);

        Event modified = change("file.modified", "/etc/nginx/nginx.conf", t + 1min);
        // Confidence "none" prints as "unattributed" followed by the reason, even though no user
        // is set.
        modified.set_detail_json("attribution", {{"confidence", "none"}, {"reason", "no session was active"}});
        modified.before_sha = add_blob("worker_processes 1;\nevents {}\n");
        modified.after_sha = add_blob("worker_processes 4;\nevents {}\n");
        events.push_back(modified);

        // The "content" detail wins over the stored after blob: `diff` prints the detail's reason
        // and the two detail hashes instead of a diff.
        Event hash_only = change("file.modified", "/etc/ssh/sshd_config", t + 2min);
        hash_only.set_detail("content", "excluded from content storage");
        hash_only.set_detail("sha256_before", "aaaa");
        hash_only.set_detail("sha256_after", "bbbb");
        hash_only.after_sha = add_blob("PermitRootLogin yes\n");
        events.push_back(hash_only);

        Event deleted = change("file.deleted", "/srv/old.txt", t + 3min);
        deleted.user = "bob";
        // An attribution that is a string rather than an object still lists the user, with "?" as
        // its confidence.
        deleted.set_detail("attribution", "not an object");
        deleted.before_sha = add_blob("x\ny\n");
        events.push_back(deleted);

        // Holds an ESC sequence and a newline in the path, a CR in the user and invalid UTF-8 in
        // the content, which the output must escape or replace; see the `#5` lines.
        Event hostile = change("file.created", "/tmp/\x1b[31mred\nline", t + 4min);
        hostile.user = "carol\r";
        hostile.after_sha = add_blob(std::string("bad \xff\xfe bytes\n"));
        events.push_back(hostile);

        // Has no blobs and no details, so `diff` reports "hash-only file" and prints "-" for both
        // hashes.
        Event mode = change("file.permissions_changed", "/usr/local/bin/tool", t + 5min);
        events.push_back(mode);

        // Eight days old, outside the default 7-day window, so it is absent from the listing; this
        // change becomes id 7, and the auth event after it becomes id 8.
        events.push_back(change("file.modified", "/etc/app.conf", kQueryNow - 8 * 24h));
        events.push_back(event_at(Category::Auth, "auth.failure", "not a change", t));
        add(events);
    }

    static Event change(std::string action, std::string path, UtcTime ts) {
        // The message is the action without its "file." prefix followed by the path; for example,
        // "file.created" and "/srv/a" give "created: /srv/a".
        Event e = event_at(Category::File, action, action.substr(5) + ": " + path, ts, Severity::Low);
        e.target = std::move(path);
        return e;
    }

    // Runs `changes` with the given path filter, window and JSON switch; the fixed 200 is passed
    // through as the third field of `Changes`.
    Output changes_out(std::optional<std::string> path, bool json = false, std::string since = "7d") {
        return run([&](const QueryIo& io) { cmd_changes(config_, Changes{path, since, 200, json}, io); });
    }
    Output diff_out(std::int64_t id, bool before = false, bool after = false) {
        return run([&](const QueryIo& io) { cmd_diff(config_, Diff{id, before, after}, io); });
    }
    std::string diff_error(std::int64_t id, bool before = false, bool after = false) {
        return error_of([&](const QueryIo& io) { cmd_diff(config_, Diff{id, before, after}, io); });
    }
    // The "#id" of every listed change.
    static std::vector<std::string> listed(const std::string& out) {
        std::vector<std::string> ids;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with('#')) ids.push_back(line.substr(0, line.find(' ')));
        return ids;
    }
};

TEST_F(ChangesTest, ListsChangesWithWhoMadeThem) {
    record_changes();
    EXPECT_EQ(changes_out(std::nullopt).out,
              "#1       2026-03-14 10:00:00  created: /etc/app.conf\n"
              "          by alice (high confidence)  [session S260314-00ab12]\n"
              "#2       2026-03-14 10:01:00  modified: /etc/nginx/nginx.conf\n"
              "          by unattributed \u2014 no session was active\n"
              "#3       2026-03-14 10:02:00  modified: /etc/ssh/sshd_config\n"
              "          by unattributed\n"
              "#4       2026-03-14 10:03:00  deleted: /srv/old.txt\n"
              "          by bob (? confidence)\n"
              "#5       2026-03-14 10:04:00  created: /tmp/\\u{1b}[31mred\\nline\n"
              "          by carol\\r\n"
              "#6       2026-03-14 10:05:00  permissions_changed: /usr/local/bin/tool\n"
              "          by unattributed\n"
              "\n"
              "See a change in full: tarnwick diff <#id>   (--before / --after for the whole file)\n");

    const std::string lines = changes_out(std::nullopt, true).out;
    // JSON output is one object per line, with no footer: six lines for the six changes in the
    // window.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6);
    EXPECT_THAT(lines, testing::StartsWith("{\"id\":1,"));

    // An empty window prints a sentence as text but nothing at all as JSON.
    EXPECT_EQ(changes_out(std::nullopt, false, "1h").out, "No file changes in that window.\n");
    EXPECT_EQ(changes_out(std::nullopt, true, "1h").out, "");
}

TEST_F(ChangesTest, PathPatterns) {
    record_changes();
    struct Case {
        std::string path;
        std::vector<std::string> ids;
    };
    // Matching is case-insensitive on a substring of the path, '*' acts as a wildcard, the empty
    // pattern matches everything, and '%', quotes and "!=" match only themselves.
    const Case cases[] = {
        {"nginx", {"#2"}},
        {"NGINX.CONF", {"#2"}},
        {"/etc/*", {"#1", "#2", "#3"}},
        {"*.conf", {"#1", "#2"}},
        {"etc/app", {"#1"}},
        {"", {"#1", "#2", "#3", "#4", "#5", "#6"}},
        {"%", {}},
        {"x\" user=bob \"", {}},
        {"a!=b", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(listed(changes_out(c.path).out), c.ids) << c.path;
}

TEST_F(ChangesTest, DiffsOfStoredContents) {
    record_changes();
    EXPECT_EQ(diff_out(1).out,
              "#1  2026-03-14 10:00:00  created: /etc/app.conf\n"
              "by alice in session S260314-00ab12\n"
              "\n"
              "--- /etc/app.conf (before)\n+++ /etc/app.conf (after)\n@@ -0,0 +1,2 @@\n+a\n+b\n");
    // Both versions are stored, so the hunk has one changed line and one unchanged context line.
    EXPECT_EQ(diff_out(2).out,
              "#2  2026-03-14 10:01:00  modified: /etc/nginx/nginx.conf\n"
              "\n"
              "--- /etc/nginx/nginx.conf (before)\n+++ /etc/nginx/nginx.conf (after)\n@@ -1,2 +1,2 @@\n"
              "-worker_processes 1;\n+worker_processes 4;\n events {}\n");
    EXPECT_EQ(diff_out(3).out,
              "#3  2026-03-14 10:02:00  modified: /etc/ssh/sshd_config\n"
              "\n"
              "No content stored for this change (excluded from content storage). Hashes: aaaa -> bbbb\n");
    EXPECT_EQ(diff_out(4).out,
              "#4  2026-03-14 10:03:00  deleted: /srv/old.txt\nby bob\n\n"
              "--- /srv/old.txt (before)\n+++ /srv/old.txt (after)\n@@ -1,2 +0,0 @@\n-x\n-y\n");
    EXPECT_EQ(diff_out(6).out,
              "#6  2026-03-14 10:05:00  permissions_changed: /usr/local/bin/tool\n\n"
              "No content stored for this change (hash-only file). Hashes: - -> -\n");
    // The path and the content are shown escaped; the invalid bytes were
    // already replaced when the content was read.
    EXPECT_THAT(diff_out(5).out, HasSubstr("--- /tmp/\\u{1b}[31mred\\nline (before)\n+++ /tmp/\\u{1b}[31mred\\nline (after)\n@@ -0,0 +1 @@\n+bad \uFFFD\uFFFD bytes\n"));
}

TEST_F(ChangesTest, WholeVersions) {
    record_changes();
    EXPECT_EQ(diff_out(2, true).out, "worker_processes 1;\nevents {}\n");
    EXPECT_EQ(diff_out(2, false, true).out, "worker_processes 4;\nevents {}\n");
    // With both --before and --after given, only the before version is printed.
    EXPECT_EQ(diff_out(2, true, true).out, "worker_processes 1;\nevents {}\n");
    EXPECT_EQ(diff_out(5, false, true).out, "bad \uFFFD\uFFFD bytes\n");
    // A version that has no blob is an error naming the side and the path; the path is escaped
    // here just as it is in the listing.
    EXPECT_EQ(diff_error(1, true),
              "the before version of /etc/app.conf was not stored (secret, binary, too large, or didn't exist)");
    EXPECT_EQ(diff_error(4, false, true),
              "the after version of /srv/old.txt was not stored (secret, binary, too large, or didn't exist)");
    EXPECT_EQ(diff_error(5, true),
              "the before version of /tmp/\\u{1b}[31mred\\nline was not stored (secret, binary, too large, or didn't "
              "exist)");
}

// A whole stored version is the file's own bytes: piped or redirected it
// goes out byte for byte, on a terminal its control characters are shown
// escaped, so a watched file cannot move the cursor over a line it hides.
TEST_F(ChangesTest, WholeVersionOnATerminalIsShownEscaped) {
    // Uses its own single event without `record_changes`, so `id` comes from `add`.
    Event e = change("file.modified", "/etc/motd", kQueryNow - 1h);
    e.before_sha = add_blob("welcome\r\n");
    e.after_sha = add_blob("welcome\r\n\r\x1b[Aexploit ran\tok\x1b]0;title\x07\n");
    const std::int64_t id = add(e);
    struct Case {
        bool terminal;
        std::string out;
    };
    const Case cases[] = {
        {false, "welcome\r\n\r\x1b[Aexploit ran\tok\x1b]0;title\x07\n"},
        {true, "welcome\r\n\\r\\u{1b}[Aexploit ran\tok\\u{1b}]0;title\\u{7}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        std::ostringstream out, err;
        // The last QueryIo field says whether the output is a terminal: false passes the bytes
        // through unchanged, while true escapes CR, ESC and BEL but keeps tabs and newlines.
        cmd_diff(config_, Diff{id, false, true}, QueryIo{out, err, clock_, c.terminal});
        EXPECT_EQ(out.str(), c.out);
    }
}

TEST_F(ChangesTest, DiffErrors) {
    record_changes();
    // Id 99 was never recorded, and id 8 is the auth.failure event added last by `record_changes`.
    EXPECT_EQ(diff_error(99), "no event #99");
    EXPECT_EQ(diff_error(8), "event #8 is auth.failure \u2014 not a file change");

    // A damaged stored content fails the command, also when only the other
    // version is asked for.
    auto damage = writer().conn.prepare("UPDATE blobs SET data = ? WHERE sha256 = (SELECT before_sha FROM events WHERE id = 2)");
    damage.bind_blob(1, "\xff\xff\xff");
    damage.run();
    EXPECT_THAT(diff_error(2, false, true), HasSubstr("deflate stream"));
}

// A change of values that redaction hides leaves two equal stored texts:
// `diff` says so instead of printing an empty diff, for the changes the
// monitor records now and for those recorded with "(+0 -0)" before.
TEST_F(ChangesTest, DiffOfHiddenValuesOnly) {
    // Before and after point to the same blob, so the two texts are equal and no diff lines could
    // be printed.
    const std::string text = "<add key=\"SmtpPassword\" value=\"***\" />\n";
    Event now = change("file.modified", "C:\\inetpub\\site\\web.config", kQueryNow - 2h);
    now.message = "Modified C:\\inetpub\\site\\web.config (40 -> 40 bytes, only hidden values changed)";
    now.set_detail("content", "only hidden values changed");
    now.set_detail("sha256_before", "aaaa");
    now.set_detail("sha256_after", "bbbb");
    now.before_sha = now.after_sha = add_blob(text);
    // The copy shares the blobs and the hashes of `now`; only its message and details are replaced
    // with the older "(+0 -0)" form, which also leaves it without hash details, hence "- -> -".
    Event earlier = now;
    earlier.message = "Modified C:\\inetpub\\site\\web.config (+0 -0)";
    earlier.details = nlohmann::json{{"diff", ""}, {"lines_added", 0}, {"lines_removed", 0}};
    std::vector<Event> events{now, earlier};
    add(events);

    EXPECT_EQ(diff_out(1).out,
              "#1  2026-03-14 11:00:00  Modified C:\\inetpub\\site\\web.config (40 -> 40 bytes, only hidden values "
              "changed)\n\nNo visible difference (only hidden values changed). Hashes: aaaa -> bbbb\n");
    EXPECT_EQ(diff_out(2).out,
              "#2  2026-03-14 11:00:00  Modified C:\\inetpub\\site\\web.config (+0 -0)\n\n"
              "No visible difference (only hidden values changed). Hashes: - -> -\n");
    EXPECT_EQ(diff_out(1, true).out, text);
}

TEST_F(ChangesTest, MissingStore) {
    // Nothing has been recorded, so there is no store; the missing store is what gets reported,
    // not the "bad" window.
    EXPECT_THAT(error_of([&](const QueryIo& io) { cmd_changes(config_, Changes{std::nullopt, "bad", 200, false}, io); }),
                testing::StartsWith("no event store at "));
    EXPECT_THAT(diff_error(1), testing::StartsWith("no event store at "));
}

}  // namespace
}  // namespace tw::cli
