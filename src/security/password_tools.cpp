#include "security/password_tools.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tw {

namespace {

// How an option takes its value.
enum class Form {
    Separate,  // -P secret
    Glued,     // -psecret
    Both,      // -P secret or -Psecret (or -P=secret)
    Colon,     // /p:secret
    Value,     // an option whose value is no password, but no positional argument either
};

struct Option {
    std::string_view name;
    Form form;
    bool any_case = false;  // Windows options: /P and /p alike
    int skip = 0;           // arguments of the option before the password
};

// Passwords given by position rather than by option.
enum class Positional {
    None,
    Htpasswd,      // htpasswd -b[n] [file] user password
    AfterService,  // smbclient //server/share password
    Logon,         // sqlplus user/password@db: the first argument, or after target, catalog or auxiliary
    Nth,           // the nth argument
    RegistryData,  // reg add KEY /v NAME /d DATA, NAME holding a password word
    ItemValue,     // Set-ItemProperty -Name NAME -Value DATA
    ConfigureSet,  // aws configure set NAME VALUE
};

struct Tool {
    std::vector<std::string_view> names;
    bool windows = false;            // name in any letter case
    std::string_view subcommand;     // a word that must come before the password (login)
    std::vector<Option> options;
    Positional positional = Positional::None;
    int nth = 0;
    // An option (-method=…) after which NAME=VALUE words are the method's
    // settings, no positional arguments (vault login -method=userpass
    // username=bob); without it the first argument is the token.
    std::string_view pairs_option = {};
};

std::vector<Option> windows_options(std::initializer_list<std::string_view> names, Form form = Form::Separate,
                                    int skip = 0) {
    std::vector<Option> out;
    for (std::string_view n : names) out.push_back({n, form, true, skip});
    return out;
}

// The table. Each entry's options are those its documentation gives for
// the password (see the comment of each).
const std::vector<Tool>& tools() {
    static const std::vector<Tool> table = [] {
        std::vector<Tool> t;
        // SQL Server command-line clients: -P password (sqlcmd, osql, isql,
        // bcp); sqlpackage's short forms /sp: and /tp: of
        // /SourcePassword: and /TargetPassword:.
        t.push_back({{"sqlcmd", "osql", "isql", "bcp"}, true, {}, {{"-P", Form::Both}}});
        t.push_back({{"sqlpackage"}, true, {}, windows_options({"/sp", "/tp", "-sp", "-tp"}, Form::Colon)});
        // MySQL and MariaDB clients: -p[password], glued (a separate word is
        // the database).
        t.push_back({{"mysql", "mysqldump", "mysqladmin", "mysqlimport", "mysqlcheck", "mysqlshow", "mysqlpump",
                      "mysqlbinlog", "mysqlslap", "mysqlsh", "mysql_upgrade", "mariadb", "mariadb-dump",
                      "mariadb-admin", "mariadb-import", "mariadb-check", "mariadb-show", "mariadb-binlog",
                      "mariadb-slap", "mariadb-upgrade", "mariadb-backup", "mariabackup"},
                     false,
                     {},
                     {{"-p", Form::Glued}}});
        // OpenLDAP tools: -w passwd; ldappasswd also -a oldPasswd and -s
        // newPasswd.
        t.push_back({{"ldapsearch", "ldapmodify", "ldapadd", "ldapdelete", "ldapmodrdn", "ldapwhoami", "ldapcompare",
                      "ldapexop", "ldapvc"},
                     false,
                     {},
                     {{"-w", Form::Both}}});
        t.push_back({{"ldappasswd"}, false, {}, {{"-w", Form::Both}, {"-a", Form::Both}, {"-s", Form::Both}}});
        // Active Directory command-line tools: -p {Password|*} (dsquery,
        // dsget, dsadd, dsmod, dsmove, dsrm); ldifde and csvde: -b UserName
        // Domain Password.
        t.push_back({{"dsquery", "dsget", "dsadd", "dsmod", "dsmove", "dsrm"}, true, {}, windows_options({"-p", "/p"})});
        t.push_back({{"ldifde", "csvde"}, true, {}, windows_options({"-b", "/b"}, Form::Separate, 2)});
        // Domain join: netdom /PasswordD: and /PasswordO:.
        t.push_back({{"netdom"}, true, {}, windows_options({"/passwordd", "/passwordo", "-passwordd", "-passwordo"},
                                                           Form::Colon)});
        // Container registry logins: login -p, --password.
        t.push_back({{"docker", "podman", "buildah", "skopeo", "nerdctl", "oras", "helm", "crane"},
                     false,
                     "login",
                     {{"-p", Form::Both}}});
        // SMB clients: smbclient SERVICE PASSWORD; smbmap -p PASSWORD
        // (-U user%password is read for every program).
        t.push_back({{"smbclient"}, false, {}, {}, Positional::AfterService});
        t.push_back({{"smbmap"}, false, {}, {{"-p", Form::Separate}}});
        // RDP clients: FreeRDP /p:password and /gp:password (gateway);
        // rdesktop -p password.
        t.push_back({{"xfreerdp", "xfreerdp3", "wlfreerdp", "wlfreerdp3", "sdl-freerdp", "sdl-freerdp3", "wfreerdp"},
                     true,
                     {},
                     {{"/p", Form::Colon}, {"/gp", Form::Colon}}});
        t.push_back({{"rdesktop"}, false, {}, {{"-p", Form::Both}}});
        // Remote shells: winrs -p:password (-password: is read for every
        // program); the PuTTY tools -pw password; sshpass -p password.
        t.push_back({{"winrs"}, true, {}, windows_options({"-p", "/p"}, Form::Colon)});
        t.push_back({{"putty", "plink", "pscp", "psftp", "kitty"}, true, {}, {{"-pw", Form::Separate}}});
        t.push_back({{"sshpass"}, false, {}, {{"-p", Form::Both}}});
        // Sysinternals-style remote execution: -p password.
        t.push_back({{"psexec", "psexec64", "paexec", "psfile", "psfile64", "psgetsid", "psgetsid64", "psinfo",
                      "psinfo64", "pskill", "pskill64", "pslist", "pslist64", "psloggedon", "psloggedon64",
                      "psloglist", "psloglist64", "pspasswd", "pspasswd64", "psservice", "psservice64", "psshutdown",
                      "psshutdown64", "pssuspend", "pssuspend64"},
                     true,
                     {},
                     {{"-p", Form::Separate, true}}});
        // Windows tools that reach another system with /s /u /p; schtasks
        // also /rp for the task's account.
        t.push_back({{"schtasks"}, true, {}, windows_options({"/p", "-p", "/rp", "-rp"})});
        t.push_back({{"tasklist", "taskkill", "systeminfo", "eventcreate", "eventtriggers", "getmac", "gpresult",
                      "openfiles", "driverquery", "waitfor"},
                     true,
                     {},
                     windows_options({"/p", "-p"})});
        // BMC tools: ipmitool and ipmiutil -P password; FreeIPMI -p
        // password; racadm, ilorest and redfishtool -p password;
        // SMCIPMITool IP USER PASSWORD.
        t.push_back({{"ipmitool", "ipmiutil"}, false, {}, {{"-P", Form::Both}}});
        t.push_back({{"ipmi-sensors", "ipmi-sel", "ipmi-fru", "ipmi-chassis", "ipmi-config", "ipmi-raw", "ipmi-oem",
                      "ipmi-dcmi", "ipmi-pef-config", "ipmipower", "ipmiconsole", "bmc-info", "bmc-device",
                      "bmc-config"},
                     false,
                     {},
                     {{"-p", Form::Both}}});
        t.push_back({{"racadm", "ilorest", "redfishtool"}, true, {}, {{"-p", Form::Separate}}});
        t.push_back({{"smcipmitool"}, true, {}, {}, Positional::Nth, 2});
        // Key-value store and document database clients: redis-cli -a
        // password (valkey-cli, keydb-cli and the benchmarks alike); the
        // MongoDB tools and cqlsh -p password.
        t.push_back({{"redis-cli", "valkey-cli", "keydb-cli", "redis-benchmark", "valkey-benchmark",
                      "memtier_benchmark"},
                     false,
                     {},
                     {{"-a", Form::Separate}}});
        t.push_back({{"mongo", "mongosh", "mongodump", "mongorestore", "mongoexport", "mongoimport", "mongostat",
                      "mongotop", "mongofiles", "cqlsh"},
                     false,
                     {},
                     {{"-p", Form::Separate}}});
        // Web-server password-file tools: htpasswd/htdbm -b [-n] ... user
        // password.
        t.push_back({{"htpasswd", "htdbm"}, false, {}, {}, Positional::Htpasswd});
        // Cloud command-line logins: az, oc, cf, ibmcloud (bx) login -p
        // password; cf auth USER PASSWORD; doctl auth init -t token;
        // vault login TOKEN; aws configure set NAME VALUE.
        t.push_back({{"az", "oc", "cf", "ibmcloud", "bx"}, false, "login", {{"-p", Form::Both}}});
        t.push_back({{"cf"}, false, "auth", {}, Positional::Nth, 1});
        t.push_back({{"doctl"}, false, "init", {{"-t", Form::Separate}}});
        t.push_back({{"vault"}, false, "login", {}, Positional::Nth, 0, "method"});
        t.push_back({{"aws"}, false, "configure", {}, Positional::ConfigureSet});
        // Oracle's clients: logons user/password[@db] as the first argument
        // (rman: after target, catalog or auxiliary), also userid=; the
        // values of SQL*Plus's -C, -M and -R come before the logon.
        t.push_back({{"sqlplus", "sql", "sqlldr", "exp", "imp", "expdp", "impdp", "rman", "dgmgrl"},
                     true,
                     {},
                     {{"-C", Form::Value, true}, {"-M", Form::Value, true}, {"-R", Form::Value, true}},
                     Positional::Logon});
        // Certificate and key tools: keytool -storepass, -keypass and the
        // like; openssl enc -k password; ssh-keygen -N and -P passphrases;
        // certutil -p password; signtool /p password; pvk2pfx /pi and /po.
        t.push_back({{"keytool"},
                     true,
                     {},
                     {{"-storepass", Form::Separate}, {"-keypass", Form::Separate}, {"-srcstorepass", Form::Separate},
                      {"-deststorepass", Form::Separate}, {"-srckeypass", Form::Separate},
                      {"-destkeypass", Form::Separate}, {"-new", Form::Separate}}});
        t.push_back({{"openssl"}, false, {}, {{"-k", Form::Separate}}});
        t.push_back({{"ssh-keygen"}, false, {}, {{"-N", Form::Both}, {"-P", Form::Both}}});
        t.push_back({{"certutil"}, true, {}, windows_options({"-p", "/p"})});
        t.push_back({{"signtool"}, true, {}, windows_options({"/p", "-p"})});
        t.push_back({{"pvk2pfx"}, true, {}, windows_options({"/pi", "/po", "-pi", "-po"})});
        // The registry: reg add /v NAME /d DATA; PowerShell's
        // Set-ItemProperty and New-ItemProperty -Name NAME -Value DATA.
        t.push_back({{"reg"}, true, "add", {}, Positional::RegistryData});
        t.push_back({{"set-itemproperty", "new-itemproperty"}, true, {}, {}, Positional::ItemValue});
        return t;
    }();
    return table;
}

bool equal_case(std::string_view a, std::string_view b, bool any_case) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (any_case) {
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) return false;
    }
    return true;
}

bool starts_with_case(std::string_view word, std::string_view prefix, bool any_case) {
    return word.size() >= prefix.size() && equal_case(word.substr(0, prefix.size()), prefix, any_case);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Word {
    std::size_t begin;
    std::size_t end;
};

// Words that may stand before a program at the start of a command.
bool is_wrapper(std::string_view w) {
    static constexpr std::string_view kWrappers[] = {
        "sudo", "doas", "env", "exec", "nohup", "time", "nice", "ionice", "xargs", "command", "builtin", "call",
        "start", "cmd", "cmd.exe", "powershell", "powershell.exe", "pwsh", "pwsh.exe", "runas", "timeout", "watch",
        "strace", "stdbuf", "setsid", "chroot", "su", "&"};
    for (std::string_view k : kWrappers)
        if (equal_case(w, k, true)) return true;
    return false;
}

// Whether the word at `begin` begins a command: the start of a line or
// of the text, a shell operator or an opening quote or bracket before it,
// or only wrappers (sudo, env, cmd /c, …), their options and assignments.
bool begins_command(std::string_view text, std::size_t begin) {
    bool after_value = false;  // a plain word was passed: an option must precede it
    for (int words = 0; words < 12; ++words) {
        std::size_t k = begin;
        while (k > 0 && is_blank(text[k - 1])) --k;
        if (k == 0) return !after_value;
        const char c = text[k - 1];
        if (std::strchr("\n\r;&|(`{\"'", c) != nullptr) return !after_value;
        std::size_t p = k;
        while (p > 0 && !is_blank(text[p - 1]) && text[p - 1] != '\n') --p;
        const std::string_view prev = text.substr(p, k - p);
        if (prev.front() == '-' || prev.front() == '/') {
            after_value = false;
        } else if (is_wrapper(prev) || prev.find('=') != std::string_view::npos) {
            if (after_value) return false;
        } else {
            if (after_value) return false;
            after_value = true;
        }
        begin = p;
    }
    return false;
}

void hide_word(std::string_view text, Word w, std::vector<HiddenRange>& hidden) {
    const std::string_view value = text.substr(w.begin, w.end - w.begin);
    if (value.empty() || names_no_secret(value) || is_stand_in(text, w.begin)) return;
    hidden.push_back({w.begin, w.end, true});
}

// The value of an option given in the next word: none when that word is
// another option (of the same switch character).
void hide_separate(std::string_view text, const std::vector<Word>& words, std::size_t at, char switch_char,
                   std::vector<HiddenRange>& hidden) {
    if (at >= words.size()) return;
    const std::string_view w = text.substr(words[at].begin, words[at].end - words[at].begin);
    if (w.front() == switch_char || w.front() == '-') return;
    hide_word(text, words[at], hidden);
}

// NAME=VALUE, NAME a word of letters, digits, '_' and '-'.
bool is_key_value(std::string_view w) {
    std::size_t k = 0;
    while (k < w.size() && (std::isalnum(static_cast<unsigned char>(w[k])) || w[k] == '_' || w[k] == '-')) ++k;
    return k > 0 && k < w.size() && w[k] == '=';
}

std::string_view unquoted(std::string_view w) {
    if (w.size() >= 2 && (w.front() == '"' || w.front() == '\'') && w.back() == w.front()) return w.substr(1, w.size() - 2);
    return w;
}

}  // namespace

namespace {

std::string name_alternation() {
    std::string out;
    for (const Tool& tool : tools())
        for (std::string_view n : tool.names) {
            if (!out.empty()) out += '|';
            out += n;
        }
    return out;
}

}  // namespace

std::string password_tool_names() { return "(?i)(?:" + name_alternation() + ")"; }

std::string password_tool_pattern() {
    // The name as a whole file name: after the start, white space, a
    // quote, a path separator or a shell operator; before white space, a
    // quote or the line's end.
    return R"re((?im)(?:^|[^A-Za-z0-9_.+-])()re" + name_alternation() +
           R"re()(\.exe)?(?:["']|[\t\x{0B}\x{0C}\p{Zs}]|$))re";
}

void find_logon_password(std::string_view text, std::size_t begin, std::size_t end, std::vector<HiddenRange>& hidden) {
    std::string_view w = text.substr(begin, end - begin);
    std::size_t at = begin;
    if (starts_with_case(w, "userid=", true)) {
        at += 7;
    } else if (w.empty() || w.front() == '-' || w.front() == '@') {
        return;
    }
    // A quoted logon ("sys/pw as sysdba", \"sys/pw\"); a user name begins
    // with a letter (a date such as 2024/03/05 is no logon).
    while (at < end && (text[at] == '"' || text[at] == '\'' || text[at] == '\\')) ++at;
    if (at >= end || !((text[at] >= 'A' && text[at] <= 'Z') || (text[at] >= 'a' && text[at] <= 'z'))) return;
    std::size_t slash = at;
    while (slash < end && text[slash] != '/' && text[slash] != '@') {
        const char c = text[slash];
        const bool name_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == '_' || c == '$' || c == '#' || c == '.';
        if (!name_char) return;
        ++slash;
    }
    if (slash == at || slash >= end || text[slash] != '/') return;
    const std::size_t secret = slash + 1;
    std::size_t stop = secret;
    if (stop < end && text[stop] == '"') {
        const std::size_t q = quoted_end(text, stop);
        stop = q == std::string_view::npos || q > end ? end : q;
    } else {
        while (stop < end && text[stop] != '@' && !is_blank(text[stop]))
            ++stop;
    }
    if (stop == secret || is_stand_in(text, secret)) return;
    hidden.push_back({secret, stop, true});
}

std::size_t find_tool_passwords(std::string_view text, std::size_t name_begin, std::size_t name_end,
                                std::vector<HiddenRange>& hidden) {
    // The program's name, and the tools that bear it.
    std::size_t stem_end = name_end;
    const bool exe = name_end - name_begin > 4 && equal_case(text.substr(name_end - 4, 4), ".exe", true);
    if (exe) stem_end -= 4;
    const std::string_view stem = text.substr(name_begin, stem_end - name_begin);

    // The word that holds the name: a quoted path, a path, or the name.
    std::size_t word_begin = name_begin;
    if (name_end < text.size() && (text[name_end] == '"' || text[name_end] == '\'')) {
        const std::size_t q = text.rfind(text[name_end], name_begin == 0 ? 0 : name_begin - 1);
        const std::size_t line = text.rfind('\n', name_begin == 0 ? 0 : name_begin - 1);
        if (q != std::string_view::npos && (line == std::string_view::npos || q > line) && q < name_begin)
            word_begin = q;
    } else {
        while (word_begin > 0 && !is_blank(text[word_begin - 1]) &&
               std::strchr("\n\r;&|(`{\"'", text[word_begin - 1]) == nullptr)
            --word_begin;
    }
    if (word_begin < name_begin && word_begin != name_begin) {
        const char before = text[name_begin - 1];
        if (before != '/' && before != '\\' && before != '"' && before != '\'') return name_end;
    }
    if (!begins_command(text, word_begin)) return name_end;

    // The words of the command, to its end.
    std::vector<Word> words;
    std::size_t pos = name_end;
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) ++pos;
    std::size_t command_end = pos;
    while (true) {
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] == '\n' || text[pos] == '\r') break;
        const std::size_t end = argument_end(text, pos);
        if (end == pos) break;
        const std::string_view w = text.substr(pos, end - pos);
        if (is_shell_operator(w)) break;
        words.push_back({pos, end});
        command_end = end;
        pos = end;
        if (w.back() == ';') break;
    }

    for (const Tool& tool : tools()) {
        bool named = false;
        for (std::string_view n : tool.names)
            if (equal_case(stem, n, tool.windows || exe)) named = true;
        if (!named) continue;

        bool subcommand_seen = tool.subcommand.empty();
        std::vector<Word> positional;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string_view w = text.substr(words[i].begin, words[i].end - words[i].begin);
            if (!subcommand_seen) {
                subcommand_seen = equal_case(w, tool.subcommand, true);
                continue;
            }
            bool option = false;
            for (const Option& o : tool.options) {
                const char switch_char = o.name.front();
                if (o.form == Form::Value && equal_case(w, o.name, o.any_case)) {
                    ++i;
                    option = true;
                    break;
                }
                if ((o.form == Form::Separate || o.form == Form::Both) && equal_case(w, o.name, o.any_case)) {
                    hide_separate(text, words, i + 1 + static_cast<std::size_t>(o.skip), switch_char, hidden);
                    i += 1 + static_cast<std::size_t>(o.skip);
                    option = true;
                    break;
                }
                if ((o.form == Form::Glued || o.form == Form::Both) && w.size() > o.name.size() &&
                    starts_with_case(w, o.name, o.any_case)) {
                    std::size_t from = words[i].begin + o.name.size();
                    if (text[from] == '=') ++from;
                    hide_word(text, {from, words[i].end}, hidden);
                    option = true;
                    break;
                }
                if (o.form == Form::Colon && w.size() > o.name.size() + 1 && starts_with_case(w, o.name, o.any_case) &&
                    w[o.name.size()] == ':') {
                    hide_word(text, {words[i].begin + o.name.size() + 1, words[i].end}, hidden);
                    option = true;
                    break;
                }
            }
            if (option) continue;
            if (w.front() != '-' && !(tool.windows && w.front() == '/' && w.size() <= 3)) positional.push_back(words[i]);
            else if (tool.positional == Positional::Htpasswd || tool.positional == Positional::RegistryData ||
                     tool.positional == Positional::ItemValue)
                positional.push_back(words[i]);  // these read their switches themselves
        }
        if (!subcommand_seen) continue;

        auto word_text = [&](const Word& w) { return text.substr(w.begin, w.end - w.begin); };
        switch (tool.positional) {
            case Positional::None: break;
            case Positional::Htpasswd: {
                bool batch = false, no_file = false;
                std::vector<Word> args;
                for (std::size_t i = 0; i < positional.size(); ++i) {
                    const std::string_view w = word_text(positional[i]);
                    if (w.front() == '-') {
                        if (w == "-C" || w == "-r") ++i;  // the cost or rounds
                        else {
                            batch = batch || w.find('b') != std::string_view::npos;
                            no_file = no_file || w.find('n') != std::string_view::npos;
                        }
                    } else {
                        args.push_back(positional[i]);
                    }
                }
                const std::size_t at = no_file ? 1 : 2;
                if (batch && at < args.size()) hide_word(text, args[at], hidden);
                break;
            }
            case Positional::AfterService:
                for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                    const std::string_view w = word_text(words[i]);
                    if (unquoted(w).substr(0, 2) == "//" || unquoted(w).substr(0, 2) == "\\\\") {
                        const std::string_view next = word_text(words[i + 1]);
                        if (next.front() != '-') hide_word(text, words[i + 1], hidden);
                        break;
                    }
                }
                break;
            case Positional::Logon:
                for (std::size_t i = 0; i < positional.size(); ++i) {
                    const std::string_view before = i > 0 ? word_text(positional[i - 1]) : std::string_view();
                    if (i == 0 || equal_case(before, "target", true) || equal_case(before, "catalog", true) ||
                        equal_case(before, "auxiliary", true) || starts_with_case(word_text(positional[i]), "userid=", true))
                        find_logon_password(text, positional[i].begin, positional[i].end, hidden);
                }
                break;
            case Positional::Nth: {
                bool pairs = false;
                std::size_t option_value = std::string_view::npos;  // where the option's separate value begins
                for (std::size_t i = 0; i < words.size() && !tool.pairs_option.empty(); ++i) {
                    const std::string_view option = word_text(words[i]);
                    const std::size_t dashes = option.substr(0, 2) == "--" ? 2 : option.substr(0, 1) == "-" ? 1 : 0;
                    if (dashes == 0 || option.substr(dashes, tool.pairs_option.size()) != tool.pairs_option) continue;
                    pairs = true;
                    if (option.size() == dashes + tool.pairs_option.size() && i + 1 < words.size())
                        option_value = words[i + 1].begin;
                }
                std::vector<Word> args;
                for (const Word& w : positional)
                    if (w.begin != option_value && (!pairs || !is_key_value(word_text(w)))) args.push_back(w);
                if (static_cast<std::size_t>(tool.nth) < args.size()) hide_word(text, args[static_cast<std::size_t>(tool.nth)], hidden);
                break;
            }
            case Positional::ConfigureSet:
                if (positional.size() >= 3 && word_text(positional[0]) == "set" &&
                    has_password_part(word_text(positional[1])))
                    hide_word(text, positional[2], hidden);
                break;
            case Positional::RegistryData:
            case Positional::ItemValue: {
                const bool reg = tool.positional == Positional::RegistryData;
                bool secret_name = false;
                std::size_t data = words.size();
                for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                    const std::string_view w = word_text(words[i]);
                    const bool name_switch = reg ? equal_case(w, "/v", true) || equal_case(w, "-v", true)
                                                 : equal_case(w, "-Name", true);
                    const bool data_switch = reg ? equal_case(w, "/d", true) || equal_case(w, "-d", true)
                                                 : equal_case(w, "-Value", true);
                    if (name_switch) secret_name = has_password_part(unquoted(word_text(words[i + 1])));
                    if (data_switch) data = i + 1;
                }
                if (secret_name && data < words.size()) hide_word(text, words[data], hidden);
                break;
            }
        }
    }
    std::sort(hidden.begin(), hidden.end(), [](const HiddenRange& a, const HiddenRange& b) { return a.begin < b.begin; });
    return command_end;
}

}  // namespace tw
