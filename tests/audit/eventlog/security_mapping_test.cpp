/*
 * Tests map_security_event on Security-provider records built directly as WinEvent values,
 * together with the helpers parse_event_u32, logon_key and domain_user. The cases cover
 * successful, failed and filtered logons (4624, 4625), logoffs (4634, 4647), process creation
 * (4688) and account, group and scheduled-task changes, checking action, category, outcome,
 * message, user, src_ip, session keys and the details dump. map passes the event id twice and the
 * agent pid 4242, which lets records of the agent's own processes be dropped. An empty optional
 * means the record yields no event.
 */
#include "audit/eventlog/security_mapping.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "audit/eventlog/event_records.hpp"

namespace tw {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Fields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Compared with the ProcessId of 4688 records: a process started by this pid is not reported.
constexpr std::uint32_t kAgentPid = 4242;

// Built directly rather than read from XML: the reader trims element
// texts, and these tests also cover values with blanks around them.
WinEvent security_record(std::uint32_t id, Fields fields) {
    WinEvent r;
    r.provider = kSecurityProvider;
    r.event_id = id;
    // insert_or_assign means a field named twice keeps its last value.
    for (const auto& [name, value] : fields) r.named_data.insert_or_assign(std::string(name), std::string(value));
    return r;
}

// The id is both stored in the record and passed as the separate id argument.
std::optional<Event> map(std::uint32_t id, Fields fields) {
    return map_security_event(security_record(id, fields), id, kAgentPid);
}

// Null details map to "" so records without details, such as process starts, can still be compared
// as strings.
std::string detail_dump(const Event& e) { return e.details.is_null() ? "" : e.details.dump(); }

// A remote RDP logon of CORP\bob through User32 (with a trailing blank).
const Fields kRdpLogon = {{"SubjectUserName", "WKS7$"},    {"SubjectDomainName", "CORP"},
                          {"SubjectLogonId", "0x3e7"},     {"TargetUserName", "bob"},
                          {"TargetDomainName", "CORP"},    {"TargetLogonId", "0x1A2B"},
                          {"LogonType", "10"},             {"LogonProcessName", "User32 "},
                          {"AuthenticationPackageName", "Negotiate"}, {"WorkstationName", "WKS7"},
                          {"IpAddress", "203.0.113.5"},    {"IpPort", "51234"},
                          {"TargetLinkedLogonId", "0x0"},  {"ElevatedToken", "%%1842"}};

// The LogonProcessName "User32 " still matches despite its trailing blank, the logon id is
// lower-cased into the key, the linked id 0x0 adds no key, and "%%1842" becomes elevated_token
// true; the address goes to src_ip and not to the details.
TEST(SecurityMapping, SuccessfulLogons) {
    const auto rdp = map(4624, kRdpLogon);
    ASSERT_TRUE(rdp);
    EXPECT_EQ(rdp->action, "session.start");
    EXPECT_EQ(rdp->category, Category::Session);
    EXPECT_EQ(rdp->outcome, Outcome::Success);
    EXPECT_EQ(rdp->message, "CORP\\bob logged in via RDP from 203.0.113.5");
    EXPECT_EQ(rdp->user, "CORP\\bob");
    EXPECT_EQ(rdp->src_ip, "203.0.113.5");
    EXPECT_THAT(rdp->session_keys, ElementsAre("logon:0x1a2b"));
    EXPECT_EQ(detail_dump(*rdp),
              R"({"auth_method":"Negotiate","elevated_token":true,"logon_type":10,"protocol":"rdp","src_port":51234,"workstation":"WKS7"})");

    struct Case {
        const char* name;
        Fields fields;
        // nullptr in action means the record must give no event; nullptr in details skips the
        // details check.
        const char* action;  // nullptr: no event
        const char* message;
        const char* details;
        std::vector<std::string> keys;
    };
    // Logon process names match ignoring case and blanks; RDP through any other process gives
    // nothing. A linked id equal to the logon id in another case or with blanks adds no second
    // key. The port "+445" parses to 445 while " 445" gives no src_port. A missing auth package
    // leaves "()" in the message, and "%%1843" adds no elevated_token.
    const Case cases[] = {
        {"console through user32",
         {{"TargetUserName", "bob"}, {"LogonType", "2"}, {"LogonProcessName", "uSER32"}, {"TargetLogonId", "0x1"},
          {"TargetLinkedLogonId", "0x2"}, {"WorkstationName", "-"}, {"IpAddress", "127.0.0.1"}, {"IpPort", "0"}},
         "session.start",
         "bob logged in on the console",
         R"({"auth_method":"","logon_type":2,"protocol":"console"})",
         {"logon:0x1", "logon:0x2"}},
        {"the linked id repeating the logon id",
         {{"TargetUserName", "bob"}, {"LogonType", "11"}, {"LogonProcessName", "User32"}, {"TargetLogonId", "0xA"},
          {"TargetLinkedLogonId", " 0xa "}},
         "session.start", "bob logged in on the console", nullptr, {"logon:0xa"}},
        {"RDP through another logon process",
         {{"TargetUserName", "bob"}, {"LogonType", "10"}, {"LogonProcessName", "Advapi"}}, nullptr, nullptr, nullptr, {}},
        {"network logon from afar",
         {{"TargetUserName", "bob"}, {"LogonType", "3"}, {"IpAddress", "10.0.0.8"}, {"IpPort", "+445"},
          {"AuthenticationPackageName", "NTLM"}},
         "auth.success",
         "bob authenticated over the network from 10.0.0.8 (NTLM)",
         R"({"auth_method":"NTLM","logon_type":3,"protocol":"network","src_port":445})",
         {}},
        {"network logon with a port that is no number",
         {{"TargetUserName", "bob"}, {"LogonType", "8"}, {"IpAddress", "10.0.0.8"}, {"IpPort", " 445"}},
         "auth.success", "bob authenticated over the network from 10.0.0.8 ()",
         R"({"auth_method":"","logon_type":8,"protocol":"network"})", {}},
        {"unlock", {{"TargetUserName", "bob"}, {"LogonType", "7"}, {"ElevatedToken", "%%1843"}}, "auth.unlock",
         "bob unlocked the workstation", R"({"auth_method":"","logon_type":7,"protocol":"console"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = map(4624, c.fields);
        ASSERT_EQ(e.has_value(), c.action != nullptr);
        if (!e) continue;
        EXPECT_EQ(e->action, c.action);
        EXPECT_EQ(e->message, c.message);
        if (c.details) EXPECT_EQ(detail_dump(*e), c.details);
        EXPECT_EQ(e->session_keys, c.keys);
        EXPECT_EQ(e->src_ip.has_value(), std::string(c.action) == "auth.success");
    }
}

// Every record here yields no 4624 event, yet the same fields under 4625 are still reported.
// Loopback, "::", "-" or missing addresses; machine accounts ending in "$"; SYSTEM, dwm- and UmFd-
// users; the NT AUTHORITY domain in any case; and an empty user are all filtered. The logon type
// must be plain decimal here, so "7 " and "0x7" are refused, as is service type 5.
TEST(SecurityMapping, LogonsThatGiveNothingAndFailuresThatStillCount) {
    struct Case {
        const char* name;
        Fields fields;
        bool failure_reported;
    };
    const Case cases[] = {
        {"local network logon 127.0.0.1", {{"TargetUserName", "bob"}, {"LogonType", "3"}, {"IpAddress", "127.0.0.1"}}, true},
        {"local network logon ::", {{"TargetUserName", "bob"}, {"LogonType", "3"}, {"IpAddress", "::"}}, true},
        {"network logon from -", {{"TargetUserName", "bob"}, {"LogonType", "3"}, {"IpAddress", "-"}}, true},
        {"network logon without address", {{"TargetUserName", "bob"}, {"LogonType", "3"}}, true},
        {"machine account", {{"TargetUserName", "WKS7$"}, {"LogonType", "7"}}, true},
        {"SYSTEM", {{"TargetUserName", "SYSTEM"}, {"LogonType", "7"}}, true},
        {"desktop window manager", {{"TargetUserName", "dwm-1"}, {"LogonType", "7"}}, true},
        {"font driver host", {{"TargetUserName", "UmFd-3"}, {"LogonType", "7"}}, true},
        {"NT AUTHORITY", {{"TargetUserName", "bob"}, {"TargetDomainName", "nt authority"}, {"LogonType", "7"}}, true},
        {"no user", {{"TargetUserName", ""}, {"LogonType", "7"}}, true},
        {"logon type with a trailing blank", {{"TargetUserName", "bob"}, {"LogonType", "7 "}}, true},
        {"logon type in hexadecimal", {{"TargetUserName", "bob"}, {"LogonType", "0x7"}}, true},
        {"service logon", {{"TargetUserName", "bob"}, {"LogonType", "5"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(map(4624, c.fields));
        EXPECT_EQ(map(4625, c.fields).has_value(), c.failure_reported);
    }
}

TEST(SecurityMapping, FailedLogons) {
    struct Case {
        Fields fields;
        const char* message;
        const char* details;
        std::optional<std::string> src_ip;
    };
    // SubStatus is tried first and matched ignoring case; a SubStatus of 0x0 falls back to Status.
    // An unknown code is shown lower-cased as "status ...", with blanks kept, so " 0xC000015B" is
    // not recognized. An unreadable LogonType becomes 0 and counts as network, type 12 counts as
    // rdp, and a loopback address drops both src_ip and the "from" part.
    const Case cases[] = {
        {{{"TargetUserName", "bob"}, {"TargetDomainName", "CORP"}, {"LogonType", "10"}, {"IpAddress", "203.0.113.5"},
          {"SubStatus", "0XC000006A"}, {"Status", "0xc000006d"}, {"WorkstationName", "-"}},
         "Failed rdp logon for CORP\\bob from 203.0.113.5 (wrong password)",
         R"({"logon_type":10,"protocol":"rdp","reason":"wrong password","workstation":"-"})",
         "203.0.113.5"},
        {{{"TargetUserName", "bob"}, {"TargetDomainName", "CORP"}, {"LogonType", "3"}, {"IpAddress", "127.0.0.1"},
          {"SubStatus", "0xC0000064"}},
         "Failed network logon for CORP\\bob (no such user)",
         R"({"logon_type":3,"protocol":"network","reason":"no such user","workstation":""})",
         std::nullopt},
        {{{"TargetUserName", "bob"}, {"LogonType", "2"}, {"SubStatus", "0x0"}, {"Status", "0xC000006D"}},
         "Failed console logon for bob (status 0xc000006d)", nullptr, std::nullopt},
        {{{"TargetUserName", "bob"}, {"LogonType", "11"}, {"Status", "0xC0000234"}},
         "Failed console logon for bob (account locked out)", nullptr, std::nullopt},
        {{{"TargetUserName", "bob"}, {"LogonType", "x"}}, "Failed network logon for bob (unknown)",
         R"({"logon_type":0,"protocol":"network","reason":"unknown","workstation":""})", std::nullopt},
        {{{"TargetUserName", "bob"}, {"LogonType", "12"}, {"SubStatus", " 0xC000015B"}},
         "Failed rdp logon for bob (status  0xc000015b)", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto e = map(4625, c.fields);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->action, "auth.failure");
        EXPECT_EQ(e->category, Category::Auth);
        EXPECT_EQ(e->outcome, Outcome::Failure);
        EXPECT_EQ(e->message, c.message);
        if (c.details) EXPECT_EQ(detail_dump(*e), c.details);
        EXPECT_EQ(e->src_ip, c.src_ip);
        // Failed logons never open sessions, so they carry no session keys.
        EXPECT_THAT(e->session_keys, IsEmpty());
    }
}

TEST(SecurityMapping, Logoffs) {
    for (std::uint32_t id : {4634u, 4647u}) {
        // A domain of "-" leaves the message with the bare name, and a logoff sets no user at all;
        // its only link is the lower-cased logon key.
        const auto e = map(id, {{"TargetUserName", "bob"}, {"TargetDomainName", "-"}, {"TargetLogonId", "0x1A2B"}});
        ASSERT_TRUE(e);
        EXPECT_EQ(e->action, "session.end");
        EXPECT_EQ(e->outcome, Outcome::Unknown);
        EXPECT_EQ(e->message, "bob logged off");
        EXPECT_FALSE(e->user);
        EXPECT_THAT(e->session_keys, ElementsAre("logon:0x1a2b"));
        // A zero or missing logon id gives no logoff event, since there is no session to end.
        EXPECT_FALSE(map(id, {{"TargetUserName", "bob"}, {"TargetLogonId", "0x0"}}));
        EXPECT_FALSE(map(id, {{"TargetUserName", "bob"}}));
    }
}

TEST(SecurityMapping, ProcessCreation) {
    // The ids are hexadecimal: NewProcessId 0x1f4 is pid 500 and ProcessId 0x2f4 is ppid 756, and
    // the names are the last path components.
    const Fields started = {{"SubjectUserName", "alice"},       {"SubjectDomainName", "CORP"},
                            {"SubjectLogonId", "0x5A"},         {"ProcessId", "0x2f4"},
                            {"NewProcessId", "0x1f4"},          {"NewProcessName", "C:\\Windows\\System32\\cmd.exe"},
                            {"ParentProcessName", "C:\\Windows\\explorer.exe"}, {"CommandLine", "cmd /c whoami"},
                            {"TargetLogonId", "0x5B"}};
    const auto e = map(4688, started);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action, "process.start");
    EXPECT_EQ(e->category, Category::Process);
    EXPECT_EQ(e->outcome, Outcome::Success);
    EXPECT_EQ(e->message, "cmd /c whoami");
    EXPECT_EQ(e->user, "CORP\\alice");
    ASSERT_TRUE(e->process);
    EXPECT_EQ(e->process->to_json(),
              R"({"pid":500,"ppid":756,"name":"cmd.exe","exe":"C:\\Windows\\System32\\cmd.exe","command_line":"cmd /c whoami","parent_name":"explorer.exe","run_as":"CORP\\alice"})");
    // Session keys come from the subject logon id, the target logon id and the parent pid, in that
    // order; the new process's pid is a link key.
    EXPECT_THAT(e->session_keys, ElementsAre("logon:0x5a", "logon:0x5b", "pid:756"));
    EXPECT_THAT(e->link_keys, ElementsAre("pid:500"));
    EXPECT_TRUE(e->details.is_null());

    // Started by the agent itself: nothing.
    EXPECT_FALSE(map(4688, {{"ProcessId", std::to_string(kAgentPid)}, {"NewProcessName", "x.exe"}}));

    // A system subject stays the process's account but not the event's user;
    // unreadable ids give pid 0 and no parent.
    const auto system = map(4688, {{"SubjectUserName", "SYSTEM"}, {"SubjectDomainName", "NT AUTHORITY"},
                                   {"SubjectLogonId", "0x3e7"}, {"ProcessId", "-"}, {"NewProcessId", "x"},
                                   {"NewProcessName", "/usr/bin/tool"}, {"ParentProcessName", "C:\\dir\\"}});
    ASSERT_TRUE(system);
    EXPECT_FALSE(system->user);
    EXPECT_EQ(system->message, "/usr/bin/tool");
    EXPECT_EQ(system->process->to_json(), R"({"pid":0,"name":"tool","exe":"/usr/bin/tool","run_as":"NT AUTHORITY\\SYSTEM"})");
    EXPECT_THAT(system->session_keys, ElementsAre("logon:0x3e7"));
    EXPECT_THAT(system->link_keys, ElementsAre("pid:0"));
}

TEST(SecurityMapping, AccountAndTaskChanges) {
    // One field set serves every case: account events read the target as
    // TargetDomainName\TargetUserName, group events read TargetUserName as the group and
    // MemberName as the member, and 4698 reads TaskName.
    const Fields subject = {{"SubjectUserName", "admin"}, {"SubjectDomainName", "CORP"}, {"SubjectLogonId", "0x99"},
                            {"TargetUserName", "bob"},    {"TargetDomainName", "WKS7"}, {"TaskName", "\\Updater"},
                            {"MemberName", "CN=Alice Smith,OU=Staff,DC=corp,DC=example"}, {"MemberSid", "S-1-5-21-9"}};
    struct Case {
        std::uint32_t id;
        const char* action;
        const char* message;
        const char* target;
        // Most cases keep these defaults; the lock-out raises severity to Low and the scheduled
        // task counts as a Service event.
        Severity severity = Severity::Info;
        Category category = Category::Account;
    };
    // The lock-out message names TargetDomainName as the caller. The three group ids 4728, 4732
    // and 4756 map alike, taking the member from the CN= value of the distinguished name.
    const Case cases[] = {
        {4720, "account.user_created", "User account WKS7\\bob created by CORP\\admin", "WKS7\\bob"},
        {4722, "account.user_enabled", "User account WKS7\\bob enabled by CORP\\admin", "WKS7\\bob"},
        {4723, "account.password_changed", "User account WKS7\\bob password changed by CORP\\admin", "WKS7\\bob"},
        {4724, "account.password_reset", "User account WKS7\\bob password reset by CORP\\admin", "WKS7\\bob"},
        {4725, "account.user_disabled", "User account WKS7\\bob disabled by CORP\\admin", "WKS7\\bob"},
        {4726, "account.user_deleted", "User account WKS7\\bob deleted by CORP\\admin", "WKS7\\bob"},
        {4740, "account.locked_out", "User account WKS7\\bob locked out (caller: WKS7)", "WKS7\\bob", Severity::Low},
        {4728, "account.group_member_added", "Alice Smith added to group bob by CORP\\admin", "Alice Smith"},
        {4732, "account.group_member_added", "Alice Smith added to group bob by CORP\\admin", "Alice Smith"},
        {4756, "account.group_member_added", "Alice Smith added to group bob by CORP\\admin", "Alice Smith"},
        {4698, "persistence.scheduled_task", "Scheduled task created: \\Updater by CORP\\admin", "\\Updater",
         Severity::Info, Category::Service},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto e = map(c.id, subject);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->action, c.action);
        EXPECT_EQ(e->category, c.category);
        EXPECT_EQ(e->outcome, Outcome::Success);
        EXPECT_EQ(e->severity, c.severity);
        EXPECT_EQ(e->message, c.message);
        EXPECT_EQ(e->target, c.target);
        EXPECT_EQ(e->user, "CORP\\admin");
        EXPECT_THAT(e->session_keys, ElementsAre("logon:0x99"));
    }
    EXPECT_EQ(detail_dump(*map(4732, subject)), R"({"group":"bob","member":"Alice Smith"})");
    // Id 4672 is not mapped even with a full subject.
    EXPECT_FALSE(map(4672, subject));

    struct Member {
        Fields fields;  // an aggregate member keeps its list alive, a pair would not
        const char* member;
    };
    // A member of "-" falls back to MemberSid, repeated CN= prefixes are all stripped up to the
    // first comma, and a name without CN= is kept whole.
    const Member members[] = {
        {{{"MemberName", "-"}, {"MemberSid", "S-1-5-21-9"}}, "S-1-5-21-9"},
        {{{"MemberName", "CN=CN=x,OU=y"}}, "x"},
        {{{"MemberName", "plain"}}, "plain"},
    };
    // The optional is dereferenced without a check, so an id that stopped mapping would crash this
    // test rather than fail it.
    for (const Member& m : members) EXPECT_EQ(map(4728, m.fields)->target, m.member) << m.member;
    // An empty member leaves the target unset; a system subject is no user.
    const auto empty = map(4728, {{"SubjectUserName", "SYSTEM"}});
    EXPECT_FALSE(empty->target);
    EXPECT_FALSE(empty->user);
    // With no domain the subject is just SYSTEM, and the empty group and member leave double
    // blanks in the message.
    EXPECT_EQ(empty->message, " added to group  by SYSTEM");
    EXPECT_EQ(detail_dump(*empty), R"({"group":"","member":""})");
}

TEST(SecurityMapping, NumbersAndLogonKeys) {
    // A leading "+", surrounding blanks and a 0x prefix, even followed by "+", are accepted;
    // 4294967295 fits, while 4294967296 overflows to nullopt, as do a minus sign, a bare prefix or
    // sign, an inner blank and a non-hex digit.
    const std::pair<const char*, std::optional<std::uint32_t>> numbers[] = {
        {"+12", 12}, {" 0x1F4 ", 500}, {"0x+1f4", 500}, {"4294967295", 4294967295u}, {"-1", std::nullopt},
        {"0x", std::nullopt}, {"4294967296", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"1 2", std::nullopt}, {"0x1g", std::nullopt},
    };
    for (const auto& [text, value] : numbers) EXPECT_EQ(parse_event_u32(text), value) << text;

    // "-", a zero id in either case of x, an empty text and a lone blank give no key; other ids
    // are trimmed, lower-cased and prefixed with "logon:".
    const std::pair<const char*, std::optional<std::string>> keys[] = {
        {"-", std::nullopt}, {"0X0", std::nullopt}, {"", std::nullopt}, {" ", std::nullopt},
        {"0x1A2B", "logon:0x1a2b"}, {" 0x3E7 ", "logon:0x3e7"},
    };
    for (const auto& [text, key] : keys) EXPECT_EQ(logon_key(text), key) << text;

    // Only a domain of "-" or an empty domain is dropped; an empty user name is kept, leaving a
    // trailing backslash.
    EXPECT_EQ(domain_user("-", "bob"), "bob");
    EXPECT_EQ(domain_user("", "-"), "-");
    EXPECT_EQ(domain_user("CORP", ""), "CORP\\");
}

}  // namespace
}  // namespace tw
