/*
 * Runs the agent from a console or under the service manager. Both paths load the configuration,
 * note the store folder beside it, start logging, and then log the default-file notice. The
 * console path installs a Ctrl+C handler and runs the agent. The service path builds a service
 * body and hands it to the dispatcher. In the service path, a configuration that fails to load
 * still gets a body, one that logs the error and returns a bad-configuration code.
 */
#include "cli/agent_commands.hpp"

#include <utility>

#include "agent/agent_run.hpp"
#include "cli/dispatch.hpp"
#include "config/config_loader.hpp"
#include "core/ctrl_c.hpp"
#include "core/folder_wait.hpp"
#include "core/logging.hpp"
#include "core/running_flag.hpp"
#include "platform/path_text.hpp"
#include "platform/service/service_dispatcher.hpp"
#include "storage/event_store.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

// The folder of the store whose unrecorded span an earlier run may have
// left on the note of waiting folders (none without security auditing).
std::filesystem::path noted_store_folder(const Config& config) {
    return config.security.enabled ? database_path(config).parent_path() : std::filesystem::path();
}

// Once logging runs: where the default file went, when it was written.
void tell_default_file(const LoadedConfig& loaded, const std::filesystem::path& config_path) {
    if (loaded.wrote_default_file)
        log::info("configuration file not found; wrote the default one",
                  {{"path", platform::utf8_from_path(config_path)}});
}

}  // namespace

int run_command(const std::filesystem::path& config_path) {
    LoadedConfig loaded = load_agent_config(config_path);
    // Logging starts only after the configuration is loaded, which is why the default-file notice
    // is written after `init_logging`.
    note_waiting_folders_beside(config_path, noted_store_folder(loaded.config));
    log::init_logging("info");
    tell_default_file(loaded, config_path);
    log_unusable_note_places();
    RunningFlag flag;
    install_ctrl_c_handler(flag);
    // When `run_agent` returns, the command reports 0.
    run_agent(std::move(loaded.config), config_path, flag);
    return 0;
}

platform::ServiceBody configuration_error_body(const std::filesystem::path& config_path, std::exception_ptr error,
                                               StartServiceLog start_log) {
    platform::ServiceBody body;
    // The callback captures copies of the path, the error and the log starter, since it runs after
    // this function has returned the body.
    body.start = [config_path, error, start_log = std::move(start_log)]() -> std::uint32_t {
        // Built from the defaults for this path, since the real configuration could not be read:
        // the service log file first, then the log file beside the configuration.
        const std::vector<std::filesystem::path> log_files{
            defaults_for_file(config_path).storage.service_log_file(),
            log::log_file_beside(config_path),
        };
        (void)start_log(log_files);
        log::error("configuration cannot be read; the service stops",
                   {{"config", platform::utf8_from_path(config_path)}, {"error", error_chain(error)}});
        // The start callback returns this code instead of running the agent.
        return platform::kErrorBadConfiguration;
    };
    return body;
}

int service_run_command(const std::filesystem::path& config_path) {
    std::optional<LoadedConfig> loaded;
    std::exception_ptr error;
    try {
        loaded = load_agent_config(config_path);
    } catch (...) {
        // Every exception is kept rather than rethrown, so a bad configuration still reaches the
        // dispatcher and the service manager.
        error = std::current_exception();
    }
    platform::ServiceBody body;
    if (loaded) {
        note_waiting_folders_beside(config_path, noted_store_folder(loaded->config));
        // Service logging writes to the configured service log file, with the file beside the
        // configuration as the other place.
        log::init_service_logging("info", loaded->config.storage.service_log_file(), log::log_file_beside(config_path));
        tell_default_file(*loaded, config_path);
        log_unusable_note_places();
        body = service_run_body(std::move(loaded->config), config_path);
    } else {
        // Logging starts once the manager has been reached: started from a
        // console, the command fails on the manager alone.
        body = configuration_error_body(config_path, error, [](const std::vector<std::filesystem::path>& files) {
            return log::init_logging_to_first("info", files);
        });
    }
    // Either body, the agent's or the error one, is run through `service_main` by the dispatcher.
    with_context(kServiceControlManagerContext, [&] {
        platform::run_service_dispatcher(platform::kServiceName,
                                         [&body](platform::ServiceControlApi& api) { platform::service_main(api, body); });
    });
    return 0;
}

}  // namespace tw
