// `service install`, `service uninstall` and `startup` against the real
// service manager and registry of the Windows the tests run on: the
// service they create runs the built agent, and every check reads back
// through the system's own calls. The service "Tarnwick" and the user's
// Run value are shared by every test process of the system, so one test
// at a time holds them and each removes what it made.
//
// The program they run is the agent built with file facts a test states
// (tests/fakes/stated_file_security.cpp): who owns and may change the
// program, the configuration file and the folders above them is what
// `service install` judges, and Wine keeps no owners or access lists of its
// own (every file is the Wine user's, an administrator's own account). A
// path the test states nothing about is read from the file system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "cli/service_install.hpp"
#include "fake_tools.hpp"
#include "platform/canonical_path.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/service/service_control.hpp"
#include "platform/service/windows_command_line.hpp"
#include "platform/windows/change_rights.hpp"
#include "platform/windows/win32.hpp"
#include "storage/agent_state.hpp"
#include "storage/store_fixture.hpp"
#include "support/service_manager_lock.hpp"
#include "system_expectations.hpp"
#include "test_support.hpp"

// clang-format off
#include <sddl.h>
// clang-format on

namespace tw {
namespace {

namespace win = platform::win;
using testing::HasSubstr;
using testing::StartsWith;

constexpr const wchar_t* kService = L"Tarnwick";
constexpr const wchar_t* kUserRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kUserRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct ScHandle {
    SC_HANDLE handle = nullptr;
    ~ScHandle() {
        if (handle) CloseServiceHandle(handle);
    }
};

// Waits until `done` holds, checking every 100 ms; false when `limit` passed.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The service's status as the manager keeps it (its state and exit code);
// all zero when it cannot be opened (absent).
SERVICE_STATUS service_status() {
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    ScHandle service{OpenServiceW(manager.handle, kService, SERVICE_QUERY_STATUS)};
    SERVICE_STATUS status{};
    if (!service.handle || !QueryServiceStatus(service.handle, &status)) return SERVICE_STATUS{};
    return status;
}

DWORD service_state() { return service_status().dwCurrentState; }

bool service_exists() {
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    ScHandle service{OpenServiceW(manager.handle, kService, SERVICE_QUERY_STATUS)};
    return service.handle != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

// Stops and deletes the service when it is there, and waits until it has gone.
void remove_service() {
    {
        ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
        ScHandle service{OpenServiceW(manager.handle, kService, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS)};
        if (!service.handle) return;
        SERVICE_STATUS status{};
        ControlService(service.handle, SERVICE_CONTROL_STOP, &status);
        eventually([] { return service_state() == SERVICE_STOPPED; }, std::chrono::seconds(40));
        DeleteService(service.handle);
    }
    EXPECT_TRUE(eventually([] { return !service_exists(); }, std::chrono::seconds(40))) << "the service stayed";
}

std::optional<std::wstring> run_value() {
    wchar_t value[2048];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kUserRunKey, kService, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

void remove_run_value() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserRunKey, kService); }

struct ServiceConfig {
    DWORD service_type = 0;
    DWORD start_type = 0;
    DWORD error_control = 0;
    std::string command_line;
    std::string account;
    std::string display_name;
    std::string description;
    DWORD reset_period = 0;
    std::vector<std::pair<SC_ACTION_TYPE, DWORD>> failure_actions;
    bool failure_actions_flag = false;
};

// The service's configuration as the service manager reports it.
ServiceConfig read_service_config() {
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    ScHandle service{OpenServiceW(manager.handle, kService, SERVICE_QUERY_CONFIG)};
    if (!service.handle) ADD_FAILURE() << "opening the service: " << win::last_error_text();
    std::vector<unsigned char> buffer(64 * 1024);
    DWORD needed = 0;
    ServiceConfig config;
    auto* query = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.handle, query, static_cast<DWORD>(buffer.size()), &needed)) {
        ADD_FAILURE() << "reading the configuration: " << win::last_error_text();
        return config;
    }
    config.service_type = query->dwServiceType;
    config.start_type = query->dwStartType;
    config.error_control = query->dwErrorControl;
    config.command_line = win::utf8_from_wide(query->lpBinaryPathName);
    config.account = query->lpServiceStartName ? win::utf8_from_wide(query->lpServiceStartName) : "";
    config.display_name = win::utf8_from_wide(query->lpDisplayName);

    if (QueryServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &needed)) {
        const auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
        if (description->lpDescription) config.description = win::utf8_from_wide(description->lpDescription);
    }
    if (QueryServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &needed)) {
        const auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
        config.reset_period = actions->dwResetPeriod;
        for (DWORD i = 0; i < actions->cActions; ++i)
            config.failure_actions.emplace_back(actions->lpsaActions[i].Type, actions->lpsaActions[i].Delay);
    }
    if (QueryServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &needed))
        config.failure_actions_flag =
            reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data())->fFailureActionsOnNonCrashFailures;
    return config;
}

void set_start_type(DWORD start_type) {
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    ScHandle service{OpenServiceW(manager.handle, kService, SERVICE_CHANGE_CONFIG)};
    ASSERT_TRUE(service.handle && ChangeServiceConfigW(service.handle, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        << win::last_error_text();
}

// What Windows says of the folders a service's files are kept in: the
// system drive's root, C:\ProgramData, and what only administrators own and
// may change (a program's folder under C:\Program Files, what the program
// makes in C:\ProgramData for the service).
const std::wstring kSystemDriveSecurity =
    L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
    L"(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)";
const std::wstring kProgramDataSecurity =
    L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)";
const std::wstring kAdministratorsFolder = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const std::wstring kAdministratorsFile = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The owners and access lists the program is told, by path, in the table
// file it reads.
class StatedSecurity {
public:
    explicit StatedSecurity(std::filesystem::path table) : table_(std::move(table)) { write(); }

    void state(const std::filesystem::path& path, const std::wstring& sddl) {
        entries_[platform::utf8_from_path(path)] = win::utf8_from_wide(sddl);
        write();
    }
    // `path` (a file) and every folder above it as only administrators'.
    void state_administrators_own(const std::filesystem::path& path) {
        state(path, kAdministratorsFile);
        for (std::filesystem::path folder = path.parent_path();; folder = folder.parent_path()) {
            state(folder, kAdministratorsFolder);
            if (folder.parent_path() == folder || folder.parent_path().empty()) break;
        }
    }
    // The machine-wide file as the program makes it, in C:\ProgramData on
    // the system drive as Windows keeps them.
    void state_machine_wide_file() {
        state(platform::path_from_utf8("C:\\"), kSystemDriveSecurity);
        state(platform::path_from_utf8("C:\\ProgramData"), kProgramDataSecurity);
        state(platform::path_from_utf8("C:\\ProgramData\\Tarnwick"), kAdministratorsFolder);
        state(platform::path_from_utf8("C:\\ProgramData\\Tarnwick\\tarnwick.toml"), kAdministratorsFile);
    }
    // The environment that points the program at the table.
    std::map<std::string, std::optional<std::string>> environment() const {
        return {{"TARNWICK_STATED_FILE_SECURITY", platform::utf8_from_path(table_)}};
    }

private:
    void write() const {
        std::string text;
        for (const auto& [path, sddl] : entries_) text += path + "\t" + sddl + "\n";
        write_file(table_, text);
    }

    std::filesystem::path table_;
    std::map<std::string, std::string> entries_;
};

// The account this test runs as (under Wine an administrator's own
// account): its identifier's text, and the name the system gives it.
std::wstring own_account_sid() {
    win::SidBytes sid = win::process_user_sid();
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text)) throw std::runtime_error("the process's account has no text");
    std::wstring out = text;
    LocalFree(text);
    return out;
}
std::string own_account_name() { return win::system_account_facts()->name(win::process_user_sid()); }

class ServiceManagerTest : public testing::Test {
protected:
    ServiceManagerTest() {
        remove_service();
        remove_run_value();

        config_ = dir_.path() / "conf dir" / "tarnwick.toml";
        write_file(config_, "[storage]\nbase_dir = " + toml_path(dir_.path() / "data") + "\n");
        stated_.state_administrators_own(config_);
        canonical_config_ = platform::canonical_file_path(platform::utf8_from_path(config_));
        db_ = dir_.path() / "data" / "brennock.db";
        program_ = install_program(dir_.path() / "Program Files" / "Tarnwick");
    }

    ~ServiceManagerTest() override {
        remove_service();
        remove_run_value();
    }

    // `doctor` found the store and read it. Its lines about the event logs
    // may say "not found": they hold what the system tools answered, and
    // another test process may be putting a stand-in in place of one.
    void expect_store_found(const std::string& doctor_output) const {
        EXPECT_THAT(doctor_output, HasSubstr("\n  \u2713 " + platform::utf8_from_path(db_) + " (")) << doctor_output;
    }

    // A copy of tarnwick in `folder`, stated to be only administrators' as
    // an installation under C:\Program Files is, with the folders above.
    std::string install_program(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::path program = folder / "tarnwick.exe";
        std::filesystem::copy_file(platform::path_from_utf8(TARNWICK_STATED_SECURITY_BINARY), program);
        program.make_preferred();
        stated_.state_administrators_own(program);
        return platform::utf8_from_path(program);
    }

    // The environment of a command: plain output, the stated file facts.
    std::map<std::string, std::optional<std::string>> environment() const {
        std::map<std::string, std::optional<std::string>> env = stated_.environment();
        env["NO_COLOR"] = "1";
        env["SPDLOG_LEVEL"] = std::nullopt;
        return env;
    }

    ProcessResult run(const std::vector<std::string>& args, const std::string& program = "") {
        std::vector<std::string> argv{program.empty() ? program_ : program, "--config",
                                      platform::utf8_from_path(config_)};
        argv.insert(argv.end(), args.begin(), args.end());
        return plain_text(run_process(argv, environment()));
    }

    // `program` with `args` started in `folder`, with no file named unless
    // the environment names one.
    ProcessResult run_in(const std::filesystem::path& folder, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::optional<std::string>& named_by_environment = std::nullopt) {
        ScopedWorkingDirectory cwd(folder);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::optional<std::string>> env = environment();
        env["BRENNOCK_CONFIG"] = named_by_environment;
        return plain_text(run_process(argv, env));
    }

    // Console text ends its lines with CR LF here.
    static ProcessResult plain_text(ProcessResult result) {
        for (std::string* text : {&result.out, &result.err}) std::erase(*text, '\r');
        return result;
    }

    std::string service_log() const {
        std::error_code ignored;
        return std::filesystem::exists(dir_.path() / "data" / "logs" / "tarnwick.log", ignored)
                   ? read_file(dir_.path() / "data" / "logs" / "tarnwick.log")
                   : "(no service log)";
    }

    bool agent_started() const {
        try {
            std::vector<std::string> actions = query_column(db_, "SELECT action FROM events");
            return std::find(actions.begin(), actions.end(), "agent.started") != actions.end();
        } catch (const std::exception&) {
            return false;  // not created yet
        }
    }

    // What `service install` says on a service manager without the
    // failure-actions flag (Wine's).
    static std::string flag_note() {
        return running_under_wine() ? "note: this system's service manager cannot restart a service that stops with "
                                      "an error code; it restarts the service after crashes only\n"
                                    : "";
    }

    static std::string uninstall_line() {
        return "Service 'Tarnwick' stopped and removed. Data in the storage directory was left in place.\n";
    }

    std::string install_line() const {
        return "Installed and started service 'Tarnwick' (config: " + canonical_config_ + ").\n";
    }

    ServiceManagerLock lock_;  // first: taken before anything else, let go last
    TempDir dir_;
    StatedSecurity stated_{dir_.path() / "stated security.txt"};
    std::filesystem::path config_;
    std::string canonical_config_;
    std::filesystem::path db_;
    std::string program_;
};

TEST_F(ServiceManagerTest, InstalledServiceRunsTheAgentAndUninstallStopsAndRemovesIt) {
    // The configuration is named in the extended-length form.
    ASSERT_THAT(canonical_config_, StartsWith("\\\\?\\"));

    ProcessResult install = run({"service", "install"});
    ASSERT_EQ(install.exit_code, 0) << install.err;
    EXPECT_EQ(install.out, install_line());
    EXPECT_EQ(install.err, flag_note());

    ServiceConfig config = read_service_config();
    // Both paths hold a blank, so both are quoted; the words are not.
    EXPECT_EQ(config.command_line, "\"" + program_ + "\" --config \"" + canonical_config_ + "\" service-run");
    EXPECT_EQ(config.service_type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config.start_type, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config.error_control, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(config.account, "LocalSystem");
    EXPECT_EQ(config.display_name, "Tarnwick Agent");
    EXPECT_EQ(config.description, kServiceDescription);
    if (!running_under_wine()) {
        // Wine's service manager keeps neither the failure actions nor the flag.
        EXPECT_EQ(config.reset_period, 86'400u);
        const std::pair<SC_ACTION_TYPE, DWORD> restart{SC_ACTION_RESTART, 10'000};
        EXPECT_EQ(config.failure_actions, (std::vector<std::pair<SC_ACTION_TYPE, DWORD>>{restart, restart, restart}));
        EXPECT_TRUE(config.failure_actions_flag);
    }

    // The service manager started it: the agent runs and writes its store.
    ASSERT_TRUE(eventually([&] { return agent_started(); })) << service_log();
    EXPECT_EQ(service_state(), static_cast<DWORD>(SERVICE_RUNNING)) << service_log();
    {
        // Its handler answers an interrogation; pausing it is not offered.
        ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
        ScHandle service{OpenServiceW(manager.handle, kService, SERVICE_INTERROGATE | SERVICE_PAUSE_CONTINUE)};
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(service.handle, SERVICE_CONTROL_INTERROGATE, &status)) << win::last_error_text();
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
        EXPECT_FALSE(ControlService(service.handle, SERVICE_CONTROL_PAUSE, &status));
    }

    ProcessResult again = run({"service", "install"});
    EXPECT_EQ(again.exit_code, 2);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "error: creating the service (already installed? try `service uninstall` first): " +
                             win::error_text(ERROR_SERVICE_EXISTS) + "\n");
    EXPECT_EQ(read_service_config().command_line, config.command_line) << "the first installation stays";

    ProcessResult uninstall = run({"service", "uninstall"});
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
    EXPECT_EQ(uninstall.out, uninstall_line());
    EXPECT_TRUE(eventually([] { return !service_exists(); }));

    // The agent was stopped through its control handler and shut down cleanly.
    const std::string log = service_log();
    EXPECT_THAT(log, HasSubstr(" INFO Tarnwick starting"));
    EXPECT_THAT(log, HasSubstr(" INFO Tarnwick stopped"));
    const auto clean_stop = query_column(db_, "SELECT value FROM state WHERE key = '" + std::string(kStateCleanStop) + "'");
    ASSERT_EQ(clean_stop.size(), 1u);
    EXPECT_FALSE(clean_stop[0].empty());
    ProcessResult verify = run({"verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;

    ProcessResult absent = run({"service", "uninstall"});
    EXPECT_EQ(absent.exit_code, 2);
    EXPECT_EQ(absent.err, "error: the service is not installed: " + win::error_text(ERROR_SERVICE_DOES_NOT_EXIST) + "\n");
}

// A fresh install from an elevated prompt: the file is written where
// --config names it, and the service, started in the system folder, keeps
// its store beside that file, where every command with the same --config,
// started in any folder, finds it.
TEST_F(ServiceManagerTest, AFreshInstallKeepsItsStoreBesideItsConfigurationFile) {
    std::filesystem::remove(config_);
    const std::filesystem::path folder = config_.parent_path();
    db_ = folder / "data" / "brennock.db";

    ProcessResult install = run({"service", "install"});
    ASSERT_EQ(install.exit_code, 0) << install.err;
    EXPECT_EQ(install.out, install_line());
    EXPECT_EQ(install.err, "note: " + platform::utf8_from_path(config_) +
                               " not found; wrote the default configuration there\n" + flag_note());
    EXPECT_THAT(read_file(config_), HasSubstr("\n[storage]\nbase_dir = \"./data\"\n"));

    const std::filesystem::path log = folder / "data" / "logs" / "tarnwick.log";
    const auto logged = [&] { return std::filesystem::exists(log) ? read_file(log) : std::string("(no service log)"); };
    ASSERT_TRUE(eventually([&] { return agent_started(); })) << logged();
    EXPECT_THAT(logged(), HasSubstr(" INFO Tarnwick starting"));

    {
        ScopedWorkingDirectory elsewhere(dir_.path());
        ProcessResult search = run({"search", "action=agent.started", "--json"});
        EXPECT_EQ(search.exit_code, 0) << search.err;
        EXPECT_THAT(search.out, HasSubstr("\"action\":\"agent.started\""));
        ProcessResult sessions = run({"sessions"});
        EXPECT_EQ(sessions.exit_code, 0) << sessions.err;
        ProcessResult doctor = run({"doctor"});
        expect_store_found(doctor.out);
    }

    ProcessResult uninstall = run({"service", "uninstall"});
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
    EXPECT_TRUE(eventually([] { return !service_exists(); }));
    EXPECT_THAT(logged(), HasSubstr(" INFO Tarnwick stopped"));
    ProcessResult verify = run({"verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
}

// A folder outside Program Files for a program an administrator keeps
// there, stated to be only administrators'.
std::filesystem::path tools_folder() { return platform::path_from_utf8("C:\\Tools"); }

// Places of the whole machine a test uses: absent before it (a real
// installation is never touched; under Wine what an earlier run left is
// cleared), and removed after it, the service first.
class MachinePlaces {
public:
    explicit MachinePlaces(std::vector<std::filesystem::path> places) : places_(std::move(places)) {
        for (const std::filesystem::path& place : places_) {
            if (!std::filesystem::exists(place)) continue;
            if (!running_under_wine()) {
                in_use_ = platform::utf8_from_path(place);
                places_.clear();
                return;
            }
            std::filesystem::remove_all(place);
        }
    }
    ~MachinePlaces() {
        remove_service();
        for (const std::filesystem::path& place : places_) {
            // The service's process may still be ending, holding its files.
            std::error_code ec;
            EXPECT_TRUE(eventually([&] {
                std::filesystem::remove_all(place, ec);
                return !ec;
            }, std::chrono::seconds(30))) << platform::utf8_from_path(place) << ": " << ec.message();
        }
    }
    MachinePlaces(const MachinePlaces&) = delete;
    MachinePlaces& operator=(const MachinePlaces&) = delete;

    // A place that was there before the test, when one was.
    const std::string& in_use() const { return in_use_; }

private:
    std::vector<std::filesystem::path> places_;
    std::string in_use_;
};

// The program kept outside Program Files (C:\Tools) with no configuration
// file anywhere: the service, whether installed from an elevated prompt in
// the system folder or started with no file named, takes the machine-wide
// file and keeps its store beside it (never in System32\config, nor in the
// folder of the prompt, which may be a user's profile), and the commands
// find that store from any folder with no file named.
TEST_F(ServiceManagerTest, WithoutAFileTheServiceUsesTheMachineWideFileFromAnyFolder) {
    const std::filesystem::path program_data = platform::path_from_utf8(platform::kProgramDataDir);
    const MachinePlaces places({program_data, tools_folder()});
    if (!places.in_use().empty()) GTEST_SKIP() << places.in_use() << " is in use on this system";
    const std::string program = install_program(tools_folder());
    stated_.state_machine_wide_file();
    const std::filesystem::path system_folder(win::system_directory());
    const std::filesystem::path user_folder = dir_.path() / "alice";
    std::filesystem::create_directories(user_folder);
    const std::filesystem::path config = program_data / "tarnwick.toml";
    const std::string config_text = platform::utf8_from_path(config);
    const std::string canonical = "\\\\?\\" + config_text;
    db_ = program_data / "data" / "brennock.db";

    // Nothing named: no --config and no BRENNOCK_CONFIG.
    const auto in = [&](const std::filesystem::path& folder, const std::vector<std::string>& args) {
        return run_in(folder, program, args);
    };
    const std::string wrote = "note: " + config_text + " not found; wrote the default configuration there\n";

    // `service-run` from a user's folder (here started from a console, so
    // it goes no further than reading its configuration).
    ProcessResult service_run = in(user_folder, {"service-run"});
    EXPECT_EQ(service_run.exit_code, 2) << service_run.err;
    EXPECT_TRUE(std::filesystem::exists(config)) << service_run.err;
    EXPECT_TRUE(std::filesystem::is_directory(program_data / "data" / "logs"));
    EXPECT_FALSE(std::filesystem::exists(user_folder / "config"));
    std::filesystem::remove_all(program_data);

    ProcessResult install = in(system_folder, {"service", "install"});
    ASSERT_EQ(install.exit_code, 0) << install.err;
    EXPECT_EQ(install.out, "Installed and started service 'Tarnwick' (config: " + canonical + ").\n");
    EXPECT_EQ(install.err, wrote + flag_note());
    EXPECT_THAT(read_file(config), HasSubstr("\n[storage]\nbase_dir = \"./data\"\n"));
    EXPECT_FALSE(std::filesystem::exists(system_folder / "config" / "tarnwick.toml"));
    EXPECT_FALSE(std::filesystem::exists(system_folder / "config" / "data"));
    EXPECT_EQ(read_service_config().command_line, program + " --config " + canonical + " service-run");

    const std::filesystem::path log = program_data / "data" / "logs" / "tarnwick.log";
    const auto logged = [&] { return std::filesystem::exists(log) ? read_file(log) : std::string("(no service log)"); };
    ASSERT_TRUE(eventually([&] { return agent_started(); })) << logged();

    for (const std::filesystem::path& folder : {user_folder, system_folder}) {
        SCOPED_TRACE(platform::utf8_from_path(folder));
        ProcessResult search = in(folder, {"search", "action=agent.started", "--json"});
        EXPECT_EQ(search.exit_code, 0) << search.err;
        EXPECT_EQ(search.err, "");
        EXPECT_THAT(search.out, HasSubstr("\"action\":\"agent.started\""));
        ProcessResult doctor = in(folder, {"doctor"});
        EXPECT_THAT(doctor.out, HasSubstr("Configuration (" + config_text + ")"));
        expect_store_found(doctor.out);
    }

    ProcessResult uninstall = in(system_folder, {"service", "uninstall"});
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
    EXPECT_TRUE(eventually([] { return !service_exists(); }));
    for (const std::filesystem::path& folder : {user_folder, system_folder}) {
        ProcessResult verify = in(folder, {"verify"});
        EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    }
    EXPECT_FALSE(std::filesystem::exists(user_folder / "config"));
}

// After the console trial (`tarnwick run` in an administrator's folder,
// which writes config\tarnwick.toml there), the service is installed from
// that folder: the file found there is the administrator's own account's
// to change (what the file system says of it here, nothing stated), so the
// service takes the machine-wide file, written with the defaults, and says
// so, whether `service install` or `startup enable` installs it. Named on
// purpose, such a file is refused, and so is a machine-wide file that
// others could change.
TEST_F(ServiceManagerTest, TheServiceTakesNoConfigurationFileOthersCouldChange) {
    const std::filesystem::path program_data = platform::path_from_utf8(platform::kProgramDataDir);
    const MachinePlaces places({program_data, tools_folder()});
    if (!places.in_use().empty()) GTEST_SKIP() << places.in_use() << " is in use on this system";
    const std::string program = install_program(tools_folder());
    const std::filesystem::path profile = dir_.path() / "admin";
    const std::filesystem::path trial = profile / "config" / "tarnwick.toml";
    const std::string trial_text = "[server]\nname = \"console trial\"\n";
    write_file(trial, trial_text);
    const std::string trial_path = platform::utf8_from_path(trial);
    const std::string machine_wide = "C:\\ProgramData\\Tarnwick\\tarnwick.toml";
    const std::string owned_by_admin = trial_path + " is owned by another account (" + own_account_name() + ")";

    const auto from_profile = [&](const std::vector<std::string>& args,
                                  const std::optional<std::string>& named_by_environment = std::nullopt) {
        return run_in(profile, program, args, named_by_environment);
    };
    const std::string not_taken = "note: " + trial_path + " was not taken for the service: " + owned_by_admin +
                                  "; the service uses " + machine_wide + "\n";
    const std::string wrote = "note: " + machine_wide + " not found; wrote the default configuration there\n";
    const std::string installed =
        "Installed and started service 'Tarnwick' (config: \\\\?\\" + machine_wide + ").\n";

    struct Installing {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    const Installing installs[] = {
        {"service install", {"service", "install"}, installed},
        {"startup enable", {"startup", "enable"},
         installed + "Startup enabled successfully (Windows Service (AutoStart))\nDetails: Registered and started "
                     "LocalSystem service 'Tarnwick' (config: \\\\?\\" + machine_wide + ")\n"},
    };
    for (const Installing& c : installs) {
        SCOPED_TRACE(c.name);
        stated_.state_machine_wide_file();
        ProcessResult install = from_profile(c.args);
        ASSERT_EQ(install.exit_code, 0) << install.err;
        EXPECT_EQ(install.out, c.out);
        EXPECT_EQ(install.err, not_taken + wrote + flag_note());
        EXPECT_EQ(read_service_config().command_line,
                  program + " --config \\\\?\\" + machine_wide + " service-run");
        EXPECT_EQ(read_file(trial), trial_text);
        EXPECT_FALSE(std::filesystem::exists(profile / "config" / "data"));
        ProcessResult uninstall = from_profile({"service", "uninstall"});
        EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
        EXPECT_TRUE(eventually([] { return !service_exists(); }));
        std::error_code ec;
        EXPECT_TRUE(eventually([&] {
            std::filesystem::remove_all(program_data, ec);
            return !ec;
        }, std::chrono::seconds(30))) << ec.message();
    }

    const std::string named_refusal = "error: refusing to install the service with the configuration file " +
                                      trial_path + ": " + owned_by_admin + "; ";
    const std::string move_it = "move the file to a folder only they can change, such as C:\\ProgramData\\Tarnwick, "
                                "and name it with --config, or take the other accounts' rights away\n";
    // The folder an earlier version made in C:\ProgramData: it inherits the
    // users' right to add files.
    const std::wstring inherited = L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)"
                                   L"(A;OICIID;0x1200a9;;;BU)(A;CIID;0x116;;;BU)";
    struct Refused {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> named_by_environment;
        std::function<void()> arrange;
        std::string err_start;
        std::string err_end;
    };
    const Refused refusals[] = {
        {"named with --config", {"--config", trial_path, "service", "install"}, std::nullopt, [] {}, named_refusal,
         move_it},
        {"named by the environment", {"startup", "enable", "--method", "service"}, trial_path, [] {}, named_refusal,
         move_it},
        {"the machine-wide file in a folder others may add to", {"service", "install"}, std::nullopt,
         [&] {
             write_file(program_data / "tarnwick.toml", "");
             stated_.state(program_data, inherited);
         },
         not_taken + "error: refusing to install the service with the configuration file " + machine_wide +
             ": C:\\ProgramData\\Tarnwick lets BUILTIN\\Users change it (its access list grants write, delete or "
             "ownership rights); ",
         "make SYSTEM or Administrators the owner of the file or folder named and take the other accounts' rights "
         "to change it away\n"},
    };
    for (const Refused& c : refusals) {
        SCOPED_TRACE(c.name);
        stated_.state_machine_wide_file();
        c.arrange();
        ProcessResult install = from_profile(c.args, c.named_by_environment);
        EXPECT_EQ(install.exit_code, 2);
        EXPECT_EQ(install.out, "");
        EXPECT_THAT(install.err, StartsWith(c.err_start));
        EXPECT_THAT(install.err, testing::EndsWith(c.err_end));
        EXPECT_FALSE(service_exists());
        EXPECT_EQ(read_file(trial), trial_text);
    }
}

// A service whose configuration file no longer parses reaches the service
// manager, writes why to its log (in the default logs folder, or beside
// the file when that cannot be written) and stops with the configuration
// error as the exit code the manager keeps; removing it needs no readable
// file.
TEST_F(ServiceManagerTest, AServiceWhoseConfigurationCannotBeReadStopsAndSaysWhy) {
    write_file(config_, "[thresholds]\ncpu_critical = 90.0.5\n");
    {
        // As an earlier installation left it: `service install` refuses
        // such a file.
        auto manager = platform::ServiceManager::open(platform::kScManagerCreateService | platform::kScManagerConnect);
        (void)manager.create_service(
            {"Tarnwick", "Tarnwick Agent",
             platform::windows_command_line({program_, "--config", canonical_config_, "service-run"})},
            platform::kServiceStart);
    }
    const std::filesystem::path folder = config_.parent_path();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::filesystem::path log;
    };
    const Case cases[] = {
        {"the default logs folder", [] {}, folder / "data" / "logs" / "tarnwick.log"},
        {"beside the file",
         [&] {
             std::filesystem::remove_all(folder / "data");
             write_file(folder / "data", "a file where the logs folder belongs");
         },
         folder / "tarnwick.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto reason_logged = [&] {
            return std::filesystem::exists(c.log) &&
                   read_file(c.log).find(" ERROR configuration cannot be read; the service stops config=") !=
                       std::string::npos;
        };
        try {
            auto manager = platform::ServiceManager::open(platform::kScManagerConnect);
            manager.open_service("Tarnwick", platform::kServiceStart).start();
        } catch (const std::exception& e) {
            // The manager may answer the start with the service's own
            // error; what the service did is checked below.
            std::cerr << "starting the service: " << e.what() << "\n";
        }
        ASSERT_TRUE(eventually(reason_logged)) << (std::filesystem::exists(c.log) ? read_file(c.log) : "(no log)");
        ASSERT_TRUE(eventually([] { return service_state() == SERVICE_STOPPED; })) << service_state();
        EXPECT_EQ(service_status().dwWin32ExitCode, static_cast<DWORD>(ERROR_BAD_CONFIGURATION));
        const std::string log = read_file(c.log);
        EXPECT_THAT(log, HasSubstr("error=parsing config file " + canonical_config_ + ": TOML parse error at line 2"));
        EXPECT_THAT(log, HasSubstr("cpu_critical = 90.0.5"));
        EXPECT_THAT(log, testing::Not(HasSubstr("Tarnwick starting")));
    }

    ProcessResult uninstall = run({"service", "uninstall"});
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
    EXPECT_EQ(uninstall.out, uninstall_line());
    EXPECT_TRUE(eventually([] { return !service_exists(); }));
}

// A drive letter no drive answers to yet, made to lead to a folder later
// in the test (a data disk that comes online late), and taken away at the
// end. Under Wine a drive is a link in the prefix's "dosdevices" folder,
// made by the system's own `ln`; on Windows it is a `subst` drive.
class LateDrive {
public:
    explicit LateDrive(const std::filesystem::path& folder) : folder_(folder) {
        const DWORD drives = GetLogicalDrives();
        for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter)
            if ((drives & (1u << (letter - L'A'))) == 0) {
                letter_ = letter;
                break;
            }
    }
    ~LateDrive() {
        if (online_) run(running_under_wine() ? L"/bin/rm -f " + link() : L"subst.exe " + root() + L" /D");
    }
    LateDrive(const LateDrive&) = delete;
    LateDrive& operator=(const LateDrive&) = delete;

    bool found() const { return letter_ != 0; }
    // "Q:"
    std::wstring root() const { return std::wstring(1, letter_) + L":"; }

    void bring_online() {
        std::filesystem::create_directories(folder_);
        if (running_under_wine()) {
            ASSERT_EQ(run(L"/bin/ln -s " + unix_path(folder_) + L" " + link()), true);
        } else {
            ASSERT_EQ(run(L"subst.exe " + root() + L" \"" + folder_.native() + L"\""), true);
        }
        online_ = true;
    }

private:
    // The Linux form of a path, as Wine's own call gives it.
    static std::wstring unix_path(const std::filesystem::path& path) {
        using UnixFileName = char*(CDECL*)(const wchar_t*);
        const auto convert = reinterpret_cast<UnixFileName>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        char* name = convert ? convert(path.c_str()) : nullptr;
        if (!name) {
            ADD_FAILURE() << "no Linux name for " << platform::utf8_from_path(path);
            return {};
        }
        std::wstring text = win::wide_from_utf8(name);
        HeapFree(GetProcessHeap(), 0, name);
        return text;
    }
    std::wstring link() const {
        const std::string prefix = platform::environment_variable("WINEPREFIX").value_or("");
        return win::wide_from_utf8(prefix) + L"/dosdevices/" + static_cast<wchar_t>(letter_ - L'A' + L'a') + L":";
    }
    // Runs a command line to its end; true when it ran.
    static bool run(std::wstring command) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process))
            return false;
        WaitForSingleObject(process.hProcess, 30'000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    }

    std::filesystem::path folder_;
    wchar_t letter_ = 0;
    bool online_ = false;
};

// The storage folder on a drive that is not there (a data disk that comes
// online late, a removed disk, a typo): the service installs, starts and
// keeps running, monitoring and logging beside its configuration file why
// it waits; `doctor` shows the store as not recording with that reason;
// once the drive is there, the agent records and logs into its folders.
TEST_F(ServiceManagerTest, AServiceWhoseDriveIsMissingRunsOnAndRecordsOnceTheDriveIsThere) {
    LateDrive drive(dir_.path() / "late-disk");
    if (!drive.found()) GTEST_SKIP() << "no free drive letter";
    const std::string data = win::utf8_from_wide(drive.root()) + "\\TarnwickData";
    write_file(config_, "[storage]\nbase_dir = '" + data + "'\n");
    db_ = platform::path_from_utf8(data + "\\brennock.db");
    const std::filesystem::path beside = config_.parent_path() / "tarnwick.log";
    const auto logged_beside = [&] { return std::filesystem::exists(beside) ? read_file(beside) : std::string("(none)"); };

    ProcessResult install = run({"service", "install"});
    ASSERT_EQ(install.exit_code, 0) << install.err;
    EXPECT_EQ(install.out, install_line());

    // It waits, saying why, beside its configuration file.
    ASSERT_TRUE(eventually([&] {
        return logged_beside().find(" ERROR security auditing failed to start; continuing with performance "
                                    "monitoring only error=creating " + data + ": ") != std::string::npos;
    })) << logged_beside();
    ASSERT_TRUE(eventually([&] { return logged_beside().find(" INFO monitoring loop starting") != std::string::npos; }))
        << logged_beside();
    EXPECT_THAT(logged_beside(), HasSubstr(" ERROR folder cannot be created; waiting for it folder=" + data +
                                           "\\logs for=log error=creating " + data + "\\logs: "));
    EXPECT_THAT(logged_beside(), HasSubstr(" ERROR folder cannot be created; waiting for it folder=" + data +
                                           "\\incidents for=incident reports error=creating " + data + "\\incidents: "));
    // Past the moment the loop used to give up on its report folders.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(service_state(), static_cast<DWORD>(SERVICE_RUNNING)) << logged_beside();

    ProcessResult doctor = run({"doctor"});
    EXPECT_THAT(doctor.out, HasSubstr("\n  \u2717 not recording since ")) << doctor.out;
    EXPECT_THAT(doctor.out, HasSubstr("\n      \u2192 creating " + data + ": ")) << doctor.out;
    EXPECT_THAT(doctor.out, HasSubstr("\n  \u2717 log: " + data + "\\logs cannot be created (since ")) << doctor.out;
    EXPECT_THAT(doctor.out, testing::Not(HasSubstr(platform::utf8_from_path(db_) + " not found"))) << doctor.out;
    EXPECT_THAT(doctor.out, testing::Not(HasSubstr("no agent is running"))) << doctor.out;

    // The disk comes online: at its next attempt (a minute after the
    // first) the agent starts recording, and logs into its own folder.
    drive.bring_online();
    const std::filesystem::path log = platform::path_from_utf8(data + "\\logs\\tarnwick.log");
    ASSERT_TRUE(eventually([&] { return agent_started(); }, std::chrono::seconds(200))) << logged_beside();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(log); }, std::chrono::seconds(100))) << logged_beside();
    EXPECT_THAT(read_file(log), HasSubstr(" WARN folder created after waiting folder=" + data + "\\logs for=log since="));
    EXPECT_EQ(service_state(), static_cast<DWORD>(SERVICE_RUNNING));
    const auto lost = query_column(db_, "SELECT action FROM events WHERE action = 'agent.events_lost'");
    EXPECT_EQ(lost.size(), 1u) << "the span nothing was recorded in";
    doctor = run({"doctor"});
    expect_store_found(doctor.out);

    ProcessResult uninstall = run({"service", "uninstall"});
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
    EXPECT_TRUE(eventually([] { return !service_exists(); }));
    ProcessResult verify = run({"verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
}

TEST(ServiceRun, FailsOutsideTheServiceManager) {
    const ServiceManagerLock lock;
    TempDir dir;
    const std::string config = platform::utf8_from_path(dir.path() / "tarnwick.toml");
    ProcessResult r = run_process({tarnwick_binary(), "--config", config, "service-run"},
                                  {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
    std::erase(r.err, '\r');
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: connecting to the Service Control Manager (`service-run` is only meant to be launched "
                     "by Windows; use `run` interactively): " +
                         win::error_text(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) + "\n");
}

TEST_F(ServiceManagerTest, UninstallWaitsForAServiceThatTakesItsTimeToStop) {
    const std::filesystem::path release = dir_.path() / "release";
    {
        auto manager = platform::ServiceManager::open(platform::kScManagerCreateService | platform::kScManagerConnect);
        auto service = manager.create_service(
            {"Tarnwick", "Tarnwick Agent",
             platform::windows_command_line({TARNWICK_STUBBORN_SERVICE, platform::utf8_from_path(release)})},
            platform::kServiceStart);
        service.start();
    }
    ASSERT_TRUE(eventually([] { return service_state() == SERVICE_RUNNING; }));

    std::vector<long> sleeps;
    std::ostringstream out;
    uninstall_service(out, [&](std::chrono::seconds s) {
        sleeps.push_back(static_cast<long>(s.count()));
        // The service has seen the stop and ignored it for three looks.
        if (sleeps.size() == 3) {
            write_file(release, "");
            ASSERT_TRUE(eventually([] { return service_state() == SERVICE_STOPPED; }));
        }
    });
    EXPECT_EQ(sleeps, (std::vector<long>{1, 1, 1}));
    EXPECT_EQ(out.str(), uninstall_line());
    EXPECT_TRUE(eventually([] { return !service_exists(); }));
}

// A program that accounts other than SYSTEM, Administrators and
// TrustedInstaller could change or replace is refused, an administrator's
// own account among them (what Wine itself says of every file). The advice
// is the fix that applies: a folder under C:\Program Files, or, where the
// only fault is an owner of another account (as after moving a downloaded
// program there), making Administrators the owner.
TEST_F(ServiceManagerTest, RefusesAProgramOtherAccountsCanReplace) {
    const std::wstring everyone = L"(A;OICI;FA;;;WD)";
    struct Case {
        const char* folder;
        std::function<void(StatedSecurity&, const std::filesystem::path& program)> state;
        std::string named_below_test_folder;  // the file or folder the refusal names
        std::string account;
        std::string advice = "(install tarnwick in a folder under C:\\Program Files)";
    };
    const Case cases[] = {
        {"Exposed Program",
         [&](StatedSecurity& s, const std::filesystem::path& p) { s.state(p, kAdministratorsFile + everyone); },
         "Exposed Program\\tarnwick.exe", "Everyone"},
        {"Exposed Folder",
         [&](StatedSecurity& s, const std::filesystem::path& p) {
             s.state(p.parent_path(), kAdministratorsFolder + everyone);
         },
         "Exposed Folder", "Everyone"},
        // Whoever may move the folder above aside can put another program
        // in its place.
        {"Exposed Above\\Tarnwick",
         [&](StatedSecurity& s, const std::filesystem::path& p) {
             s.state(p.parent_path().parent_path(), kAdministratorsFolder + everyone);
         },
         "Exposed Above", "Everyone"},
        // A folder an administrator made without elevation (as Wine says of
        // every folder): the administrator's own account owns it, and the
        // programs it starts without elevation carry that account too.
        {"Own Folder",
         [&](StatedSecurity& s, const std::filesystem::path& p) {
             s.state(p.parent_path(), L"O:" + own_account_sid() + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
         },
         "Own Folder", own_account_name(),
         "(make Administrators the owner of the file or folder named, from an elevated prompt)"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path folder = (dir_.path() / platform::path_from_utf8(c.folder)).make_preferred();
        const std::string program = install_program(folder);
        c.state(stated_, platform::path_from_utf8(program));
        const std::string named =
            platform::utf8_from_path(dir_.path() / platform::path_from_utf8(c.named_below_test_folder));
        ProcessResult install = run({"service", "install"}, program);
        EXPECT_EQ(install.exit_code, 2) << c.folder;
        EXPECT_EQ(install.out, "") << c.folder;
        EXPECT_THAT(install.err, StartsWith("error: refusing to install the service: " + named + " ")) << c.folder;
        EXPECT_THAT(install.err, HasSubstr(c.account)) << c.folder;
        EXPECT_THAT(install.err, HasSubstr(c.advice + "\n")) << c.folder;
        EXPECT_FALSE(service_exists()) << c.folder;
    }
}

TEST_F(ServiceManagerTest, StartupWithTheRunKeyAndTheService) {
    const std::string data = "\"" + program_ + "\" --config \"" + canonical_config_ + "\" run";

    ProcessResult registry = run({"startup", "enable", "--method", "registry"});
    EXPECT_EQ(registry.exit_code, 0) << registry.err;
    EXPECT_EQ(registry.out, "Startup enabled successfully (Windows Registry (HKCU Run))\nDetails: Added to " +
                                std::string(kUserRun) + " -> " + data + "\n");
    EXPECT_EQ(run_value(), win::wide_from_utf8(data));

    ProcessResult status = run({"startup", "status"});
    EXPECT_EQ(status.out, "Startup Status: ENABLED\nMethod:         Windows Registry (HKCU Run)\nDetails:        "
                          "Tarnwick    REG_SZ    " + data + "\n");

    // Switching to the service installs it, then takes the Run value away.
    ProcessResult service = run({"startup", "enable", "--method", "service"});
    EXPECT_EQ(service.exit_code, 0) << service.err;
    EXPECT_EQ(service.out, install_line() +
                               "Startup enabled successfully (Windows Service (AutoStart))\nDetails: Registered and "
                               "started LocalSystem service 'Tarnwick' (config: " + canonical_config_ + ")\n");
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_EQ(read_service_config().start_type, static_cast<DWORD>(SERVICE_AUTO_START));
    ASSERT_TRUE(eventually([] { return service_state() == SERVICE_RUNNING; })) << service_log();

    status = run({"startup", "status"});
    EXPECT_EQ(status.out, "Startup Status: ENABLED\nMethod:         Windows Service (AutoStart)\nDetails:        "
                          "Service 'Tarnwick' configured to start automatically on system boot (State: Running)\n");

    ProcessResult disable = run({"startup", "disable"});
    EXPECT_EQ(disable.exit_code, 0) << disable.err;
    if (running_under_wine()) {
        // Wine's sc.exe has no `config`: the service is removed instead.
        EXPECT_EQ(disable.out, uninstall_line() +
                                   "Startup disabled successfully\nDetails: Uninstalled Windows Service 'Tarnwick'\n");
        EXPECT_TRUE(eventually([] { return !service_exists(); }));
    } else {
        EXPECT_EQ(disable.out, "Startup disabled successfully\nDetails: Configured Windows Service 'Tarnwick' start "
                               "type to Manual (DemandStart) and stopped service\n");
        EXPECT_EQ(read_service_config().start_type, static_cast<DWORD>(SERVICE_DEMAND_START));
        EXPECT_TRUE(eventually([] { return service_state() == SERVICE_STOPPED; })) << service_log();
    }

    status = run({"startup", "status"});
    EXPECT_EQ(status.out, "Startup Status: DISABLED\nMethod:         None\nDetails:        Not configured to start "
                          "automatically on startup." +
                              std::string(running_under_wine() ? "" : " (Windows Service 'Tarnwick' exists but "
                                                                      "startup type is Manual (DemandStart))") +
                              "\n");
}

TEST_F(ServiceManagerTest, StartupWithAServiceSetToManualStart) {
    ProcessResult install = run({"service", "install"});
    ASSERT_EQ(install.exit_code, 0) << install.err;
    set_start_type(SERVICE_DEMAND_START);

    ProcessResult status = run({"startup", "status"});
    EXPECT_EQ(status.out, "Startup Status: DISABLED\nMethod:         None\nDetails:        Not configured to start "
                          "automatically on startup. (Windows Service 'Tarnwick' exists but startup type is Manual "
                          "(DemandStart))\n");

    if (running_under_wine()) GTEST_SKIP() << "Wine's sc.exe has no `config` to set the start type with";
    // An elevated prompt chooses the service, here the one already there.
    ProcessResult automatic = run({"startup", "enable", "--method", "auto"});
    EXPECT_EQ(automatic.exit_code, 0) << automatic.err;
    EXPECT_EQ(automatic.out, "Startup enabled successfully (Windows Service (AutoStart))\nDetails: Configured existing "
                             "service 'Tarnwick' to start automatically on system boot and started service\n");
    EXPECT_EQ(read_service_config().start_type, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_TRUE(eventually([] { return service_state() == SERVICE_RUNNING; })) << service_log();
}

TEST_F(ServiceManagerTest, StartupWithoutAdministratorRights) {
    ProcessResult install = run({"service", "install"});
    ASSERT_EQ(install.exit_code, 0) << install.err;

    // Windows refuses `net session` to a prompt that is not elevated.
    FakeTools tools;
    tools.add("net.exe", {.err = "System error 5 has occurred.\r\n\r\nAccess is denied.\r\n", .exit_code = 2});

    ProcessResult disable = run({"startup", "disable"});
    EXPECT_EQ(disable.exit_code, 2);
    EXPECT_EQ(disable.out, "");
    EXPECT_EQ(disable.err,
              "error: Windows Service 'Tarnwick' is currently set to start automatically on system boot.\n"
              "Disabling the Windows Service requires Administrator privileges.\n"
              "Please open PowerShell or Command Prompt as Administrator and run:\n"
              "tarnwick startup disable\n"
              "or run: sc.exe config Tarnwick start= demand\n");
    EXPECT_EQ(read_service_config().start_type, static_cast<DWORD>(SERVICE_AUTO_START));

    remove_service();
    // Without the rights to install a service, auto chooses the Run key.
    ProcessResult automatic = run({"startup", "enable"});
    EXPECT_EQ(automatic.exit_code, 0) << automatic.err;
    const std::string data = "\"" + program_ + "\" --config \"" + canonical_config_ + "\" run";
    EXPECT_EQ(automatic.out, "Startup enabled successfully (Windows Registry (HKCU Run))\nDetails: Added to " +
                                 std::string(kUserRun) + " -> " + data + "\n");
    EXPECT_EQ(run_value(), win::wide_from_utf8(data));
}

}  // namespace
}  // namespace tw
