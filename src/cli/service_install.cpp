/*
 * Installs and removes the Windows service. install_service resolves the configuration file, opens
 * the service manager, and judges both the running program and the canonical configuration file
 * before creating anything. Only after both pass does it create the service with a command line
 * naming the two, set its description and failure actions, and start it. uninstall_service asks a
 * running service to stop, polls its state through the given Sleeper, and removes it. The refusal
 * texts choose their advice from a second judgement or from where the file lies.
 */
#include "cli/service_install.hpp"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "platform/canonical_path.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process_facts.hpp"
#include "platform/service_file_trust.hpp"
#include "platform/service/service_control.hpp"
#include "platform/service/service_entry.hpp"
#include "platform/service/windows_command_line.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

using platform::kServiceName;
using platform::ScmServiceState;

// Up to 30 one-second sleeps, about half a minute, are spent waiting for the service to reach
// Stopped before removal goes ahead.
constexpr int kMaxStopSleeps = 30;

// Why a refused program or configuration file must be left to these
// accounts, in the refusal's words.
constexpr std::string_view kOnlyTrustedAccounts =
    "only SYSTEM, Administrators and TrustedInstaller may be able to change";
constexpr std::string_view kOwnAccountIsAnother =
    "(an administrator's own account counts as another account: the programs it starts without elevation carry "
    "it too)";

// Whether a canonical path names a file in the machine-wide folder, whose
// access list is to be mended rather than the file moved.
bool in_machine_wide_folder(const std::string& canonical) {
    // A file directly in the folder matches; one in a subfolder does not, because a further
    // backslash after the folder prefix rules it out.
    const std::string key = platform::path_compare_key(canonical);
    const std::string folder = platform::path_compare_key(std::string(platform::kProgramDataDir) + "\\");
    return key.starts_with(folder) && key.find('\\', folder.size()) == std::string::npos;
}

// Three failure actions, each with a 10-second delay, and a period of 86,400 seconds, in the form
// the platform type takes them.
const platform::ServiceFailureActions kFailureActions{
    {std::chrono::milliseconds(10'000), std::chrono::milliseconds(10'000), std::chrono::milliseconds(10'000)},
    std::chrono::seconds(86'400)};

}  // namespace

// The default Sleeper for uninstall_service; it blocks the calling thread.
void sleep_seconds(std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }

std::string current_executable() {
    std::optional<std::string> path = platform::current_executable_path();
    if (!path) throw Error("the running executable's path cannot be read");
    return *path;
}

// The arguments are joined with the platform's Windows quoting, so a path containing blanks stays
// one argument, and --config comes before the service-run command.
std::string service_command_line(const std::string& executable, const std::string& config_path) {
    return platform::windows_command_line({executable, "--config", config_path, "service-run"});
}

void install_service(const std::filesystem::path& config_path, std::ostream& out, std::ostream& err) {
    // Canonicalising fails when the file does not exist, and the context text turns that failure
    // into the "must exist" message. The canonical path, with links resolved, is what is judged
    // and written into the service's command line.
    std::string config = with_context(
        fmt::format("config file {} must exist before installing the service", platform::utf8_from_path(config_path)),
        [&] { return platform::canonical_file_path(platform::utf8_from_path(config_path)); });
    platform::ServiceManager manager = with_context(kOpenServiceManagerContext, [] {
        return platform::ServiceManager::open(platform::kScManagerCreateService | platform::kScManagerConnect);
    });
    std::string executable = current_executable();
    if (std::optional<std::string> reason = platform::untrusted_service_file_reason(executable)) {
        // A program whose only fault is an owner of its own (an
        // administrator's account, as after moving a downloaded file into
        // C:\Program Files) stays where it is.
        const bool owner_alone =
            !platform::untrusted_service_file_reason(executable, platform::JudgedOwners::Administrators);
        // When the program passes the judgement with administrators counted as owners, the owner
        // was its only fault, so the advice is to change the owner; otherwise it is to move the
        // program.
        throw Error(fmt::format("refusing to install the service: {}; the service runs as LocalSystem, so {} its "
                                "program or move a folder above it {} ({})",
                                *reason, kOnlyTrustedAccounts, kOwnAccountIsAnother,
                                owner_alone ? "make Administrators the owner of the file or folder named, from an "
                                              "elevated prompt"
                                            : "install tarnwick in a folder under C:\\Program Files"));
    }
    // A file directly in the machine-wide folder gets advice to mend its owner and rights; any
    // other file gets advice to move it.
    if (std::optional<std::string> reason = platform::untrusted_service_file_reason(config))
        throw Error(fmt::format(
            "refusing to install the service with the configuration file {}: {}; the service runs as LocalSystem "
            "and takes its settings from that file, so {} it or move a folder above it {}: {}",
            platform::utf8_from_path(config_path), *reason, kOnlyTrustedAccounts, kOwnAccountIsAnother,
            in_machine_wide_folder(config)
                ? std::string("make SYSTEM or Administrators the owner of the file or folder named and take the "
                              "other accounts' rights to change it away")
                : fmt::format("move the file to a folder only they can change, such as {}, and name it with "
                              "--config, or take the other accounts' rights away",
                              platform::kProgramDataDir)));

    platform::ServiceHandle service =
        with_context("creating the service (already installed? try `service uninstall` first)", [&] {
            platform::ServiceDefinition definition{std::string(kServiceName), std::string(kServiceDisplayName),
                                                   service_command_line(executable, config)};
            return manager.create_service(definition, platform::kServiceStart | platform::kServiceChangeConfig);
        });
    service.set_description(kServiceDescription);
    service.set_failure_actions(kFailureActions);
    // A false return only writes a note; the service is still installed and started.
    if (!service.set_failure_actions_flag(true))
        err << "note: this system's service manager cannot restart a service that stops with an error code; it "
               "restarts the service after crashes only\n";
    with_context("starting the service", [&] { service.start(); });

    out << fmt::format("Installed and started service '{}' (config: {}).\n", kServiceName, escape_for_display(config));
}

void uninstall_service(std::ostream& out, const Sleeper& sleep) {
    platform::ServiceManager manager = with_context(
        kOpenServiceManagerContext, [] { return platform::ServiceManager::open(platform::kScManagerConnect); });
    platform::ServiceHandle service = with_context("the service is not installed", [&] {
        return manager.open_service(kServiceName, platform::kAccessDelete | platform::kServiceStop |
                                                      platform::kServiceQueryStatus);
    });

    // Only a service that has not yet stopped is asked to stop.
    if (service.query_state() != ScmServiceState::Stopped) {
        try {
            service.stop();
        } catch (const std::exception&) {
            // The polls below tell whether it stops all the same.
        }
        for (int sleeps = 0; sleeps < kMaxStopSleeps; ++sleeps) {
            if (service.query_state() == ScmServiceState::Stopped) break;
            sleep(std::chrono::seconds(1));
        }
    }
    // Removal goes ahead whether or not the service reached Stopped within the wait.
    service.remove();

    out << fmt::format("Service '{}' stopped and removed. Data in the storage directory was left in place.\n",
                       kServiceName);
}

}  // namespace tw
