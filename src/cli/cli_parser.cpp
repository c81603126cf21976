/*
 * Builds the command-line definition with CLI11 and turns a list of words into either a `Cli`
 * value or a `ParseExit`. `parse_cli_args` builds a fresh `CliDefinition`, rewrites words so that
 * values joined by "=" parse as intended, and hands the words to the parser in reverse order. It
 * then checks for a group command given without one of its nested commands, and only then reads
 * the chosen command out of the member variables the options are bound to. Counts and ids stay
 * text until that last step. Parse errors are printed by `usage_error` with the usage line of the
 * deepest command named.
 */
#include "cli/cli_parser.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

#include "core/process_exit.hpp"
#include "core/version.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "util/display_text.hpp"
#include "util/text.hpp"

namespace tw::cli {

namespace {

constexpr const char* kDescription =
    "Server flight recorder: who got in, what they ran, what they changed — and whether it broke something";
constexpr const char* kPosixConfigHelp =
    "Config file. Default: $BRENNOCK_CONFIG, ./config/tarnwick.toml, /etc/tarnwick/tarnwick.toml, or next "
    "to the executable";

// The places this system looks for the file when none is named, and the
// file used when none of them exists.
std::string config_help() {
    // POSIX gets the fixed text; the Windows text is assembled from the same `platform` constants
    // that config_path.cpp uses for its machine-wide entries.
    if (!platform::kWindowsPaths) return kPosixConfigHelp;
    const std::string program_data(platform::kProgramDataConfigFile);
    const std::string program_files(platform::kProgramFilesConfigFile);
    return "Config file. Default: %BRENNOCK_CONFIG%, else the first that exists of: tarnwick.toml next to the "
           "executable or in the folder above it, " + program_data + ", " + program_files +
           ", .\\config\\tarnwick.toml, .\\tarnwick.toml (these two first for a program outside Program Files "
           "without a tarnwick.toml next to it or above it, and never when started in a system folder: "
           "C:\\Windows, or its System32 or SysWOW64 and the folders in them); when none exists, " + program_data +
           " for the service (`service install`, or `startup enable` installing it) and when started in a system "
           "folder, else " + program_files + " for a program under Program Files, else .\\config\\tarnwick.toml. The "
           "service also takes " + program_data + " in place of a file found that accounts other than SYSTEM, "
           "Administrators and TrustedInstaller could change";
}

// Lists a command by its name alone, so aliases stay out of the listing.
class ListingFormatter : public CLI::Formatter {
public:
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        // Only `get_name()` is printed, never the alias list, at the formatter's own column width.
        CLI::detail::format_help(out, sub->get_name(), sub->get_description(), column_width_);
        return out.str();
    }
};

// The deepest command named on the command line and its full name.
std::pair<const CLI::App*, std::string> deepest_command(const CLI::App* app) {
    std::string name = app->get_name();
    // Without a filter, `get_subcommands()` gives the commands matched on this line, so the walk
    // follows what was typed: for `startup enable` it ends at that command, with the program name
    // followed by " startup enable".
    while (!app->get_subcommands().empty()) {
        app = app->get_subcommands().front();
        name += " " + app->get_name();
    }
    return {app, name};
}

std::string usage_line(const CLI::App* app, const std::string& name) {
    // `get_formatter` returns the base formatter type and `make_usage` exists only on
    // `CLI::Formatter`, so any other formatter gets a bare "Usage: name" line.
    auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app->get_formatter());
    return formatter ? formatter->make_usage(app, name) : "Usage: " + name + "\n";
}

std::string usage_error(const CLI::App* root, const CLI::Error& e) {
    auto [app, name] = deepest_command(root);
    // The parser's message can quote the words typed, so it goes through `escape_for_display`
    // before the usage line and the help hint are added.
    return "error: " + escape_for_display(e.what()) + "\n\n" + usage_line(app, name) +
           "\nFor more information, try '--help'.\n";
}

// Rejects a value that `parse` does not accept, naming what was expected.
template <class Parse>
CLI::Validator number_validator(Parse parse, std::string expected) {
    // An empty string accepts the value and any other text rejects it with that message. The value
    // is not modified, so the bound member keeps the text as typed and is converted later by
    // `count()` or `id()`. The empty description adds nothing to the help line.
    return CLI::Validator(
        [parse, expected](std::string& value) -> std::string {
            if (parse(value)) return {};
            return "invalid value '" + value + "': expected " + expected;
        },
        "");
}

CLI::Validator count_validator() {
    // The bound is the largest `std::uint64_t`; `parse_count_arg` gives nullopt above it, so
    // 18446744073709551616 is refused during the parse.
    return number_validator(parse_count_arg, "decimal digits (at most 18446744073709551615)");
}

// Goes through `parse_id_arg`, so digits above the `std::int64_t` maximum are refused here even
// though they would pass as a count.
CLI::Validator id_validator() { return number_validator(parse_id_arg, "an event id (decimal digits)"); }

// The complete definition with the variables its arguments are bound to.
// Counts and ids are bound as texts and converted after the match, so the
// defaults go through the same conversion as typed values.
struct CliDefinition {
    // The root command. The formatter, the version flag, the failure message and every command are
    // attached to it by `build()`, which the constructor runs.
    CLI::App app{kDescription, std::string(kProgramName)};

    // Every command binds `-c` to this one member through `add_config`, so the option is accepted
    // before or after the command name.
    std::optional<std::string> config;

    // Handles owned by `app`, set in `build()`. After the match, `chosen_command` and
    // `missing_nested_command` read them through `parsed()`.
    CLI::App* run = nullptr;
    CLI::App* search = nullptr;
    CLI::App* sessions = nullptr;
    CLI::App* session = nullptr;
    CLI::App* changes = nullptr;
    CLI::App* diff = nullptr;
    CLI::App* alerts = nullptr;
    CLI::App* verify = nullptr;
    CLI::App* doctor = nullptr;
    CLI::App* startup = nullptr;
    CLI::App* startup_enable = nullptr;
    CLI::App* startup_disable = nullptr;
    CLI::App* startup_status = nullptr;
    CLI::App* test_email = nullptr;
    CLI::App* service = nullptr;
    CLI::App* service_install = nullptr;
    CLI::App* service_uninstall = nullptr;
    CLI::App* service_run = nullptr;

    std::vector<std::string> search_query;
    std::string search_since = "24h";
    std::optional<std::string> search_until;
    // Held as text: `limit()` checks a typed value with `count_validator`, and `count()` converts
    // it after the match, so the default "200" takes the same path.
    std::string search_limit = "200";
    bool search_json = false;

    std::string sessions_since = "7d";
    bool sessions_active = false;
    std::optional<std::string> sessions_user;
    std::string sessions_limit = "100";
    bool sessions_json = false;

    // Taken as text with no validator, unlike the ids of `diff` and `alerts`, and passed on
    // unchanged.
    std::string session_id;
    std::optional<std::string> session_html;
    bool session_json = false;
    bool session_diffs = false;

    std::optional<std::string> changes_path;
    std::string changes_since = "7d";
    std::string changes_limit = "200";
    bool changes_json = false;

    std::string diff_id;
    bool diff_before = false;
    bool diff_after = false;

    std::string alerts_id;
    std::string alerts_since = "7d";
    std::string alerts_min = "low";
    std::string alerts_limit = "200";
    bool alerts_json = false;

    std::string enable_method = "auto";

    CliDefinition() { build(); }
    // The parser holds references to this object's members, so a copy would leave it writing into
    // the original; `build_cli` keeps the object behind a `unique_ptr` for the same reason.
    CliDefinition(const CliDefinition&) = delete;
    CliDefinition& operator=(const CliDefinition&) = delete;

    // The global option: every command accepts it, at any level.
    void add_config(CLI::App* a) {
        a->add_option("-c,--config", config, config_help())->type_name("CONFIG");
    }

    CLI::App* command(CLI::App* parent, const std::string& name, const std::string& description) {
        // Each command, nested ones included, gets the global option, so `service install -c FILE`
        // is accepted as well as `-c FILE service install`.
        CLI::App* sub = parent->add_subcommand(name, description);
        add_config(sub);
        return sub;
    }

    static void flag(CLI::App* a, const std::string& name, bool& target, const std::string& help = {}) {
        // `disable_flag_override` turns a value given to the flag, as in `--json=false`, into a
        // parse error instead of setting the flag from it.
        a->add_flag(name, target, help)->disable_flag_override();
    }

    static void text(CLI::App* a, const std::string& name, std::string& target, const std::string& value_name,
                     const std::string& help = {}) {
        // `default_str(target)` shows the member's initial value as the help default, so each
        // default is written only once, in the member's initializer.
        a->add_option(name, target, help)->type_name(value_name)->default_str(target);
    }

    static void optional_text(CLI::App* a, const std::string& name, std::optional<std::string>& target,
                              const std::string& value_name, const std::string& help = {}) {
        a->add_option(name, target, help)->type_name(value_name);
    }

    static void limit(CLI::App* a, std::string& target) {
        // A limit that is not digits, or that overflows, fails the parse and names the expected
        // form.
        a->add_option("--limit", target)->type_name("LIMIT")->default_str(target)->check(count_validator());
    }

    void build() {
        // Set on the root before any command is added, together with the error printing below.
        app.formatter(std::make_shared<ListingFormatter>());
        app.set_version_flag("-V,--version", std::string(kProgramName) + " " + std::string(kVersion));
        // At most one command; later words belong to that command, even when
        // they spell another command's name (`search service`).
        app.require_subcommand(0, 1);
        // Every parse error is printed through `usage_error`; `app.exit` in `parse_cli_args`
        // invokes it when it writes the error text.
        app.failure_message(usage_error);
        add_config(&app);

        run = command(&app, "run", "Run the agent in the foreground (the default)");

        search = command(&app, "search", "Search events: `search user=alice action=file.* nginx.conf`");
        // A vector positional takes every remaining word. Because of `require_subcommand(0, 1)`,
        // that includes words that spell a command name. The empty type name keeps a placeholder
        // out of the help.
        search
            ->add_option("QUERY", search_query,
                         "Query terms: field=value (user, ip, action, category, session, path, process, "
                         "command, pid, sev>=high) and free text")
            ->type_name("");
        text(search, "--since", search_since, "SINCE");
        optional_text(search, "--until", search_until, "UNTIL");
        limit(search, search_limit);
        flag(search, "--json", search_json, "NDJSON output");

        sessions = command(&app, "sessions", "List access sessions (SSH, RDP, console)");
        text(sessions, "--since", sessions_since, "SINCE");
        flag(sessions, "--active", sessions_active, "Only sessions that are still open");
        optional_text(sessions, "--user", sessions_user, "USER");
        limit(sessions, sessions_limit);
        flag(sessions, "--json", sessions_json);

        session = command(&app, "session", "Everything one session did: commands, sudo, file changes, alerts");
        // Required, so `session` without an id is a usage error with exit code 2.
        session->add_option("ID", session_id)->type_name("")->required();
        optional_text(session, "--html", session_html, "HTML", "Write a standalone HTML report instead");
        flag(session, "--json", session_json);
        flag(session, "--diffs", session_diffs, "Show file diffs inline");

        changes = command(&app, "changes", "File changes, with who made them");
        optional_text(changes, "--path", changes_path, "PATH",
                      "Path substring or wildcard, e.g. nginx or /etc/ssh/*");
        text(changes, "--since", changes_since, "SINCE");
        limit(changes, changes_limit);
        flag(changes, "--json", changes_json);

        diff = command(&app, "diff", "Show a file change: the diff, or the full previous/new version");
        diff->add_option("ID", diff_id, "Event id (the #number shown by `changes` / `session`)")
            ->type_name("")
            ->required()
            ->check(id_validator());
        flag(diff, "--before", diff_before, "Print the complete file as it was before the change");
        flag(diff, "--after", diff_after, "Print the complete file as it was after the change");

        alerts = command(&app, "alerts", "Security alerts, or inspect a specific alert by ID: `alerts <ID>`");
        // The alias is accepted when parsing, while `ListingFormatter` keeps it out of the command
        // listing.
        alerts->alias("alert");
        // Optional: without it `alerts` lists alerts. `chosen_command` tells the two cases apart
        // by the option's count, because the text member cannot show whether an id was given.
        alerts->add_option("ID", alerts_id, "Event ID of a specific alert to inspect in full detail")
            ->type_name("")
            ->check(id_validator());
        text(alerts, "--since", alerts_since, "SINCE");
        text(alerts, "--min", alerts_min, "MIN");
        limit(alerts, alerts_limit);
        flag(alerts, "--json", alerts_json);

        verify = command(&app, "verify", "Verify the audit trail's hash chain (exit code 1 if tampered)");
        doctor = command(&app, "doctor", "Check what this agent can observe on this host, and how to fix gaps");

        startup = command(&app, "startup",
                          "Manage automatic startup on system boot / user login (Windows & Linux)");
        startup_enable = command(startup, "enable", "Enable automatic startup on boot / login");
        text(startup_enable, "--method", enable_method, "METHOD",
             "Preferred method: auto, registry, service, desktop");
        startup_disable = command(startup, "disable", "Disable automatic startup");
        startup_status = command(startup, "status", "Check current startup configuration and status");

        test_email = command(&app, "test-email",
                             "Test email notification delivery and verify SMTP / Resend credentials");

        service = command(&app, "service", "Manage the Windows service");
        service_install =
            command(service, "install", "Register as an auto-start LocalSystem service and start it");
        service_uninstall = command(service, "uninstall", "Stop and remove the service");

        service_run = command(&app, "service-run", "Entry point used by the Windows Service Control Manager");
        service_run->group("");  // accepted, not listed
    }

    // The 0 is not reached after a successful parse: every text given here was checked by a
    // validator or is a default made of valid digits.
    static std::uint64_t count(const std::string& text) { return parse_count_arg(text).value_or(0); }
    static std::int64_t id(const std::string& text) { return parse_id_arg(text).value_or(0); }

    // Returns the first command that was parsed, in listing order. The group commands `startup`
    // and `service` produce a value only through their nested commands, which
    // `missing_nested_command` has already required. No command at all gives nullopt, which `Cli`
    // treats as `run`.
    std::optional<CliCommand> chosen_command() const {
        if (run->parsed()) return Run{};
        if (search->parsed())
            return Search{search_query, search_since, search_until, count(search_limit), search_json};
        if (sessions->parsed())
            return Sessions{sessions_since, sessions_active, sessions_user, count(sessions_limit), sessions_json};
        if (session->parsed()) {
            std::optional<std::filesystem::path> html;
            if (session_html) html = platform::path_from_utf8(*session_html);
            return Session{session_id, html, session_json, session_diffs};
        }
        if (changes->parsed())
            return Changes{changes_path, changes_since, count(changes_limit), changes_json};
        if (diff->parsed()) return Diff{id(diff_id), diff_before, diff_after};
        if (alerts->parsed()) {
            std::optional<std::int64_t> alert_id;
            // With `alerts` alone the count is 0 and the id stays nullopt; with `alerts 5` it
            // becomes 5.
            if (alerts->get_option("ID")->count() > 0) alert_id = id(alerts_id);
            return Alerts{alert_id, alerts_since, alerts_min, count(alerts_limit), alerts_json};
        }
        if (verify->parsed()) return Verify{};
        if (doctor->parsed()) return Doctor{};
        if (startup_enable->parsed()) return Startup{Enable{enable_method}};
        if (startup_disable->parsed()) return Startup{Disable{}};
        if (startup_status->parsed()) return Startup{Status{}};
        if (test_email->parsed()) return TestEmail{};
        if (service_install->parsed()) return Service{ServiceAction::Install};
        if (service_uninstall->parsed()) return Service{ServiceAction::Uninstall};
        if (service_run->parsed()) return ServiceRun{};
        return std::nullopt;
    }

    // `startup` and `service` need one of their nested commands; without
    // one, their help goes to standard error.
    std::optional<ParseExit> missing_nested_command() const {
        // A group that matched with no nested command fails: for `startup` alone this returns code
        // 2, nothing on `out`, and the startup help on `err`.
        for (const CLI::App* group : {startup, service}) {
            if (group->parsed() && group->get_subcommands().empty())
                return ParseExit{kExitUsage, "", group->help(std::string(kProgramName))};
        }
        return std::nullopt;
    }
};

// Heap allocation keeps the definition at one address, which its bindings need.
std::unique_ptr<CliDefinition> build_cli() { return std::make_unique<CliDefinition>(); }

// The names ("--since", "-c") of every option that takes a value, at any
// level.
void collect_value_options(const CLI::App* app, std::set<std::string>& long_names,
                           std::set<std::string>& short_names) {
    // Positionals, and flags (type size 0), are skipped, since only options that consume a value
    // can have one joined by "=".
    for (const CLI::Option* opt : app->get_options()) {
        if (!opt->nonpositional() || opt->get_type_size() == 0) continue;
        for (const std::string& name : opt->get_lnames()) long_names.insert("--" + name);
        for (const std::string& name : opt->get_snames()) short_names.insert("-" + name);
    }
    // The filter that accepts every command walks all defined commands, not just matched ones,
    // because this runs before any parse.
    for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
        collect_value_options(sub, long_names, short_names);
}

// A value joined to its option by "=" is split off as a word of its own
// where the parser alone would read it otherwise: "--since=" would take
// the next word instead of the empty value, and "-c=FILE" would give the
// value "=FILE".
std::vector<std::string> split_joined_values(const CliDefinition& def, const std::vector<std::string>& args) {
    std::set<std::string> long_names, short_names;
    collect_value_options(&def.app, long_names, short_names);
    std::vector<std::string> out;
    bool options_ended = false;
    // With `search --since= nginx`, "--since=" becomes "--since" and an empty word, so `since` is
    // empty and "nginx" stays a query term. "--since=7d" is left whole because the parser splits
    // that form itself. "-c=FILE" becomes "-c" and "FILE".
    for (const std::string& word : args) {
        // From "--" on, nothing is split, so a query term such as "-c=x" written after it stays a
        // single positional word.
        if (word == "--") options_ended = true;
        const std::size_t eq = word.find('=');
        const std::string option = eq == std::string::npos ? std::string() : word.substr(0, eq);
        // Short names are split for any joined value; long names only when the value is empty. A
        // word without "=" gives an empty option name, which neither set contains.
        const bool split = !options_ended && ((short_names.count(option) > 0) ||
                                              (long_names.count(option) > 0 && eq + 1 == word.size()));
        if (split) {
            out.push_back(option);
            out.push_back(word.substr(eq + 1));
        } else {
            out.push_back(word);
        }
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> parse_count_arg(std::string_view text) { return parse_unsigned_decimal(text); }

std::optional<std::int64_t> parse_id_arg(std::string_view text) {
    auto value = parse_count_arg(text);
    // Ids are limited to the `std::int64_t` range: 9223372036854775807 is accepted and
    // 9223372036854775808 gives nullopt, though both are valid counts.
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

ParseOutcome parse_cli_args(const std::vector<std::string>& args) {
    auto def = build_cli();
    std::vector<std::string> words = split_joined_values(*def, args);
    // CLI11's vector overload of `parse` consumes words from the back, so the list is reversed to
    // keep the typed order.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        def->app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // `exit` writes help or version to `out` and errors to `err`, and returns 0 only for help
        // and version; every other failure maps to the usage code 2.
        int code = def->app.exit(e, out, err);
        return ParseExit{code == 0 ? kExitHelp : kExitUsage, out.str(), err.str()};
    }
    // Checked only after a successful match, because it reads which commands were parsed.
    if (auto exit = def->missing_nested_command()) return *exit;
    Cli cli;
    if (def->config) cli.config = platform::path_from_utf8(*def->config);
    cli.command = def->chosen_command();
    return cli;
}

Cli parse_cli(int argc, char** argv) {
    std::vector<std::string> args;
    // argv[0], the program name, is not a word to match.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    ParseOutcome outcome = parse_cli_args(args);
    if (auto* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);
    const auto& exit = std::get<ParseExit>(outcome);
    std::cout << exit.out;
    std::cerr << exit.err;
    // Reached only with a `ParseExit`: both texts are printed before the process ends with its
    // code.
    exit_process(exit.code);
}

}  // namespace tw::cli
