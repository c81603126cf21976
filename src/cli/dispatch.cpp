#include "cli/dispatch.hpp"

#include <iostream>
#include <type_traits>
#include <utility>

#include "cli/query/change_commands.hpp"
#include "cli/query/doctor_command.hpp"
#include "cli/query/search_commands.hpp"
#include "cli/query/session_commands.hpp"
#include "config/config_loader.hpp"
#include "agent/agent_run.hpp"
#include "core/ctrl_c.hpp"
#include "core/running_flag.hpp"
#include "cli/service_install.hpp"
#include "cli/startup_command.hpp"
#include "core/service_body.hpp"
#include "notification/email/test_email.hpp"
#include "platform/service/service_dispatcher.hpp"
#include "platform/service/service_entry.hpp"
#include "storage/chain/chain_verifier.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The body of a command whose work is not part of this build yet.
[[noreturn]] void not_available(const cli::CliCommand& command) {
    throw Error("the `" + command_name(command) + "` command is not available yet");
}

int run_command(Config config, const std::filesystem::path& config_path) {
    log::init_logging("info");
    RunningFlag flag;
    install_ctrl_c_handler(flag);
    run_agent(std::move(config), config_path, flag);
    return 0;
}

int service_run_command(Config config, const std::filesystem::path& config_path) {
    log::init_logging("info", config.storage.service_log_file());
    store_service_body(service_run_body(std::move(config), config_path));
    with_context(kServiceControlManagerContext,
                 [] { platform::run_service_dispatcher(platform::kServiceName, platform::service_main); });
    return 0;
}

int service_command(const cli::Service& service, const std::filesystem::path& config_path) {
    if (service.action == cli::ServiceAction::Uninstall) {
        (void)load_config_or_defaults(config_path);
        log::init_logging("warn");
        uninstall_service(std::cout);
        return 0;
    }
    // Installing needs the configuration file in place: a missing one is
    // written now, and the note says so.
    (void)load_config_with_env(config_path, process_env, std::cerr);
    log::init_logging("warn");
    install_service(config_path, std::cout);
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
                return std::visit(Overloaded{
                                      [](const cli::Enable&) -> std::string { return "startup enable"; },
                                      [](const cli::Disable&) -> std::string { return "startup disable"; },
                                      [](const cli::Status&) -> std::string { return "startup status"; },
                                  },
                                  s.action);
            },
            [](const cli::TestEmail&) -> std::string { return "test-email"; },
            [](const cli::Service& s) -> std::string {
                return s.action == cli::ServiceAction::Install ? "service install" : "service uninstall";
            },
            [](const cli::ServiceRun&) -> std::string { return "service-run"; },
        },
        command);
}

int dispatch_command(std::optional<cli::CliCommand> command, const std::filesystem::path& config_path) {
    cli::CliCommand chosen = command ? std::move(*command) : cli::CliCommand(cli::Run{});
    if (const auto* service = std::get_if<cli::Service>(&chosen)) return service_command(*service, config_path);

    // The agent writes the default file when it is missing; every other
    // command goes on with the built-in defaults after a note.
    bool is_agent = std::holds_alternative<cli::Run>(chosen) || std::holds_alternative<cli::ServiceRun>(chosen);
    Config config = is_agent ? load_config_with_env(config_path) : load_config_or_defaults(config_path);

    if (std::holds_alternative<cli::Run>(chosen)) return run_command(std::move(config), config_path);
    if (std::holds_alternative<cli::ServiceRun>(chosen)) return service_run_command(std::move(config), config_path);

    log::init_logging("warn");
    return std::visit(Overloaded{
                          [&](const cli::Search& a) { return cli::cmd_search(config, a); },
                          [&](const cli::Alerts& a) { return cli::cmd_alerts(config, a); },
                          [&](const cli::Sessions& a) { return cli::cmd_sessions(config, a); },
                          [&](const cli::Session& a) { return cli::cmd_session(config, a); },
                          [&](const cli::Changes& a) { return cli::cmd_changes(config, a); },
                          [&](const cli::Diff& a) { return cli::cmd_diff(config, a); },
                          [&](const cli::Doctor&) { return cli::cmd_doctor(config, config_path); },
                          [&](const cli::Verify&) { return run_verify(config, std::cout, std::cerr); },
                          [&](const cli::TestEmail&) {
                              run_test_email(config, config_path, std::cout);
                              return 0;
                          },
                          [&](const cli::Startup& a) {
                              cmd_startup(config_path, a.action, std::cout);
                              return 0;
                          },
                          [&](const auto&) -> int { not_available(chosen); },
                      },
                      chosen);
}

}  // namespace tw
