// Secret redaction never fails and always gives valid UTF-8; switched
// off, it gives every text back unchanged; done in place, it gives the
// same text and never calls a changed text untouched; running only the
// rules that the combined scan picks, and a further pass only when a gate
// matches, gives exactly what every rule in order gives pass after pass
// until one changes nothing, text and answer alike (a gate that missed a
// value a further pass hides shows here); and redacting what was redacted
// changes nothing (no text needs more passes than are made).
//
// Besides the input as it is, the input also gives a secret, placed into
// one of the shapes the rules hide (settings files, connection strings,
// secret forms, each family of well-known tools, credential files, every
// option syntax with every kind of password name, the name principle's
// other syntaxes and name-then-value arguments, commands after keywords
// and wrappers, values that only begin as a reference does, SQL clauses,
// URL parameters and token users, secrets fed on standard input): no run
// of four bytes of the secret, as the text writes it, may be left in what
// is stored. A bare secret is drawn from characters the shape around it
// does not use (other than letters and digits, and other than the few
// characters with which a shape's syntax ends such a value, such as a
// URL's "#") and begins with a letter or digit (a value that begins with a
// quote is a quoted value, one that begins with $ or % may name a
// variable); a URL's user part is a token of letters and digits; a quoted
// secret (with the quotes and escapes of the shape's syntax: \", '', ""
// or .pgpass's \:) holds any of them, blanks and quotes included. No
// secret holds "*" (the stand-in), "/" (so no closing tag "</") or white
// space but the blank, which a bare secret gets only from shapes without
// blanks whose syntax lets a value hold one (a connection string, a line's
// value; no URL).
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "security/redaction/redactor.hpp"
#include "util/text.hpp"

namespace {

const tw::Redactor& on() {
    static const tw::Redactor redactor = tw::builtin_redaction_rules(true);
    return redactor;
}

void check_text(std::string_view text) {
    static const tw::Redactor off = tw::builtin_redaction_rules(false);
    const std::string redacted = on().redact(text);
    tw::fuzz::require(tw::is_valid_utf8(redacted), "redaction gave invalid UTF-8", redacted);
    tw::fuzz::require(off.redact(text) == text, "redaction switched off changed the text");
    std::string in_place(text);
    const bool replaced = on().redact_in_place(in_place);
    tw::fuzz::require(in_place == redacted, "redaction in place gave another text", in_place);
    tw::fuzz::require(replaced || in_place == text, "redaction in place changed a text it called untouched",
                      in_place);
    std::string every(text);
    const bool every_replaced = on().redact_in_place_by_every_rule(every);
    tw::fuzz::require(every == in_place,
                      "the rules picked by the combined scan and the gates gave another text than every rule", every);
    tw::fuzz::require(every_replaced == replaced,
                      "the rules picked by the combined scan and the gates and every rule disagree on whether they "
                      "replaced");
    tw::fuzz::require(on().redact(redacted) == redacted, "redacting twice gave another text than redacting once",
                      redacted);
}

// How a secret is written into its shape: bare, or quoted with the
// quotes and escapes of the shape's syntax.
enum Writing : unsigned {
    kBare = 1,               // as it is
    kBackslashQuoted = 2,    // "…" with \" and \\ (command lines, JSON, YAML)
    kDoubledSingle = 4,      // '…' with '' (PowerShell, connection strings, YAML)
    kDoubledDouble = 8,      // "…" with "" (cmd, PowerShell, connection strings)
    kColonEscaped = 16,      // \: and \\ (.pgpass)
};
// A shape whose syntax ends a value at white space (a URL): no blank in a
// bare secret, even where the text around holds none.
constexpr unsigned kEndsAtBlank = 32;
constexpr unsigned kQuoted = kBackslashQuoted | kDoubledSingle | kDoubledDouble;

// A shape that takes a token: letters and digits only, at least 20 of them
// with a letter and a digit (a URL's user part).
constexpr unsigned kToken = 64;

struct Shape {
    const char* text;  // {} is the secret
    unsigned writings;
    // Characters a bare secret never holds in this syntax, besides those
    // of the text around it (a URL's "#", a quote in an SQL word).
    const char* excluded = "";
};

// Shapes a secret stands in: settings files, connection strings, secret
// forms, the well-known tools (at least one of each family), credential
// files; the options with a password word are built below.
constexpr Shape kShapes[] = {
    {"Server=db1;Uid=sa;Pwd={};Database=x", kBare | kDoubledSingle | kDoubledDouble},
    {"<add name=\"Db\" connectionString=\"Server=db1;Password={};Encrypt=true\" />", kBare | kDoubledSingle},
    {"DB_PASS={}\nDB_HOST=db1", kBare | kBackslashQuoted | kDoubledSingle},
    {"db:\n  password: {}\n  user: bob\n", kBare | kBackslashQuoted | kDoubledSingle},
    {"export APP_TOKEN={}", kBare | kBackslashQuoted | kDoubledSingle},
    {"{\"password\": \"{}\"}", kBare},
    {"{\"ClientSecret\": {}, \"x\": 1}", kBackslashQuoted},
    {"SECRET_KEY = '{}'", kBare},
    {"SECRET_KEY = {}", kBackslashQuoted | kDoubledSingle},
    {"<password>{}</password>", kBare},
    {"<entry key=\"smtp.pass\">{}</entry>", kBare},
    {"sc config svc password= {}", kBare | kBackslashQuoted},
    {"net user bob {} /add", kBare | kBackslashQuoted},
    {"New-LocalUser svc -Password (ConvertTo-SecureString {} -AsPlainText -Force)", kBare | kDoubledSingle | kDoubledDouble},
    {"Set-ItemProperty -Path HKLM:\\Soft -Name DefaultPassword -Value {}", kBare | kDoubledSingle | kDoubledDouble},
    {"reg add HKLM\\Soft /v DefaultPassword /d {} /f", kBare | kBackslashQuoted},
    {"curl -u bob:{} https://x", kBare},
    {"smbclient -L fs01 -U bob%{}", kBare},
    {"git clone https://bob:{}@host/repo", kBare},
    {"redis://:{}@cache01:6379", kBare | kEndsAtBlank},
    {"openssl rsa -passout pass:{} -in k", kBare},
    {"Authorization: Bearer {}", kBare},
    {"sqlcmd -S db1 -U sa -P {} -Q x", kBare | kBackslashQuoted | kDoubledDouble},
    {"osql -S db1 -U sa -P{}", kBare},
    {"bcp dbo.T out t.dat -S db1 -U sa -P {} -c", kBare},
    {"sqlpackage /a:Publish /sp:{} /tsn:db2", kBare},
    {"mysql -u root -p{} db", kBare},
    {"mariadb-dump -u root -p{} shop", kBare},
    {"ldapsearch -x -w {} -b dc=x", kBare},
    {"ldappasswd -D cn=admin -w x -s {} uid=bob", kBare},
    {"dsquery user -u admin -p {} -name bob", kBare},
    {"ldifde -f out.ldf -b admin CORP {}", kBare},
    {"netdom join srv01 /domain:corp /userd:admin /passwordd:{}", kBare},
    {"docker login -u bob -p {} registry", kBare},
    {"podman login -u bob -p{} quay.io", kBare},
    {"smbclient //fs01/share {} -U bob", kBare},
    {"smbmap -H h -u bob -p {}", kBare},
    {"xfreerdp /v:srv /u:bob /p:{}", kBare},
    {"rdesktop -u bob -p {} srv01", kBare},
    {"winrs -r:srv01 -u:bob -p:{} ipconfig", kBare},
    {"plink -ssh bob@srv -pw {} uptime", kBare},
    {"sshpass -p {} ssh bob@srv", kBare},
    {"psexec \\\\srv01 -u admin -p {} cmd", kBare},
    {"schtasks /create /tn t /tr x /ru admin /rp {}", kBare},
    {"tasklist /s srv01 /u admin /p {}", kBare},
    {"ipmitool -I lanplus -H bmc -U admin -P {} power status", kBare},
    {"ipmi-sensors -h bmc -u admin -p {}", kBare},
    {"racadm -r idrac -u root -p {} getsysinfo", kBare},
    {"SMCIPMITool 10.0.0.9 ADMIN {} ipmi power status", kBare},
    {"redis-cli -h cache01 -a {} ping", kBare},
    {"mongosh --host db1 -u admin -p {}", kBare},
    {"htpasswd -bc .htpasswd bob {}", kBare},
    {"az login -u app -p {} --tenant corp", kBare},
    {"cf auth bob {}", kBare},
    {"doctl auth init -t {}", kBare},
    {"vault login {}", kBare},
    {"aws configure set aws_secret_access_key {}", kBare},
    {"sqlplus scott/{}@orcl", kBare},
    {"rman target sys/{}@prod", kBare},
    {"keytool -list -keystore a.jks -storepass {}", kBare},
    {"openssl enc -aes256 -k {} -in f", kBare},
    {"ssh-keygen -p -P {} -f key", kBare},
    {"certutil -p {} -importpfx c.pfx", kBare},
    {"signtool sign /f c.pfx /p {} app.exe", kBare},
    {"machine h login u password {}\n", kBare},
    {"h:5432:db:u:{}\n", kBare | kColonEscaped},
    {"PuTTY-User-Key-File-3: ssh-rsa\nPrivate-Lines: 1\n{}\nPrivate-MAC: ab\n", kBare},
    // One name principle in every syntax.
    {"{\"SmtpHost\": \"mail\", \"SmtpPass\": \"{}\", \"x\": 1}", kBare},
    {"[remote]\ntype = sftp\npass = {}\n", kBare | kBackslashQuoted | kDoubledSingle},
    {"<Server><User>bob</User><Pass encoding=\"base64\">{}</Pass></Server>", kBare},
    {"$pass = {}\n$user = 'bob'", kDoubledSingle | kDoubledDouble},
    {"[OPTIONS]\nSAPWD={}\nSQLSVCACCOUNT=\"CORP\\svc\"\n", kBare | kBackslashQuoted},
    {"setup.exe /Q /SAPWD={} /SECURITYMODE=SQL", kBare | kBackslashQuoted | kDoubledDouble},
    {"port 6379\nrequirepass {}\nmaxmemory 2gb\n", kBare | kBackslashQuoted | kDoubledSingle},
    {"rootdn cn=admin\nrootpw {}\n", kBare},
    {"@{ Name = 'svc'; Password = {}; User = 'bob' }", kDoubledSingle},
    {"'user' => 'app', 'password' => {},", kDoubledSingle},
    {"db_pw := {}", kBackslashQuoted},
    {"setx DB_PASSWORD {} /M", kBare | kDoubledDouble},
    {"[Environment]::SetEnvironmentVariable(\"DB_PASSWORD\", {}, \"Machine\")", kBackslashQuoted | kDoubledDouble},
    {"define( 'DB_PASSWORD', {} );", kDoubledSingle},
    {"env:\n  - name: DB_PASSWORD\n    value: {}\n  - name: DB_HOST\n    value: db1\n",
     kBare | kBackslashQuoted | kDoubledSingle},
    {"[{\"name\": \"API_TOKEN\", \"value\": {}}, {\"name\": \"port\", \"value\": \"80\"}]", kBackslashQuoted},
    {"[{\"value\": {}, \"name\": \"API_TOKEN\"}]", kBackslashQuoted},
    {"Set-Variable -Name DbPassword -Value {} -Scope Global", kBare | kDoubledSingle | kDoubledDouble, ";|"},
    {"aws ssm put-parameter --name /app/db_password --value {} --type SecureString", kBare, ";|"},
    // Commands where the shells' grammar starts them.
    {"for h in a b; do ipmitool -H $h -P {} power status; done", kBare},
    {"if errorlevel 1 sqlcmd -S db01 -U sa -P {} -Q x", kBare},
    {"Start-Process sqlcmd -ArgumentList '-S db01 -U sa -P {}' -Wait", kBare},
    {"timeout 30 nice -n 5 ipmitool -P {} power status", kBare},
    {"start \"job\" /b sqlcmd -P {} -Q x", kBare},
    {"netdom join srv01 /ud:corp\\admin /pd:{}", kBare},
    // Values that begin as a reference does and are none.
    {"tool --password ${}! -v", kBare},
    {"sqlcmd -S db -U sa -P %{} -Q x", kBare},
    {"tool --password (1{}) -v", kBare},
    // Tool families.
    {"7z a -p{} backup.7z data", kBare},
    {"rar a -hp{} b.rar data", kBare},
    {"zip -P {} -r b.zip data", kBare},
    {"snmpwalk -v3 -u mon -A {} -X x 10.0.0.1", kBare},
    {"snmpget -v2c -c {} 10.0.0.1 sysUpTime.0", kBare},
    {"rabbitmqctl change_password deploy {}", kBare},
    {"rabbitmqadmin -u admin -p {} list queues", kBare},
    {"mosquitto_passwd -b /etc/mosquitto/passwd sensor {}", kBare},
    {"slappasswd -s {}", kBare},
    {"kadmin -p admin/admin -w {} -q listprincs", kBare},
    {"samba-tool user create bob {} --given-name=Bob", kBare},
    {"mysqladmin -u root password {}", kBare},
    {"neo4j-admin dbms set-initial-password {}", kBare},
    {"redis-cli -h cache01 CONFIG SET requirepass {}", kBare},
    {"CONFIG SET requirepass {}", kBare},
    {"lftp -u deploy,{} sftp://files.corp", kBare},
    {"ncftpput -u deploy -p {} ftp.corp /www site.tar", kBare},
    {"java -jar jenkins-cli.jar -auth deploy:{} who-am-i", kBare},
    {"skopeo copy --src-creds deploy:{} docker://a/x docker://b/x", kBare},
    {"ipa-server-install -p {} -a x -U", kBare},
    // SQL password clauses.
    {"CREATE USER 'app'@'%' IDENTIFIED BY {};", kDoubledSingle},
    {"CREATE USER app IDENTIFIED BY {} DEFAULT TABLESPACE users;", kBare, "'\"(),;"},
    {"ALTER USER app WITH PASSWORD {};", kDoubledSingle},
    {"CREATE LOGIN app WITH PASSWORD = N'{}', CHECK_POLICY = OFF;", kBare},
    {"CREATE ROLE app\n  LOGIN\n  PASSWORD {};", kDoubledSingle},
    {"SET PASSWORD FOR 'app'@'%' = {};", kDoubledSingle},
    {"EXEC sp_addlogin 'app', {}, 'shop';", kDoubledSingle},
    {"db.changeUserPassword(\"app\", \"{}\")", kBare},
    {"CONNECT TO shop USER app USING {};", kBare, "'\"(),;"},
    // URL parameters.
    {"https://x.blob.core.windows.net/c/b?sv=2022-11-02&sig={}&se=2026", kBare | kEndsAtBlank, "#\"'<>"},
    {"https://api.corp/x?access_token={}&page=2", kBare | kEndsAtBlank, "#\"'<>"},
    {"GET /api/export?X-Amz-Signature={}&fmt=csv HTTP/1.1", kBare | kEndsAtBlank, "#\"'<>"},
    {"git clone https://{}@git.example.com/corp/infra.git", kToken},
    // Standard input.
    {"echo {} | docker login --username ci --password-stdin reg", kBare | kBackslashQuoted | kDoubledSingle},
    {"echo 'deploy:{}' | chpasswd", kBare},
    {"echo {}| docker login -u ci --password-stdin reg", kBare | kBackslashQuoted | kDoubledSingle},
    {"{} | ConvertTo-SecureString -AsPlainText -Force | Set-Variable pw", kDoubledSingle | kDoubledDouble},
    {"docker login -u ci --password-stdin reg <<< {}", kBare | kBackslashQuoted | kDoubledSingle},
    {"{} | ConvertTo-SecureString -AsPlainText -Force", kDoubledSingle | kDoubledDouble},
    {"printf '%s' {} | sudo -S systemctl restart app", kBare | kDoubledSingle},
};

// Options with a password word among their name's parts, in every syntax
// ({n} the name, {} the secret), given to a program of no table.
constexpr const char* kOptionNames[] = {
    "password", "passwd",      "pass",         "pwd",         "secret",     "token",   "credential",
    "credentials", "apikey",   "passphrase",   "api-key",     "srcStorePass", "ClientSecret", "AccessToken",
    "new_password", "x-api-key", "PasswordD",  "AdminPwd",    "db-password", "SmtpPass", "SAPWD",
    "requirepass", "rootpw",   "db_pw",        "server.password"};
constexpr const char* kOptionSyntaxes[] = {"-{n} {}", "--{n} {}", "--{n}={}", "/{n}:{}", "/{n} {}", "-{n}:{}", "/{n}={}"};

constexpr std::size_t kOptionShapes = std::size(kOptionNames) * std::size(kOptionSyntaxes);

Shape shape_at(std::size_t i, std::string& storage) {
    if (i < std::size(kShapes)) return kShapes[i];
    i -= std::size(kShapes);
    storage = std::string("tool.exe ") + kOptionSyntaxes[i % std::size(kOptionSyntaxes)] + " -v";
    storage.replace(storage.find("{n}"), 3, kOptionNames[i / std::size(kOptionSyntaxes)]);
    return {storage.c_str(), kBare | kQuoted};
}

constexpr std::string_view kSecretCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,;:'\"<>|()$%&#!?=+_.~^[]{}\\`-@";

bool alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The secret as the writing puts it into the text (quotes around it kept
// apart: only what lies between them is the secret's text).
std::string written(const std::string& secret, Writing writing) {
    std::string out;
    for (char c : secret) {
        if ((writing == kBackslashQuoted && (c == '"' || c == '\\')) || (writing == kColonEscaped && (c == ':' || c == '\\')))
            out += '\\';
        else if ((writing == kDoubledSingle && c == '\'') || (writing == kDoubledDouble && c == '"'))
            out += c;
        out += c;
    }
    return out;
}

void check_secret_in_shape(const std::uint8_t* data, std::size_t size) {
    // At least five characters of secret: no shell operator (2>&1) is one.
    if (size < 8) return;
    std::string storage;
    const Shape shape = shape_at((data[0] | data[1] << 8) % (std::size(kShapes) + kOptionShapes), storage);
    // The writing: the n-th of those the shape allows.
    std::vector<Writing> writings;
    for (unsigned w = kBare; w <= kColonEscaped; w <<= 1)
        if (shape.writings & w) writings.push_back(static_cast<Writing>(w));
    if (writings.empty()) writings.push_back(kBare);
    const Writing writing = writings[data[2] % writings.size()];

    const std::string text_of_shape = shape.text;
    const std::size_t at = text_of_shape.find("{}");
    std::string around = text_of_shape;
    around.erase(at, 2);
    // A bare secret is drawn from the letters, digits and the characters
    // the shape around it does not use; a quoted or escaped one from them
    // all, its quotes and escapes written as the syntax writes them.
    const bool token = (shape.writings & kToken) != 0;
    std::string alphabet;
    for (char c : kSecretCharacters)
        if (alphanumeric(c) ||
            (!token && (writing != kBare ||
                        (around.find(c) == std::string::npos && std::string_view(shape.excluded).find(c) == std::string_view::npos &&
                         !(c == ' ' && (shape.writings & kEndsAtBlank))))))
            alphabet += c;
    if (writing == kColonEscaped) alphabet += ':';
    std::string secret = token ? "a1" : "";
    for (std::size_t i = 3; i < size && secret.size() < 64; ++i) {
        const char c = alphabet[data[i] % alphabet.size()];
        secret += writing == kBare && secret.empty() && !alphanumeric(c) ? 'a' : c;
    }
    if (token) secret.resize(std::max<std::size_t>(secret.size(), 20), 'x');
    const std::string value = written(secret, writing);
    const std::string quote = writing == kDoubledSingle ? "'" : writing & (kBackslashQuoted | kDoubledDouble) ? "\"" : "";
    const std::string text = text_of_shape.substr(0, at) + quote + value + quote + text_of_shape.substr(at + 2);
    check_text(text);
    const std::string redacted = on().redact(text);
    for (std::size_t i = 0; i + 4 <= value.size(); ++i) {
        // (Blanks alone tell nothing of a secret: an XML element's text is
        // trimmed, so a secret's leading or trailing blanks stay.)
        const std::string run = value.substr(i, 4);
        if (around.find(run) == std::string::npos && run.find_first_not_of(' ') != std::string::npos)
            tw::fuzz::require(redacted.find(run) == std::string::npos, "a part of a secret was left in clear",
                              text + "\n=> " + redacted);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_text(tw::fuzz::as_text(data, size));
    check_secret_in_shape(data, size);
    return 0;
}
