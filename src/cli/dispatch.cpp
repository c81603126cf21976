#include "cli/dispatch.hpp"

#include <iostream>
#include <type_traits>
#include <utility>

#include "config/config_loader.hpp"
#include "core/agent_run.hpp"
#include "core/ctrl_c.hpp"
#include "core/running_flag.hpp"
#include "core/service_body.hpp"
#include "notification/email/test_email.hpp"
#include "platform/service_dispatcher.hpp"
#include "storage/chain_verifier.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

constexpr std::string_view kServiceName = "Tarnwick";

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

// The service entry the dispatcher calls: runs the stored body with a
// fresh running flag.
void service_main() {
    std::optional<ServiceBody> body = take_service_body();
    if (!body) return;
    try {
        (*body)(RunningFlag{});
    } catch (...) {
        log::error("agent exited with an error", {{"error", error_message(std::current_exception())}});
    }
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
                 [] { platform::run_service_dispatcher(kServiceName, service_main); });
    return 0;
}

int service_command(const cli::Service& service, const cli::CliCommand& command,
                    const std::filesystem::path& config_path) {
    // Installing needs the configuration file in place: a missing one is
    // written now.
    if (service.action == cli::ServiceAction::Install) (void)load_config_with_env(config_path);
    not_available(command);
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

    // The agent writes the default file when it is missing; every other
    // command goes on with the built-in defaults after a note.
    bool is_agent = std::holds_alternative<cli::Run>(chosen) || std::holds_alternative<cli::ServiceRun>(chosen);
    Config config = is_agent ? load_config_with_env(config_path) : load_config_or_defaults(config_path);

    if (std::holds_alternative<cli::Run>(chosen)) return run_command(std::move(config), config_path);
    if (std::holds_alternative<cli::ServiceRun>(chosen)) return service_run_command(std::move(config), config_path);
    if (const auto* service = std::get_if<cli::Service>(&chosen))
        return service_command(*service, chosen, config_path);

    log::init_logging("warn");
    if (std::holds_alternative<cli::Verify>(chosen)) return run_verify(config, std::cout, std::cerr);
    if (std::holds_alternative<cli::TestEmail>(chosen)) {
        run_test_email(config, config_path, std::cout);
        return 0;
    }
    not_available(chosen);
}

}  // namespace tw
