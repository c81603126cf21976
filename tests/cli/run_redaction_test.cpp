// `run` keeping the passwords of a Windows server out of everything it
// writes: a process started with `net user NAME PASSWORD /add` (a
// process-creation record from the event-log stand-in), a service whose
// command holds a share password, and a web.config whose SMTP password
// changes. The store, the log and the NDJSON file hold each of them
// redacted, and the change of the hidden password alone is reported as
// such. Then the shapes administrators type and keep in settings files
// (a scheduled task's password, escaped and comma-holding values of an
// appsettings.json, an unattended-setup logon password), followed into
// every text the system keeps or prints. Last the shapes found by
// principle: a command line chaining a tool's password option, an option
// with a password word, a pass phrase, a user option's user:secret and a
// registry value named as a password, and credential files and settings
// values read whole (.netrc, .pgpass, a PuTTY key, a connection string
// with a blank, a YAML value with one). Then a shape of every principle:
// commands started after a keyword or a wrapper, a name-then-value
// command, a tool family's glued option, a secret fed on standard input,
// an SQL clause, a URL's signature, and the settings files of key-value
// stores, SQL setup, containers, file-transfer clients and scripts; an
// ordinary sudoers rule stays readable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake_tools.hpp"
#include "running_binary.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_store.hpp"
#include "storage/store_fixture.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

const std::string kUserPassword = "S3cr3tPassw0rd!";
const std::string kSharePassword = "B4ckupShareP4ss";
const std::string kOldSmtpPassword = "0ldSmtpP4ss";
const std::string kNewSmtpPassword = "N3wSmtpP4ss";
const std::string kDbPassword = "Tr0ub4dor";  // "Tr0ub4dor&3", written "Tr0ub4dor&amp;3" in XML

// The creating process's id. The agent drops what its own process starts,
// so this must never be the agent's id: Windows (and Wine) give processes
// ids in multiples of four, which this is not.
constexpr const char* kParentProcessId = "0x2f5";

std::string process_creation_record(const std::string& image = "net.exe",
                                    const std::string& command_line = "net user backdoor " + kUserPassword + " /add",
                                    int record_id = 300) {
    return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
           "<Provider Name='Microsoft-Windows-Security-Auditing'/><EventID>4688</EventID>"
           "<TimeCreated SystemTime='@NOW@'/><EventRecordID>" +
           std::to_string(record_id) + "</EventRecordID><Channel>Security</Channel></System>"
           "<EventData><Data Name='SubjectUserName'>bob</Data><Data Name='SubjectDomainName'>CORP</Data>"
           "<Data Name='SubjectLogonId'>0x1a2b</Data><Data Name='NewProcessId'>0x1f4</Data>"
           "<Data Name='NewProcessName'>C:\\Windows\\System32\\" +
           image + "</Data><Data Name='ProcessId'>" + kParentProcessId + "</Data><Data Name='CommandLine'>" +
           command_line +
           "</Data><Data Name='ParentProcessName'>C:\\Windows\\System32\\cmd.exe</Data></EventData></Event>";
}

std::string service_record() {
    return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
           "<Provider Name='Service Control Manager'/><EventID Qualifiers='16384'>7045</EventID>"
           "<TimeCreated SystemTime='@NOW@'/><EventRecordID>40</EventRecordID><Channel>System</Channel></System>"
           "<EventData><Data Name='ServiceName'>nightly-backup</Data>"
           "<Data Name='ImagePath'>cmd /c net use \\\\fs01\\backup " +
           kSharePassword +
           " /user:CORP\\svc</Data><Data Name='StartType'>auto start</Data>"
           "<Data Name='AccountName'>LocalSystem</Data></EventData></Event>";
}

std::string web_config(const std::string& smtp_password, const std::string& db_password = kDbPassword + "&amp;3") {
    return "<configuration>\r\n  <connectionStrings>\r\n"
           "    <add name=\"Shop\" connectionString=\"Server=db1;User Id=shop;Password=" +
           db_password +
           ";Encrypt=true\" />\r\n  </connectionStrings>\r\n  <appSettings>\r\n"
           "    <add key=\"SmtpPassword\" value=\"" +
           smtp_password + "\" />\r\n  </appSettings>\r\n</configuration>\r\n";
}

// Waits (generously) until the query gives at least one row.
std::vector<std::string> wait_for_rows(const std::filesystem::path& db, const std::string& sql) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(db))
            if (auto rows = query_column(db, sql); !rows.empty()) return rows;
        std::this_thread::sleep_for(200ms);
    }
    return {};
}

class RunRedaction : public testing::Test {
protected:
    RunRedaction() {
        std::filesystem::create_directories(site_);
        write_file(config_, "[storage]\nbase_dir = " + toml_path(data_) +
                                "\n[security]\nhold_seconds = 0\n"
                                "[security.auth]\nbackfill = true\npoll_interval_seconds = 1\n"
                                "[security.process]\nmode = \"eventlog\"\n"
                                "[security.fim]\npaths = [" +
                                toml_path(site_) +
                                "]\ndebounce_ms = 100\n"
                                "[forward.ndjson]\nenabled = true\n");
        log_.set_records("Security", process_creation_record());
        log_.set_records("System", service_record());
    }

    // Every secret of the test, none of which may be written anywhere.
    std::vector<std::string> secrets_ = {kUserPassword, kSharePassword, kOldSmtpPassword, kNewSmtpPassword,
                                         kDbPassword};

    void expect_no_secret(const std::string& where, const std::string& text) {
        for (const std::string& secret : secrets_) EXPECT_THAT(text, Not(HasSubstr(secret))) << where;
    }

    // Every stored text and every byte of the store, its indexes included.
    void expect_no_secret_in_store() {
        EventStore store = open_event_store_read_only(db_);
        for (const std::string& key : query_column(db_, "SELECT sha256 FROM blobs"))
            expect_no_secret("stored content " + key, load_blob(store.conn, key).value_or(""));
        expect_no_secret("database file", read_file(db_));
    }

    ProcessResult command(std::vector<std::string> args) {
        args.insert(args.begin(), {tarnwick_binary(), "--config", config_.string()});
        return run_process(args, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
    }

    // `diff` of each created file, whole and after: no secret in either;
    // the texts after, one after another.
    std::string expect_no_secret_in_created_files(const std::vector<std::string>& created) {
        std::string after_texts;
        for (const std::string& id : created) {
            ProcessResult diff = command({"diff", id});
            EXPECT_EQ(diff.exit_code, 0) << diff.err;
            expect_no_secret("diff of created file " + id, diff.out);
            ProcessResult after = command({"diff", id, "--after"});
            expect_no_secret("created file " + id, after.out);
            after_texts += after.out;
        }
        return after_texts;
    }

    // The JSON outputs of the query commands, the log and the NDJSON file:
    // each shows what it must (a changed file, a hidden command) and no
    // secret.
    void expect_no_secret_in_outputs(const std::string& agent_log, const std::string& changed_file,
                                     const std::string& hidden_command, const std::string& exported) {
        ProcessResult changes = command({"changes", "--json"});
        EXPECT_EQ(changes.exit_code, 0) << changes.err;
        EXPECT_THAT(changes.out, HasSubstr(changed_file));
        expect_no_secret("changes --json", changes.out);
        ProcessResult search = command({"search", "--json", "--since", "1h"});
        EXPECT_EQ(search.exit_code, 0) << search.err;
        EXPECT_THAT(search.out, HasSubstr(hidden_command));
        expect_no_secret("search --json", search.out);
        expect_no_secret("log", agent_log);
        const std::string ndjson = read_file(data_ / "export" / "events.ndjson");
        EXPECT_THAT(ndjson, HasSubstr(exported));
        expect_no_secret("NDJSON file", ndjson);
    }

    TempDir dir_;
    std::filesystem::path config_ = dir_.path() / "tarnwick.toml";
    std::filesystem::path data_ = dir_.path() / "data";
    std::filesystem::path db_ = data_ / "brennock.db";
    std::filesystem::path site_ = dir_.path() / "site";
    std::filesystem::path web_config_ = site_ / "web.config";
    FakeTools tools_;
    FakeEventLog log_{tools_};
};

TEST_F(RunRedaction, PasswordsOfWindowsShapesNeverLeaveInClear) {
    write_file(web_config_, web_config(kOldSmtpPassword));
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 90s)) << agent.err();
    write_file(web_config_, web_config(kNewSmtpPassword));

    const auto alert = wait_for_rows(db_, "SELECT message FROM events WHERE action = 'alert.account_manipulation'");
    const auto service = wait_for_rows(db_, "SELECT details FROM events WHERE action = 'service.installed'");
    const auto change = wait_for_rows(db_, "SELECT id || ' ' || message FROM events WHERE action = 'file.modified'");
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0) << agent.err();
    ProcessResult verify = command({"verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;

    // The store: the command line, the message, the alert, the service's
    // command, the change and the stored texts.
    EXPECT_THAT(query_column(db_, "SELECT command_line || ' | ' || message FROM events WHERE action = 'process.start'"),
                ElementsAre("net user backdoor *** /add | net user backdoor *** /add"));
    EXPECT_THAT(alert, ElementsAre("Local user created from the command line: net user backdoor *** /add"));
    ASSERT_EQ(service.size(), 1u);
    EXPECT_THAT(service[0], HasSubstr(R"("image_path":"cmd /c net use \\\\fs01\\backup *** /user:CORP\\svc")"));
    ASSERT_EQ(change.size(), 1u) << agent.err();
    EXPECT_THAT(change[0], HasSubstr("web.config ("));
    EXPECT_THAT(change[0], HasSubstr(" bytes, only hidden values changed)"));
    // One stored text serves both versions: what changed is hidden in it.
    EventStore store = open_event_store_read_only(db_);
    const auto blobs = query_column(db_, "SELECT sha256 FROM blobs");
    for (const std::string& key : blobs) expect_no_secret("stored content " + key, load_blob(store.conn, key).value_or(""));
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(load_blob(store.conn, blobs[0]), web_config("***", "***"));
    // Every byte of the database, its indexes included.
    expect_no_secret("database file", read_file(db_));

    // `diff` says what changed instead of an empty diff.
    const std::string id = change[0].substr(0, change[0].find(' '));
    ProcessResult diff = command({"diff", id});
    EXPECT_EQ(diff.exit_code, 0) << diff.err;
    EXPECT_THAT(diff.out, HasSubstr("\n\nNo visible difference (only hidden values changed). Hashes: "));
    expect_no_secret("diff", diff.out);

    // The log names the alert with the redacted command line.
    EXPECT_THAT(agent.err(), HasSubstr(" WARN Local user created from the command line: net user backdoor *** /add"));
    expect_no_secret("log", agent.err());

    // The NDJSON file carries the same redacted events.
    const std::string ndjson = read_file(data_ / "export" / "events.ndjson");
    EXPECT_THAT(ndjson, HasSubstr(R"("command_line":"net user backdoor *** /add")"));
    EXPECT_THAT(ndjson, HasSubstr("only hidden values changed"));
    expect_no_secret("NDJSON file", ndjson);
}


const std::string kTaskPassword = "T4skRunAsP4ss";
const std::string kCommaPassword = "C0mmaTailP4ss";  // Pwd=ab,C0mmaTailP4ss;
const std::string kEscapedPassword = "EscapedP4ss";  // "ab\"EscapedP4ss"
const std::string kOldToken = "0ldAuthT0ken";
const std::string kNewToken = "N3wAuthT0ken";
const std::string kLogonPassword = "Aut0L0g0nP4ss";

std::string appsettings(const std::string& token, const std::string& level) {
    return "{\r\n  \"ConnectionStrings\": { \"Shop\": \"Server=db1;Uid=shop;Pwd=ab," + kCommaPassword +
           ";Encrypt=true\" },\r\n  \"AUTHTOKEN\": \"" + token + "\",\r\n  \"Smtp\": { \"AdminPassword\": \"ab\\\"" +
           kEscapedPassword + "\" },\r\n  \"Logging\": { \"Level\": \"" + level + "\" }\r\n}\r\n";
}

const std::string kUnattend =
    "<unattend>\r\n  <AutoLogon>\r\n    <Password>\r\n      <Value>" + kLogonPassword +
    "</Value>\r\n      <PlainText>true</PlainText>\r\n    </Password>\r\n    <Username>Administrator</Username>\r\n"
    "  </AutoLogon>\r\n</unattend>\r\n";

TEST_F(RunRedaction, AddedShapesNeverLeaveInClear) {
    secrets_ = {kTaskPassword, kCommaPassword, kEscapedPassword, kOldToken, kNewToken, kLogonPassword};
    log_.set_records("Security",
                     process_creation_record("schtasks.exe", R"(schtasks /create /tn Nightly /tr C:\jobs\backup.cmd )"
                                                             R"(/sc daily /ru CORP\svc /rp )" +
                                                                 kTaskPassword));
    write_file(site_ / "appsettings.json", appsettings(kOldToken, "Information"));
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 90s)) << agent.err();
    write_file(site_ / "appsettings.json", appsettings(kNewToken, "Warning"));
    write_file(site_ / "unattend.xml", kUnattend);

    const auto process = wait_for_rows(db_, "SELECT command_line || ' | ' || message FROM events WHERE action = 'process.start'");
    const auto modified = wait_for_rows(db_, "SELECT CAST(id AS TEXT) FROM events WHERE action = 'file.modified'");
    const auto created = wait_for_rows(db_, "SELECT CAST(id AS TEXT) FROM events WHERE action = 'file.created'");
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0) << agent.err();

    // The store: the command line and message, the stored texts (which
    // keep their files readable) and every byte of the database.
    const std::string hidden_task = R"(schtasks /create /tn Nightly /tr C:\jobs\backup.cmd /sc daily /ru CORP\svc /rp ***)";
    EXPECT_THAT(process, ElementsAre(hidden_task + " | " + hidden_task));
    ASSERT_EQ(modified.size(), 1u) << agent.err();
    ASSERT_EQ(created.size(), 1u) << agent.err();
    expect_no_secret_in_store();

    // `diff` of both changes, whole and after, and the stored texts read
    // by their own syntax.
    ProcessResult settings_diff = command({"diff", modified[0]});
    EXPECT_EQ(settings_diff.exit_code, 0) << settings_diff.err;
    EXPECT_THAT(settings_diff.out, HasSubstr("+  \"Logging\": { \"Level\": \"Warning\" }"));
    expect_no_secret("diff of appsettings.json", settings_diff.out);
    ProcessResult settings_after = command({"diff", modified[0], "--after"});
    EXPECT_EQ(settings_after.exit_code, 0) << settings_after.err;
    expect_no_secret("appsettings.json after", settings_after.out);
    const nlohmann::json parsed = nlohmann::json::parse(settings_after.out);
    EXPECT_EQ(parsed["ConnectionStrings"]["Shop"], "Server=db1;Uid=shop;Pwd=***;Encrypt=true");
    EXPECT_EQ(parsed["AUTHTOKEN"], "***");
    EXPECT_EQ(parsed["Smtp"]["AdminPassword"], "***");
    ProcessResult unattend_diff = command({"diff", created[0]});
    EXPECT_THAT(unattend_diff.out, HasSubstr("+      <Value>***</Value>"));
    expect_no_secret("diff of unattend.xml", unattend_diff.out);
    ProcessResult unattend_after = command({"diff", created[0], "--after"});
    EXPECT_THAT(unattend_after.out, HasSubstr("<Value>***</Value>"));
    expect_no_secret("unattend.xml after", unattend_after.out);

    // The JSON outputs of the query commands.
    ProcessResult changes = command({"changes", "--json"});
    EXPECT_EQ(changes.exit_code, 0) << changes.err;
    EXPECT_THAT(changes.out, HasSubstr("appsettings.json"));
    expect_no_secret("changes --json", changes.out);
    ProcessResult search = command({"search", "--json", "--since", "1h"});
    EXPECT_EQ(search.exit_code, 0) << search.err;
    EXPECT_THAT(search.out, HasSubstr("/rp ***"));
    expect_no_secret("search --json", search.out);

    // The log and the NDJSON file.
    expect_no_secret("log", agent.err());
    const std::string ndjson = read_file(data_ / "export" / "events.ndjson");
    EXPECT_THAT(ndjson, HasSubstr("/rp ***"));
    EXPECT_THAT(ndjson, HasSubstr("unattend.xml"));
    expect_no_secret("NDJSON file", ndjson);
}

const std::string kToolPassword = "T00lOptP4ss";
const std::string kNetrcPassword = "N3trcP4ss";
const std::string kPgpassPassword = "PgP4ssL1ne";
const std::string kPuttyLine = "PuttyPr1vLine";
const std::string kOldBlankPassword = "0ldBlankP4ss";
const std::string kNewBlankPassword = "N3wBlankP4ss";
const std::string kYamlPassword = "YamlBl4nkP4ss";
const std::string kOptionPassword = "0pt10nW0rdP4ss";
const std::string kPassPhrase = "P4ssPhr4seV4lue";
const std::string kUserInfoPassword = "Us3rInf0P4ss";
const std::string kRegistryPassword = "R3gD4taP4ss";

// A command line chaining a tool's password option, an option with a
// password word, a pass phrase, a user option's user:secret and a
// registry value named as a password; {} stands for each secret (&
// written as the record's XML writes it).
std::string chained_command(const std::vector<std::string>& secrets, const std::string& ampersand) {
    std::string command = R"(cmd /c ""C:\Program Files\SQL\sqlcmd.exe" -S db1 -U sa -P {} -Q x )" + ampersand +
                          " deploy.exe --db-password {} " + ampersand + " openssl pkcs12 -export -passout pass:{} " +
                          ampersand + " curl -u bob:{} https://x " + ampersand +
                          R"( reg add HKLM\Soft\Winlogon /v DefaultPassword /d {} /f")";
    for (const std::string& secret : secrets) command.replace(command.find("{}"), 2, secret);
    return command;
}

std::string settings_with_blanks(const std::string& password, const std::string& level) {
    return "[db]\nconnection = Server=db1;Uid=app;Pwd=ab " + password + ";Encrypt=true\nlevel = " + level +
           "\n";
}

TEST_F(RunRedaction, SecretsFoundByPrincipleNeverLeaveInClear) {
    const std::vector<std::string> command_secrets = {kToolPassword, kOptionPassword, kPassPhrase, kUserInfoPassword,
                                                      kRegistryPassword};
    secrets_ = {kNetrcPassword, kPgpassPassword, kPuttyLine, kOldBlankPassword, kNewBlankPassword, kYamlPassword};
    secrets_.insert(secrets_.end(), command_secrets.begin(), command_secrets.end());
    log_.set_records("Security", process_creation_record("cmd.exe", chained_command(command_secrets, "&amp;")));
    write_file(site_ / "app.ini", settings_with_blanks(kOldBlankPassword, "info"));
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 90s)) << agent.err();
    write_file(site_ / "app.ini", settings_with_blanks(kNewBlankPassword, "warn"));
    write_file(site_ / ".netrc", "machine ftp.corp.example\n  login bob\n  password " + kNetrcPassword + "\n");
    write_file(site_ / ".pgpass", "db1.corp:5432:shop:app:" + kPgpassPassword + "\n");
    write_file(site_ / "deploy.ppk", "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\nPublic-Lines: 1\r\n"
                                     "AAAAC3Nz\r\nPrivate-Lines: 1\r\n" +
                                         kPuttyLine + "\r\nPrivate-MAC: 0a1b\r\n");
    write_file(site_ / "db.yml", "db:\n  password: ab " + kYamlPassword + "\n  pool: 5\n");

    const auto process = wait_for_rows(db_, "SELECT command_line FROM events WHERE action = 'process.start'");
    const auto modified = wait_for_rows(db_, "SELECT CAST(id AS TEXT) FROM events WHERE action = 'file.modified'");
    std::vector<std::string> created;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (created.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        created = query_column(db_, "SELECT CAST(id AS TEXT) FROM events WHERE action = 'file.created'");
    }
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0) << agent.err();

    // The store: the command line, every stored text, every byte.
    const std::string hidden_command = chained_command(std::vector<std::string>(command_secrets.size(), "***"), "&");
    EXPECT_THAT(process, ElementsAre(hidden_command));
    ASSERT_EQ(modified.size(), 1u) << agent.err();
    ASSERT_EQ(created.size(), 4u) << agent.err();
    expect_no_secret_in_store();

    // `diff` of every change, and the texts after them.
    ProcessResult settings_diff = command({"diff", modified[0]});
    EXPECT_EQ(settings_diff.exit_code, 0) << settings_diff.err;
    EXPECT_THAT(settings_diff.out, HasSubstr("+level = warn"));
    expect_no_secret("diff of app.ini", settings_diff.out);
    expect_no_secret_in_created_files(created);

    // The JSON outputs of the query commands, the log and the NDJSON file.
    expect_no_secret_in_outputs(agent.err(), ".pgpass", "-P ***", "-P ***");
}

// A shape of every principle: the command lines (each its own process,
// & written as the record's XML writes it) and the settings files, {}
// standing for each secret.
const std::vector<std::string> kPrincipleCommands = {
    "cmd /c if errorlevel 1 sqlcmd -S db01 -U sa -P {} -Q x",
    "setx DB_PASSWORD \"{}\" /M",
    R"("C:\Program Files\7-Zip\7z.exe" a -p{} backup.7z C:\data)",
    "powershell -Command \"Write-Output '{}' | docker login --username ci --password-stdin registry.corp\"",
    "sqlcmd -S db01 -E -Q \"ALTER LOGIN sa WITH PASSWORD = '{}'\"",
    "curl.exe \"https://corpdata.blob.core.windows.net/backups/db.bak?sv=2022-11-02&amp;sig={}\"",
    "powershell -Command \"Start-Process sqlcmd -ArgumentList '-S db01 -U sa -P {}' -Wait\"",
    "snmpwalk -v3 -l authPriv -u monitor -a SHA -A {} -x AES -X {} 10.0.0.1",
};

std::string with_secrets(std::string text, const std::vector<std::string>& secrets, std::size_t& next) {
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, secrets.at(next++));
    return text;
}

TEST_F(RunRedaction, SecretsOfEveryPrincipleNeverLeaveInClear) {
    std::vector<std::string> command_secrets;
    for (int i = 0; i < 9; ++i) command_secrets.push_back("Cmd" + std::to_string(i) + "Pr1nc1pleP4ss");
    secrets_ = command_secrets;
    const std::vector<std::string> file_secrets = {"0ldRequ1reP4ss", "N3wRequ1reP4ss", "SaPwdSetupV4l",
                                                   "Conta1nerV4lue", "RcloneP4ssV4l",  "FtpSiteP4ssV4l",
                                                   "Ident1fiedByV4l", "PsVar1ableV4l", "StartProcP4ss"};
    secrets_.insert(secrets_.end(), file_secrets.begin(), file_secrets.end());

    std::string records;
    std::size_t next = 0;
    for (std::size_t i = 0; i < kPrincipleCommands.size(); ++i)
        records += process_creation_record("cmd.exe", with_secrets(kPrincipleCommands[i], command_secrets, next),
                                           static_cast<int>(300 + i));
    log_.set_records("Security", records);
    write_file(site_ / "redis.conf", "port 6379\nrequirepass " + file_secrets[0] + "\nmaxmemory 2gb\n");
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 90s)) << agent.err();
    write_file(site_ / "redis.conf", "port 6379\nrequirepass " + file_secrets[1] + "\nmaxmemory 2gb\n");
    write_file(site_ / "ConfigurationFile.ini",
               "[OPTIONS]\nACTION=\"Install\"\nSECURITYMODE=\"SQL\"\nSAPWD=\"" + file_secrets[2] + "\"\n");
    write_file(site_ / "deploy.yaml", "containers:\n  - name: app\n    env:\n      - name: DB_PASSWORD\n        value: \"" +
                                          file_secrets[3] + "\"\n      - name: DB_HOST\n        value: db1\n");
    write_file(site_ / "rclone.conf", "[backup]\ntype = sftp\nuser = bob\npass = " + file_secrets[4] + "\n");
    write_file(site_ / "sitemanager.xml", "<Servers><Server><Host>ftp.corp</Host><User>bob</User>"
                                          "<Pass encoding=\"base64\">" + file_secrets[5] + "</Pass></Server></Servers>\n");
    write_file(site_ / "setup.sql", "CREATE USER 'app'@'%' IDENTIFIED BY '" + file_secrets[6] + "';\n");
    write_file(site_ / "deploy.ps1", "$pass = '" + file_secrets[7] + "'\nStart-Process sqlcmd -ArgumentList '-S db01 -U sa -P " +
                                         file_secrets[8] + "'\n");
    write_file(site_ / "deploy.sudoers", "deploy ALL=(root) NOPASSWD: /usr/bin/systemctl restart app\n");

    std::vector<std::string> processes, created;
    const auto modified = wait_for_rows(db_, "SELECT CAST(id AS TEXT) FROM events WHERE action = 'file.modified'");
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while ((processes.size() < kPrincipleCommands.size() || created.size() < 7) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        processes = query_column(db_, "SELECT command_line FROM events WHERE action = 'process.start' ORDER BY id");
        created = query_column(db_, "SELECT CAST(id AS TEXT) FROM events WHERE action = 'file.created'");
    }
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0) << agent.err();

    // The store: every command line as the principles hide it, every
    // stored text, every byte.
    std::vector<std::string> hidden_commands;
    std::size_t stars = 0;
    const std::vector<std::string> all_stars(command_secrets.size(), "***");
    for (const std::string& command : kPrincipleCommands) {
        std::string shown = with_secrets(command, all_stars, stars);
        for (std::size_t at; (at = shown.find("&amp;")) != std::string::npos;) shown.replace(at, 5, "&");
        hidden_commands.push_back(shown);
    }
    EXPECT_EQ(processes, hidden_commands);
    ASSERT_EQ(modified.size(), 1u) << agent.err();
    ASSERT_EQ(created.size(), 7u) << agent.err();
    expect_no_secret_in_store();

    // `diff` of every change and the texts after them; the sudoers rule
    // keeps the command it grants.
    ProcessResult redis_diff = command({"diff", modified[0]});
    EXPECT_EQ(redis_diff.exit_code, 0) << redis_diff.err;
    EXPECT_THAT(redis_diff.out, HasSubstr("only hidden values changed"));
    expect_no_secret("diff of redis.conf", redis_diff.out);
    const std::string after_texts = expect_no_secret_in_created_files(created);
    EXPECT_THAT(after_texts, HasSubstr("NOPASSWD: /usr/bin/systemctl restart app"));
    EXPECT_THAT(after_texts, HasSubstr("SAPWD=\"***\""));
    EXPECT_THAT(after_texts, HasSubstr("value: \"***\""));
    EXPECT_THAT(after_texts, HasSubstr("<Pass encoding=\"base64\">***</Pass>"));
    EXPECT_THAT(after_texts, HasSubstr("IDENTIFIED BY '***'"));

    // The JSON outputs of the query commands, the log and the NDJSON file.
    expect_no_secret_in_outputs(agent.err(), "deploy.yaml", "sig=***", "-p*** backup.7z");
}

}  // namespace
}  // namespace tw
