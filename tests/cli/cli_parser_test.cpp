/*
 * Tests the command-line parser through parse_cli_args, whose outcome is either a Cli (an optional
 * config path and an optional command) or a ParseExit carrying an exit code with standard output
 * and error text. The helpers parsed and exited turn the unexpected outcome into a test failure,
 * so each case states which outcome it expects. The cases cover where and how the config option
 * may be written, each command's defaults, number parsing, usage errors (exit 2, message on
 * standard error), help and version output (exit 0 on standard output), and the two number
 * converters on their own.
 */
#include "cli/cli_parser.hpp"

#include <gtest/gtest.h>

#include "support/config_places.hpp"

namespace tw::cli {
namespace {

// Records a failure and returns a default Cli when parsing ended early, so the test can go on
// comparing fields.
Cli parsed(const std::vector<std::string>& args) {
    ParseOutcome outcome = parse_cli_args(args);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        ADD_FAILURE() << "parse ended with " << exit->code << ": " << exit->out << exit->err;
        return {};
    }
    return std::get<Cli>(outcome);
}

// The mirror of parsed: a parse that succeeded records a failure and yields a default ParseExit.
ParseExit exited(const std::vector<std::string>& args) {
    ParseOutcome outcome = parse_cli_args(args);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
    ADD_FAILURE() << "parse succeeded";
    return {};
}

TEST(CliParser, NoCommandMeansRun) {
    // An empty argument list parses to no config and no command, which means run.
    Cli empty = parsed({});
    EXPECT_FALSE(empty.config);
    EXPECT_FALSE(empty.command);

    Cli config_only = parsed({"-c", "x.toml"});
    EXPECT_EQ(config_only.config, std::filesystem::path("x.toml"));
    EXPECT_FALSE(config_only.command);
}

TEST(CliParser, ConfigIsAcceptedBeforeAndAfterTheCommand) {
    Cli before = parsed({"--config", "a.toml", "search", "x"});
    Cli after = parsed({"search", "x", "--config", "a.toml"});
    Cli short_after = parsed({"search", "-c", "a.toml", "x"});
    EXPECT_EQ(before.config, std::filesystem::path("a.toml"));
    // The option may come before the command, after it, or between the command and its words, with
    // the same result.
    EXPECT_EQ(before, after);
    EXPECT_EQ(before, short_after);

    Cli nested = parsed({"startup", "enable", "--config=b.toml"});
    EXPECT_EQ(nested.config, std::filesystem::path("b.toml"));
    // A value joined by "=" may be empty: the path is empty and verify still parses as the
    // command; an empty --since is kept the same way.
    Cli joined = parsed({"--config=", "verify"});
    EXPECT_EQ(joined.config, std::filesystem::path(""));
    EXPECT_EQ(joined.command, CliCommand(Verify{}));
    EXPECT_EQ(std::get<Search>(*parsed({"search", "--since=", "x"}).command).since, "");
}

// Every way of giving the configuration path: as the next word or joined
// to the flag, by "=" or (short form) directly.
TEST(CliParser, ConfigValueForms) {
    // -c==a.toml keeps everything after the first "=", giving "=a.toml"; -ca.toml with no "="
    // takes the rest of the word.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-c", "a.toml"}, "a.toml"},
        {{"-ca.toml"}, "a.toml"},
        {{"-c=a.toml"}, "a.toml"},
        {{"-c=", "verify"}, ""},
        {{"-c==a.toml"}, "=a.toml"},
        {{"-c=a=b.toml"}, "a=b.toml"},
        {{"--config", "a.toml"}, "a.toml"},
        {{"--config=a.toml"}, "a.toml"},
        {{"--config=", "verify"}, ""},
        {{"search", "x", "-c=a.toml"}, "a.toml"},
        {{"startup", "enable", "-c=a.toml", "--method=registry"}, "a.toml"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(parsed(args).config, std::filesystem::path(expected));
    }
    // After "--" the words are no options.
    EXPECT_EQ(std::get<Search>(*parsed({"search", "--", "-c=a.toml"}).command).query,
              std::vector<std::string>{"-c=a.toml"});
}

TEST(CliParser, SearchTakesEveryNonOptionWordInOrder) {
    Cli none = parsed({"search"});
    // Search fields in order are the query words, since, until, limit and json; since defaults to
    // 24h and limit to 200.
    EXPECT_EQ(none.command, CliCommand(Search{{}, "24h", std::nullopt, 200, false}));

    // --json may come between query words, and the words on either side stay in order.
    Cli words = parsed({"search", "user=bob", "--json", "action=file.*"});
    EXPECT_EQ(words.command, CliCommand(Search{{"user=bob", "action=file.*"}, "24h", std::nullopt, 200, true}));

    // Words spelling other commands are query text, not commands.
    Cli commands = parsed({"search", "service", "run", "alerts", "5"});
    EXPECT_EQ(std::get<Search>(*commands.command).query,
              (std::vector<std::string>{"service", "run", "alerts", "5"}));

    // --since with its value as the next word and --until joined by "=" both work.
    Cli all = parsed({"search", "--since", "2h", "--until=1h", "--limit", "7", "x"});
    EXPECT_EQ(all.command, CliCommand(Search{{"x"}, "2h", "1h", 7, false}));
}

TEST(CliParser, Defaults) {
    // Sessions defaults are since 7d, all sessions rather than only active ones, no user and a
    // limit of 100.
    EXPECT_EQ(parsed({"sessions", "--json"}).command,
              CliCommand(Sessions{"7d", false, std::nullopt, 100, true}));
    // The user value is kept with its spaces.
    EXPECT_EQ(parsed({"sessions", "--active", "--user", " bob "}).command,
              CliCommand(Sessions{"7d", true, " bob ", 100, false}));
    // alerts defaults to no id, 7d, "low" and a limit of 200; changes defaults to no path, 7d and
    // 200.
    EXPECT_EQ(parsed({"alerts"}).command, CliCommand(Alerts{std::nullopt, "7d", "low", 200, false}));
    EXPECT_EQ(parsed({"changes"}).command, CliCommand(Changes{std::nullopt, "7d", 200, false}));
    EXPECT_EQ(parsed({"changes", "--path", "/etc/ssh/*"}).command,
              CliCommand(Changes{"/etc/ssh/*", "7d", 200, false}));
    EXPECT_EQ(parsed({"session", "abc", "--html", "r.html", "--diffs"}).command,
              CliCommand(Session{"abc", std::filesystem::path("r.html"), false, true}));
    // diff takes the id as a positional word; --before sets the first flag.
    EXPECT_EQ(parsed({"diff", "12", "--before"}).command, CliCommand(Diff{12, true, false}));
    // startup enable uses the method "auto" unless --method is given.
    EXPECT_EQ(parsed({"startup", "enable"}).command, CliCommand(Startup{Enable{"auto"}}));
    EXPECT_EQ(parsed({"startup", "enable", "--method", "registry"}).command,
              CliCommand(Startup{Enable{"registry"}}));
    EXPECT_EQ(parsed({"startup", "status"}).command, CliCommand(Startup{Status{}}));
    EXPECT_EQ(parsed({"startup", "disable"}).command, CliCommand(Startup{Disable{}}));
    EXPECT_EQ(parsed({"service", "install"}).command, CliCommand(Service{ServiceAction::Install}));
    EXPECT_EQ(parsed({"service", "uninstall"}).command, CliCommand(Service{ServiceAction::Uninstall}));
    EXPECT_EQ(parsed({"run"}).command, CliCommand(cli::Run{}));
    EXPECT_EQ(parsed({"verify"}).command, CliCommand(Verify{}));
    EXPECT_EQ(parsed({"doctor"}).command, CliCommand(Doctor{}));
    EXPECT_EQ(parsed({"test-email"}).command, CliCommand(TestEmail{}));
    EXPECT_EQ(parsed({"service-run"}).command, CliCommand(ServiceRun{}));
}

TEST(CliParser, AlertAliasAndHiddenServiceRun) {
    // alert is an alias of alerts and parses to the same Cli.
    EXPECT_EQ(parsed({"alert", "42"}), parsed({"alerts", "42"}));
    // A leading plus is accepted on ids: +42 is 42.
    EXPECT_EQ(std::get<Alerts>(*parsed({"alerts", "+42"}).command).id, 42);

    ParseExit help = exited({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("alerts"), std::string::npos);
    EXPECT_NE(help.out.find("test-email"), std::string::npos);
    // The alias is not listed in the help, neither as "alert," nor on a line of its own, and
    // service-run is hidden.
    EXPECT_EQ(help.out.find("alert,"), std::string::npos);
    EXPECT_EQ(help.out.find("\n  alert "), std::string::npos);
    EXPECT_EQ(help.out.find("service-run"), std::string::npos);
}

TEST(CliParser, NumberValues) {
    // A leading plus and leading zeros are accepted; "010" is ten, not octal.
    EXPECT_EQ(std::get<Search>(*parsed({"search", "--limit", "+5"}).command).limit, 5u);
    EXPECT_EQ(std::get<Search>(*parsed({"search", "--limit", "010"}).command).limit, 10u);
    // The limit takes the full unsigned 64-bit range, and the diff id the full signed 64-bit
    // range.
    EXPECT_EQ(std::get<Search>(*parsed({"search", "--limit", "18446744073709551615"}).command).limit,
              18446744073709551615u);
    EXPECT_EQ(std::get<Diff>(*parsed({"diff", "9223372036854775807"}).command).id, 9223372036854775807);

    // Each entry has a sign, a non-digit, an empty value, a value one past its range or a missing
    // required word: 18446744073709551616 is one over the unsigned maximum, 9223372036854775808
    // one over the signed maximum.
    const std::vector<std::vector<std::string>> rejected = {
        {"search", "--limit", "-1"},
        {"search", "--limit", "abc"},
        {"search", "--limit="},
        {"search", "--limit", "0x10"},
        {"search", "--limit", " 5"},
        {"search", "--limit", "+"},
        {"search", "--limit", "18446744073709551616"},
        {"sessions", "--limit", "1e3"},
        {"diff"},
        {"diff", "abc"},
        {"diff", "-5"},
        {"diff", "9223372036854775808"},
        {"alerts", "-1"},
        {"session"},
    };
    for (const auto& args : rejected) {
        // A rejected value exits with 2, prints nothing on standard output, and puts both the
        // error and the usage on standard error.
        ParseExit exit = exited(args);
        EXPECT_EQ(exit.code, 2) << testing::PrintToString(args);
        EXPECT_TRUE(exit.out.empty());
        EXPECT_NE(exit.err.find("error: "), std::string::npos) << exit.err;
        EXPECT_NE(exit.err.find("Usage: "), std::string::npos) << exit.err;
    }
}

TEST(CliParser, UsageErrorsExitWithTwo) {
    // Unknown commands and options, extra words, a value given to a flag, a missing option value,
    // --version below the root, two nested commands, an unknown service action and a bare -c are
    // all usage errors.
    const std::vector<std::vector<std::string>> rejected = {
        {"bogus"},
        {"--bogus"},
        {"search", "--bogus"},
        {"run", "extra"},
        {"verify", "extra"},
        {"search", "--json=false"},
        {"search", "--since"},
        {"search", "--version"},
        {"startup", "enable", "disable"},
        {"service", "start"},
        {"-c"},
    };
    for (const auto& args : rejected) {
        ParseExit exit = exited(args);
        EXPECT_EQ(exit.code, 2) << testing::PrintToString(args);
        EXPECT_FALSE(exit.err.empty()) << testing::PrintToString(args);
    }
    // The usage shown belongs to the command that failed, here diff missing its id.
    EXPECT_NE(exited({"diff", "--before"}).err.find("Usage: tarnwick diff"), std::string::npos);
}

TEST(CliParser, GroupWithoutNestedCommandPrintsItsHelpOnStandardError) {
    // A group named without a nested command is an error (exit 2), and the group's help, listing
    // its nested commands, goes to standard error.
    for (const std::string group : {"startup", "service"}) {
        ParseExit exit = exited({group});
        EXPECT_EQ(exit.code, 2);
        EXPECT_TRUE(exit.out.empty());
        EXPECT_NE(exit.err.find("Usage: tarnwick " + group), std::string::npos) << exit.err;
    }
    EXPECT_NE(exited({"startup"}).err.find("Enable automatic startup on boot / login"), std::string::npos);
    EXPECT_NE(exited({"service"}).err.find("Stop and remove the service"), std::string::npos);
}

TEST(CliParser, Version) {
    // The long and the short flag both print the name and version on standard output and exit 0.
    for (const std::string flag : {"--version", "-V"}) {
        ParseExit exit = exited({flag});
        EXPECT_EQ(exit.code, 0);
        EXPECT_EQ(exit.out, "tarnwick 0.1.7\n");
        EXPECT_TRUE(exit.err.empty());
    }
}

// The configuration file's places are this system's own.
TEST(CliParser, RootHelpListsEveryCommandWithItsDescription) {
    // -h prints the root help on standard output with exit 0; the text for the config option comes
    // from config_option_help, so it matches the running system.
    ParseExit help = exited({"-h"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.err.empty());
    const std::vector<std::string> texts = {
        "Server flight recorder: who got in, what they ran, what they changed — and whether it broke something",
        "Usage: tarnwick",
        "-c,--config CONFIG",
        config_option_help(),
        "-V,--version",
        "Run the agent in the foreground (the default)",
        "Search events: `search user=alice action=file.* nginx.conf`",
        "List access sessions (SSH, RDP, console)",
        "Everything one session did: commands, sudo, file changes, alerts",
        "File changes, with who made them",
        "Show a file change: the diff, or the full previous/new version",
        "Security alerts, or inspect a specific alert by ID: `alerts <ID>`",
        "Verify the audit trail's hash chain (exit code 1 if tampered)",
        "Check what this agent can observe on this host, and how to fix gaps",
        "Manage automatic startup on system boot / user login (Windows & Linux)",
        "Test email notification delivery and verify SMTP / Resend credentials",
        "Manage the Windows service",
    };
    for (const auto& text : texts) EXPECT_NE(help.out.find(text), std::string::npos) << text;
    // Listed in definition order.
    EXPECT_LT(help.out.find("  run "), help.out.find("  search "));
    EXPECT_LT(help.out.find("  search "), help.out.find("  sessions "));
    EXPECT_LT(help.out.find("  doctor "), help.out.find("  startup "));
    EXPECT_LT(help.out.find("  test-email "), help.out.find("  service "));
}

TEST(CliParser, CommandHelp) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> texts;
    };
    // Each command's help names its options and their descriptions; alert reaches the alerts help,
    // and nested commands have help of their own.
    const std::vector<Case> cases = {
        {{"search", "--help"},
         {"Usage: tarnwick search", "QUERY",
          "Query terms: field=value (user, ip, action, category, session, path, process, command, pid, "
          "sev>=high) and free text",
          "--since SINCE", "--until UNTIL", "--limit LIMIT", "--json", "NDJSON output", "--config"}},
        {{"sessions", "-h"}, {"Usage: tarnwick sessions", "--active", "Only sessions that are still open",
                              "--user USER", "--limit LIMIT"}},
        {{"session", "--help"},
         {"Usage: tarnwick session", "ID", "--html HTML", "Write a standalone HTML report instead", "--diffs",
          "Show file diffs inline"}},
        {{"changes", "--help"},
         {"Usage: tarnwick changes", "--path PATH", "Path substring or wildcard, e.g. nginx or /etc/ssh/*"}},
        {{"diff", "--help"},
         {"Usage: tarnwick diff", "Event id (the #number shown by `changes` / `session`)",
          "Print the complete file as it was before the change",
          "Print the complete file as it was after the change"}},
        {{"alert", "--help"},
         {"Usage: tarnwick alerts", "Event ID of a specific alert to inspect in full detail", "--min MIN"}},
        {{"verify", "--help"}, {"Usage: tarnwick verify"}},
        {{"doctor", "--help"}, {"Usage: tarnwick doctor"}},
        {{"run", "--help"}, {"Usage: tarnwick run"}},
        {{"test-email", "--help"}, {"Usage: tarnwick test-email"}},
        {{"service-run", "--help"}, {"Usage: tarnwick service-run"}},
        {{"startup", "--help"},
         {"Usage: tarnwick startup", "Enable automatic startup on boot / login", "Disable automatic startup",
          "Check current startup configuration and status"}},
        {{"startup", "enable", "--help"},
         {"Usage: tarnwick startup enable", "--method METHOD", "Preferred method: auto, registry, service, desktop"}},
        {{"service", "--help"},
         {"Usage: tarnwick service", "Register as an auto-start LocalSystem service and start it",
          "Stop and remove the service"}},
        {{"service", "install", "-h"}, {"Usage: tarnwick service install"}},
    };
    for (const auto& c : cases) {
        ParseExit exit = exited(c.args);
        // Help asked for below the root exits 0 and writes only to standard output.
        EXPECT_EQ(exit.code, 0) << testing::PrintToString(c.args);
        EXPECT_TRUE(exit.err.empty());
        for (const auto& text : c.texts)
            EXPECT_NE(exit.out.find(text), std::string::npos) << testing::PrintToString(c.args) << ": " << text
                                                              << "\n" << exit.out;
        EXPECT_EQ(exit.out.find("--version"), std::string::npos) << "only the root has --version";
    }
}

TEST(CliParser, ArgumentConversion) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> count;
        std::optional<std::int64_t> id;
    };
    // 9223372036854775808 fits the unsigned count but is one over the signed id maximum;
    // 99999999999999999999 overflows both; an empty word, a lone or doubled plus, a minus and a
    // trailing space are refused by both.
    const Case cases[] = {
        {"0", 0, 0},
        {"+7", 7, 7},
        {"007", 7, 7},
        {"9223372036854775808", 9223372036854775808u, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_count_arg(c.text), c.count) << c.text;
        EXPECT_EQ(parse_id_arg(c.text), c.id) << c.text;
    }
}

}  // namespace
}  // namespace tw::cli
