/*
 * Exercises the configuration loaders end to end on real files: reading a TOML file into a Config,
 * writing the default file when none exists, resolving relative path settings, and applying
 * TARNWICK_ environment overrides on top. env_of builds an EnvLookup from a map, so each test
 * decides exactly which variables the loader sees, and kNoEnv shows it none. Failures are compared
 * as the text failure_of returns for a throwing call, with the system's reason built by
 * system_text where it differs between platforms. Tests that depend on the working directory set
 * it with ScopedWorkingDirectory, and each test works inside its own TempDir.
 */
#include "config/config_loader.hpp"
#include "storage/event_store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "config/config_writer.hpp"
#include "platform/host.hpp"
#include "platform/paths.hpp"
#include "system_expectations.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using Env = std::map<std::string, std::string>;

// The map is moved into the lambda's capture, so the lookup owns its values and outlives the
// caller's argument. A name not in the map yields nullopt, just as an unset variable would.
EnvLookup env_of(Env values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// Sees no variables at all, so results never depend on the environment of the process running the
// tests.
const EnvLookup kNoEnv = env_of({});

TEST(ConfigLoader, MissingFileIsWrittenWithTheDefaultsAndReadBackTheSame) {
    TempDir dir;
    // Neither a nor b exists yet, so the loader has to create both folders before it can write the
    // default file.
    const auto path = dir.path() / "a" / "b" / "tarnwick.toml";
    const Config first = load_config_with_env(path, kNoEnv);
    // The written "./data" is the folder beside the file.
    Config defaults;
    defaults.storage.base_dir = dir.path() / "a" / "b" / "data";
    EXPECT_EQ(first, defaults);

    std::string golden = read_file(std::filesystem::path(TARNWICK_TEST_FIXTURES) / "config" /
                                   "default_tarnwick.toml");
    // The fixture holds a quoted HOST placeholder where the server name goes. The six characters
    // replaced are the placeholder with its quotes, and they become this machine's host name in
    // quotes. If the placeholder were missing, find would return npos and replace would throw
    // std::out_of_range.
    golden.replace(golden.find("\"HOST\""), 6, "\"" + platform::physical_dns_hostname() + "\"");
    EXPECT_EQ(read_file(path), golden);

    EXPECT_TRUE(is_owner_only(path)) << "the file may hold secrets later";

    // Loading the file that was just written must give the same Config, so the defaults written to
    // disk and the defaults in memory agree.
    EXPECT_EQ(load_config_with_env(path, kNoEnv), first);
}

// The service's loader says when it wrote the default file (and its
// folders); reading an existing file says nothing.
TEST(ConfigLoader, WritingTheServicesDefaultFileIsTold) {
    TempDir dir;
    const auto path = dir.path() / "svc" / "tarnwick.toml";
    std::ostringstream notes;
    Config defaults;
    defaults.storage.base_dir = dir.path() / "svc" / "data";
    // Notes go to the stream passed in, which lets the test compare their exact text.
    EXPECT_EQ(load_service_config(path, notes, kNoEnv), defaults);
    EXPECT_EQ(notes.str(), "note: " + path.string() + " not found; wrote the default configuration there\n");
    EXPECT_TRUE(std::filesystem::exists(path));

    std::ostringstream again;
    // The second load finds the file and writes no note. TARNWICK_STORAGE_DIR still replaces the
    // base_dir read from the file, here with a folder that does not exist.
    const auto moved = dir.path() / "srv" / "x";
    EXPECT_EQ(load_service_config(path, again, env_of({{"TARNWICK_STORAGE_DIR", moved.string()}})).storage.base_dir,
              moved);
    EXPECT_EQ(again.str(), "");
}

TEST(ConfigLoader, UnwritableDefaultFileIsAnError) {
    TempDir dir;
    // A regular file named plain stands where a folder is needed, so creating the default file
    // beneath it must fail.
    write_file(dir.path() / "plain", "x");
    const auto path = dir.path() / "plain" / "tarnwick.toml";
    // Given a missing path, read_config_file writes the default file first. The failure names that
    // writing step and the path ahead of the system reason, which system_text builds from a POSIX
    // condition and a Windows code.
    const std::string chain = failure_of([&] { read_config_file(path); });
    EXPECT_EQ(chain, "writing default config to " + path.string() + ": " +
                         system_text(std::errc::not_a_directory, kWinPathNotFound));
}

TEST(ConfigLoader, DefaultFileNeverReplacesWhatStandsAtThePath) {
    // A dangling link has no metadata, so the file counts as missing; the
    // exclusive creation then finds the link and neither follows it nor
    // replaces it.
    TempDir dir;
    const auto target = dir.path() / "target.toml";
    const auto link = dir.path() / "tarnwick.toml";
    // Where the system will not create links, the test is skipped rather than failed.
    if (!try_create_symlink(target, link)) GTEST_SKIP() << "this system does not let the test make links";
    EXPECT_EQ(failure_of([&] { read_config_file(link); }),
              "reading config file " + link.string() + ": " +
                  system_text(std::errc::no_such_file_or_directory, kWinFileNotFound));
    // Nothing was written through the link, and the link itself is still in place.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(ConfigLoader, ReadAndParseFailuresCarryTheirContext) {
    TempDir dir;
    const auto bad_utf8 = dir.path() / "bad.toml";
    // The lone 0xFF byte cannot occur in UTF-8, so reading fails before any TOML parsing is done.
    write_file(bad_utf8, "[server]\nname = \"\xff\"\n");
    EXPECT_EQ(failure_of([&] { read_config_file(bad_utf8); }),
              "reading config file " + bad_utf8.string() + ": stream did not contain valid UTF-8");

    // A directory given as the path fails while it is read. Only the context prefix is fixed,
    // because the system's wording varies.
    EXPECT_TRUE(failure_of([&] {
                    read_config_file(dir.path());
                }).starts_with("reading config file " + dir.path().string() + ": "));

    const auto broken = dir.path() / "broken.toml";
    // A negative value for an unsigned setting is a parse error. load_config_or_defaults passes it
    // on, full caret excerpt included, rather than falling back to the defaults.
    write_file(broken, "[monitoring]\nnormal_interval_seconds = -5\n");
    EXPECT_EQ(failure_of([&] { load_config_or_defaults(broken, kNoEnv); }),
              "parsing config file " + broken.string() +
                  ": TOML parse error at line 2, column 27\n"
                  "  |\n"
                  "2 | normal_interval_seconds = -5\n"
                  "  |                           ^^\n"
                  "invalid value: integer `-5`, expected u64");
}

TEST(ConfigLoader, ByteOrderMarkAndRecipientNormalisation) {
    TempDir dir;
    const auto path = dir.path() / "tarnwick.toml";
    // Recipients are normalised by the loader: each entry is split at commas and trimmed, and
    // empty pieces are dropped. So "a@x, b@y" gives two addresses, " " gives none and "c@z,,"
    // gives one.
    write_file(
        path,
        "\xEF\xBB\xBF[notification.email]\nto_addresses = [\"a@x, b@y\", \" \", \"c@z,,\"]\n");
    const Config config = read_config_file(path);
    EXPECT_EQ(config.notification.email.to_addresses,
              (std::vector<std::string>{"a@x", "b@y", "c@z"}));
}

// Every path setting of the file that is relative is read in the file's
// folder, whatever folder the command runs in and however the file itself
// was named; what the environment gives relatively is read in the working
// directory. Absolute paths stay as written.
TEST(ConfigLoader, RelativePathsAreReadInTheFilesFolder) {
    TempDir dir;
    const auto folder = dir.path() / "conf";
    // reports_dir is empty and resolves to the file's folder itself. logs_dir holds ./, .. and a
    // trailing separator, all of which must be resolved away, because path equality compares
    // element by element.
    write_file(folder / "tarnwick.toml",
               "[storage]\nbase_dir = \"data\"\nincidents_dir = \"../incidents\"\nreports_dir = \"\"\n"
               "logs_dir = \"./data/../logs/\"\n\n[security]\ndatabase = \"store/audit.db\"\n\n"
               "[forward.ndjson]\npath = \"export/events.ndjson\"\n");
    const auto elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // The old directory comes back when cwd leaves scope. Until then, relative names given to the
    // loaders are read against elsewhere.
    ScopedWorkingDirectory cwd(elsewhere);
    const auto expect = [&](const Config& config) {
        EXPECT_EQ(config.storage.base_dir, folder / "data");
        // "../incidents" steps out of conf into the temporary folder.
        EXPECT_EQ(config.storage.incidents_directory(), dir.path() / "incidents");
        EXPECT_EQ(config.storage.reports_directory(), folder);
        EXPECT_EQ(config.storage.service_log_file(), folder / "logs" / "tarnwick.log");
        EXPECT_EQ(database_path(config), folder / "store" / "audit.db");
        EXPECT_EQ(config.forward.ndjson.export_file(config.storage.base_dir), folder / "export" / "events.ndjson");
    };
    // The second name reaches the same file from elsewhere through .., conf and ., so both
    // spellings must give the same resolved paths.
    for (const std::filesystem::path& named :
         {folder / "tarnwick.toml", std::filesystem::path("..") / "conf" / "." / "tarnwick.toml"}) {
        SCOPED_TRACE(named.string());
        expect(load_config_with_env(named, kNoEnv));
        std::ostringstream notes;
        // The query loader must resolve paths exactly as load_config_with_env does.
        expect(load_config_or_defaults(named, kNoEnv, notes));
    }

    // The environment's relative paths: the working directory's.
    const Config moved = load_config_with_env(folder / "tarnwick.toml",
                                              env_of({{"TARNWICK_LOGS_DIR", "logs"}, {"TARNWICK_DATABASE_PATH", "a.db"}}));
    // Relative values from the environment resolve against this folder, while base_dir from the
    // file still resolves against conf.
    const auto working = std::filesystem::current_path();
    EXPECT_EQ(moved.storage.service_log_file(), working / "logs" / "tarnwick.log");
    EXPECT_EQ(database_path(moved), working / "a.db");
    EXPECT_EQ(moved.storage.base_dir, folder / "data");

    // Absolute paths as written.
    const auto absolute = dir.path() / "abs" / "." / "data";
    write_file(folder / "tarnwick.toml", "[storage]\nbase_dir = " + toml_path(absolute) + "\n");
    // native() compares the exact text, so the "." inside the absolute path must survive: absolute
    // values are not normalised.
    EXPECT_EQ(load_config_with_env(folder / "tarnwick.toml", kNoEnv).storage.base_dir.native(), absolute.native());

    // The default file written for a relative name keeps its store beside it.
    const Config written = load_config_with_env(std::filesystem::path("new") / "tarnwick.toml", kNoEnv);
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "new" / "tarnwick.toml"));
    EXPECT_EQ(written.storage.base_dir, working / "new" / "data");
}

// Files a Windows editor saves in UTF-16 (Notepad's "Unicode", PowerShell
// 5.1's redirection) and a folder named as the file are told for what they
// are, by every loader; a UTF-8 byte-order mark is read as before.
TEST(ConfigLoader, UnreadableFilesSayWhatTheyAre) {
    TempDir dir;
    // The explicit length of 20 keeps the embedded NUL bytes; a literal read as a C string would
    // stop at the first of them.
    const std::string utf16le("\xFF\xFE[\0s\0e\0r\0v\0e\0r\0]\0\n\0", 20);
    const std::string utf16be("\xFE\xFF\0[\0s\0e\0r\0v\0e\0r\0]\0\n", 20);
    struct Case {
        const char* name;
        std::string bytes;
        const char* cause;
    };
    const Case cases[] = {
        {"utf16le.toml", utf16le,
         "the file is saved as UTF-16 (little-endian, starting with the byte-order mark FF FE); save it as UTF-8 "
         "(Notepad: Save As with the encoding UTF-8; PowerShell: Set-Content -Encoding UTF8)"},
        {"utf16be.toml", utf16be,
         "the file is saved as UTF-16 (big-endian, starting with the byte-order mark FE FF); save it as UTF-8 "
         "(Notepad: Save As with the encoding UTF-8; PowerShell: Set-Content -Encoding UTF8)"},
    };
    // Both loaders must report the same cause, preceded by the reading context and the path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / c.name;
        write_file(path, c.bytes);
        const std::string expected = "reading config file " + path.string() + ": " + c.cause;
        EXPECT_EQ(failure_of([&] { load_config_with_env(path, kNoEnv); }), expected);
        std::ostringstream notes;
        EXPECT_EQ(failure_of([&] { load_config_or_defaults(path, kNoEnv, notes); }), expected);
    }

    // A folder named like the config file is reported as a folder, not with the system's read
    // error.
    const auto folder = dir.path() / "tarnwick.toml";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(failure_of([&] { load_config_with_env(folder, kNoEnv); }),
              "reading config file " + folder.string() + ": the path names a folder, not a file");

    const auto bom = dir.path() / "bom.toml";
    write_file(bom, "\xEF\xBB\xBF[server]\nname = \"web01\"\n");
    EXPECT_EQ(load_config_with_env(bom, kNoEnv).server.name, "web01");
}

// Without a file a command writes nothing and reads no variable. On
// Windows it looks for the store where the agent or the service, writing
// the default file at that path, will keep it; POSIX keeps the Windows
// data folder's text, which never exists there.
TEST(ConfigLoader, QueryLoaderWithoutFileUsesTheStoreTheDefaultFileWouldKeep) {
    TempDir dir;
    const auto path = dir.path() / "none" / "tarnwick.toml";
    std::ostringstream notes;
    const Config config =
        load_config_or_defaults(path, env_of({{"TARNWICK_STORAGE_DIR", "/elsewhere"}}), notes);
    EXPECT_EQ(notes.str(), "note: " + path.string() + " not found; using defaults\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
    // defaults_without_file(path) is the reference. The branches below pin what it yields on each
    // platform.
    EXPECT_EQ(config, defaults_without_file(path));
    if (platform::kWindowsPaths) {
        EXPECT_EQ(config.storage.base_dir, dir.path() / "none" / "data");
        // The database file brennock.db sits inside the data folder beside the missing file.
        EXPECT_EQ(database_path(config), dir.path() / "none" / "data" / "brennock.db");
        // The agent's loader writes the default file at this path, and the Config it returns must
        // match what the query loader assumed.
        EXPECT_EQ(config, load_config_with_env(path, kNoEnv)) << "the agent writing the default file there";
    } else {
        Config expected;
        expected.storage.base_dir = "C:\\ProgramData\\Tarnwick";
        EXPECT_EQ(config, expected);
    }
}

TEST(ConfigLoader, QueryLoaderWithFileAppliesTheOverrides) {
    TempDir dir;
    const auto path = dir.path() / "tarnwick.toml";
    // The file sets an absolute base_dir, and the variable replaces it. Because the file sets no
    // other folder, the incidents, reports, logs and database paths all follow the new base
    // directory.
    write_file(path, "[storage]\nbase_dir = \"/data\"\n");
    std::ostringstream notes;
    const auto moved = dir.path() / "moved";
    const Config config =
        load_config_or_defaults(path, env_of({{"TARNWICK_STORAGE_DIR", moved.string()}}), notes);
    EXPECT_EQ(notes.str(), "");
    EXPECT_EQ(config.storage.base_dir, moved);
    EXPECT_EQ(database_path(config), moved / "brennock.db");
    EXPECT_EQ(config.storage.incidents_directory(), moved / "incidents");
    EXPECT_EQ(config.storage.reports_directory(), moved / "reports");
    EXPECT_EQ(config.storage.service_log_file(), moved / "logs" / "tarnwick.log");
}

TEST(ConfigEnvOverrides, EveryVariableSetsItsField) {
    Config config;
    // A single space counts as a value and is kept; only an empty string leaves a field alone, as
    // the next test shows.
    apply_env_overrides(config, env_of({{"TARNWICK_SMTP_PASSWORD", " "},
                                        {"TARNWICK_RESEND_API_KEY", "re_1"},
                                        {"TARNWICK_WEBHOOK_URL", "https://hook"},
                                        {"TARNWICK_STORAGE_DIR", "/s"},
                                        {"TARNWICK_INCIDENTS_DIR", "/i"},
                                        {"TARNWICK_REPORTS_DIR", "/r"},
                                        {"TARNWICK_LOGS_DIR", "/l"},
                                        {"TARNWICK_DATABASE_PATH", "/d.db"},
                                        {"TARNWICK_EMAIL_ATTACH_REPORTS", "FALSE"}}));
    EXPECT_EQ(config.notification.email.smtp_password, " ");
    EXPECT_EQ(config.notification.email.resend_api_key, "re_1");
    EXPECT_EQ(config.notification.webhook.url, "https://hook");
    EXPECT_EQ(config.storage.base_dir, "/s");
    EXPECT_EQ(config.storage.incidents_dir, std::filesystem::path("/i"));
    EXPECT_EQ(config.storage.reports_dir, std::filesystem::path("/r"));
    // The logs override names a folder, and the service log file name is appended to it.
    EXPECT_EQ(config.storage.service_log_file(), "/l/tarnwick.log");
    EXPECT_EQ(database_path(config), "/d.db");
    EXPECT_FALSE(config.notification.email.attach_reports);
}

TEST(ConfigEnvOverrides, EmptyOrInvalidValuesLeaveTheField) {
    Config config;
    config.notification.email.smtp_password = "from-file";
    config.storage.logs_dir = "/file-logs";
    // The logs value contains a byte that is not valid UTF-8, so it is ignored and the file's
    // folder stays. An empty attach value leaves attach_reports at its default of true.
    apply_env_overrides(config, env_of({{"TARNWICK_SMTP_PASSWORD", ""},
                                        {"TARNWICK_LOGS_DIR", "/bad\xff"},
                                        {"TARNWICK_EMAIL_ATTACH_REPORTS", ""}}));
    EXPECT_EQ(config.notification.email.smtp_password, "from-file");
    EXPECT_EQ(config.storage.logs_dir, std::filesystem::path("/file-logs"));
    EXPECT_TRUE(config.notification.email.attach_reports);
}

TEST(ConfigEnvOverrides, AttachReportsIsFalseOnlyForFalseOrZero) {
    // Only a case-insensitive "false" or exactly "0" turns attachments off. Nothing is trimmed, so
    // " false", "00" and any other non-empty text set true.
    for (const auto& [value, expected] :
         std::vector<std::pair<std::string, bool>>{{"false", false},
                                                   {"FaLsE", false},
                                                   {"0", false},
                                                   {"no", true},
                                                   {"off", true},
                                                   {"00", true},
                                                   {" false", true},
                                                   {"true", true}}) {
        Config config;
        // Starting from the opposite of the expected value makes every case prove that the
        // variable was actually applied.
        config.notification.email.attach_reports = !expected;
        apply_env_overrides(config, env_of({{"TARNWICK_EMAIL_ATTACH_REPORTS", value}}));
        EXPECT_EQ(config.notification.email.attach_reports, expected) << "value '" << value << "'";
    }
}

TEST(ConfigEnvOverrides, WebhookUrlFromEnvironmentWhenTheFileLeavesItEmpty) {
    TempDir dir;
    const auto path = dir.path() / "tarnwick.toml";
    // An empty url in the file does not block the environment's value, and the file's enabled
    // setting is kept.
    write_file(path, "[notification.webhook]\nenabled = true\nurl = \"\"\n");
    const Config config =
        load_config_with_env(path, env_of({{"TARNWICK_WEBHOOK_URL", "https://hook/x"}}));
    EXPECT_TRUE(config.notification.webhook.enabled);
    EXPECT_EQ(config.notification.webhook.url, "https://hook/x");
}

}  // namespace
}  // namespace tw
