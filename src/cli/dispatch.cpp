/*
 * Turns a parsed command into work and names commands for messages. Both `command_name` and
 * `dispatch_command` hand the command variant to `std::visit` with an `Overloaded` visitor, one
 * lambda per alternative. Query commands share the `query` helper, which loads the configuration
 * or the defaults, starts logging at "warn" and then runs the command's body. `run` and
 * `service-run` get only the path. `service install` and `service uninstall` go through
 * `service_command`, which receives the whole `ConfigChoice` so that preparing the service file
 * can see where the path came from.
 */
#include "cli/dispatch.hpp"

#include <iostream>
#include <type_traits>
#include <utility>

#include "cli/agent_commands.hpp"
#include "cli/query/change_commands.hpp"
#include "cli/query/doctor_command.hpp"
#include "cli/query/search_commands.hpp"
#include "cli/query/session_commands.hpp"
#include "cli/service_config.hpp"
#include "cli/service_install.hpp"
#include "cli/startup_command.hpp"
#include "config/config_loader.hpp"
#include "core/logging.hpp"
#include "notification/email/test_email.hpp"
#include "platform/terminal.hpp"
#include "storage/verify/store_verifier.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

// Inherits the call operator of every lambda given, so `std::visit` picks the lambda whose
// parameter matches the active alternative by overload resolution.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets `Overloaded{...}` deduce its base types from the lambdas in the braces.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Always returns 0; failures in preparing, installing or uninstalling come out as exceptions.
int service_command(const cli::Service& service, const ConfigChoice& config) {
    if (service.action == cli::ServiceAction::Uninstall) {
        // Removing the service reads no configuration: a broken file must
        // not keep it installed.
        log::init_logging("warn");
        uninstall_service(std::cout);
        return 0;
    }
    // Installing needs the service's configuration file in place: a
    // missing one is written now, and the notes say so.
    const std::filesystem::path service_config = prepare_service_config(config, std::cerr);
    log::init_logging("warn");
    install_service(service_config, std::cout);
    return 0;
}

}  // namespace

std::string command_name(const cli::CliCommand& command) {
    return std::visit(
        Overloaded{
            [](const cli::Run&) -> std::string { return "run"; },
            [](const cli::Search&) -> std::string { return "search"; },
            [](const cli::Sessions&) -> std::string { return "sessions"; },
            [](const cli::Session&) -> std::string { return "session"; },
            [](const cli::Changes&) -> std::string { return "changes"; },
            [](const cli::Diff&) -> std::string { return "diff"; },
            [](const cli::Alerts&) -> std::string { return "alerts"; },
            [](const cli::Verify&) -> std::string { return "verify"; },
            [](const cli::Doctor&) -> std::string { return "doctor"; },
            [](const cli::Startup& s) -> std::string {
                // `Startup` carries its own variant of actions, so a nested visit names the
                // sub-command.
                return std::visit(Overloaded{
                                      [](const cli::Enable&) -> std::string { return "startup enable"; },
                                      [](const cli::Disable&) -> std::string { return "startup disable"; },
                                      [](const cli::Status&) -> std::string { return "startup status"; },
                                  },
                                  s.action);
            },
            [](const cli::TestEmail&) -> std::string { return "test-email"; },
            [](const cli::Service& s) -> std::string {
                // Any action other than `Install` is named "service uninstall".
                return s.action == cli::ServiceAction::Install ? "service install" : "service uninstall";
            },
            [](const cli::ServiceRun&) -> std::string { return "service-run"; },
        },
        command);
}

int dispatch_command(std::optional<cli::CliCommand> command, const ConfigChoice& config) {
    const std::filesystem::path& config_path = config.path;
    // The optional is taken by value, so its command can be moved out. An absent command becomes
    // `Run{}`, which makes `command_name(Run{})` and this dispatch agree on "run".
    const cli::CliCommand chosen = command ? std::move(*command) : cli::CliCommand(cli::Run{});
    // The agent writes the default file when it is missing; every other
    // command goes on with the built-in defaults after a note, and logs
    // warnings only.
    const auto query = [&](auto&& body) {
        // Loads before logging starts, so messages about the file come before any log line.
        Config config = load_config_or_defaults(config_path);
        log::init_logging("warn");
        // The body's return value becomes the process exit code.
        return body(config);
    };
    // One case per command, no catch-all: a command left out does not
    // compile.
    return std::visit(
        Overloaded{
            [&](const cli::Run&) { return run_command(config_path); },
            [&](const cli::ServiceRun&) { return service_run_command(config_path); },
            [&](const cli::Service& a) { return service_command(a, config); },
            [&](const cli::Search& a) { return query([&](const Config& c) { return cli::cmd_search(c, a); }); },
            [&](const cli::Alerts& a) { return query([&](const Config& c) { return cli::cmd_alerts(c, a); }); },
            [&](const cli::Sessions& a) { return query([&](const Config& c) { return cli::cmd_sessions(c, a); }); },
            [&](const cli::Session& a) { return query([&](const Config& c) { return cli::cmd_session(c, a); }); },
            [&](const cli::Changes& a) { return query([&](const Config& c) { return cli::cmd_changes(c, a); }); },
            [&](const cli::Diff& a) {
                return query([&](const Config& c) {
                    // `diff` is told whether standard output is a terminal, so a whole stored file
                    // is escaped only there and goes out byte for byte when piped.
                    return cli::cmd_diff(c, a, {.out_is_terminal = platform::standard_output_is_terminal()});
                });
            },
            [&](const cli::Doctor&) {
                // `doctor` also gets the path, to show it in its heading and to find the notes
                // kept beside that file.
                return query([&](const Config& c) { return cli::cmd_doctor(c, config_path); });
            },
            [&](const cli::Verify&) {
                // The verifier's result is passed through, so a broken chain gives its nonzero
                // code.
                return query([&](const Config& c) { return run_verify(c, std::cout, std::cerr); });
            },
            [&](const cli::TestEmail&) {
                return query([&](const Config& c) {
                    // The test email's outcome is reported in its output; only a thrown error
                    // changes the exit code from 0.
                    run_test_email(c, config_path, std::cout);
                    return 0;
                });
            },
            [&](const cli::Startup& a) {
                // The loaded `Config` goes unused, and `config` here is the outer `ConfigChoice`.
                // Going through `query` still loads the file and starts logging at "warn".
                return query([&](const Config&) {
                    cmd_startup(config, a.action, std::cout);
                    return 0;
                });
            },
        },
        chosen);
}

}  // namespace tw
