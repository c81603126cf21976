// Secret redaction never fails and always gives valid UTF-8; switched
// off, it gives every text back unchanged; done in place, it gives the
// same text and never calls a changed text untouched; running only the
// rules that the combined scan picks gives exactly what every rule in
// order gives, text and answer alike; and redacting what was redacted
// changes nothing.
//
// Besides the input as it is, the input also gives a secret, placed into
// one of the shapes the rules hide: no run of four bytes of the secret
// may be left in what is stored. The secret is drawn from characters the
// shape around it does not use (other than letters and digits), begins
// with a letter or digit (a value that begins with a quote is a quoted
// value, one that begins with $ or % names a variable), and holds no "*"
// (the stand-in), no "/" (so no closing tag "</") and no white space
// but the blank, which only shapes without blanks give it.
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "security/redactor.hpp"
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
    tw::fuzz::require(every == in_place, "the rules picked by the combined scan gave another text than every rule",
                      every);
    tw::fuzz::require(every_replaced == replaced,
                      "the rules picked by the combined scan and every rule disagree on whether they replaced");
    tw::fuzz::require(on().redact(redacted) == redacted, "redacting twice gave another text than redacting once",
                      redacted);
}

// Shapes a secret stands in; {} is the secret.
constexpr const char* kShapes[] = {
    "Server=db1;Uid=sa;Pwd={};Database=x",
    "<add name=\"Db\" connectionString=\"Server=db1;Password={};Encrypt=true\" />",
    "tool --password {} -v",
    "tool.exe /pass:{} /x",
    "Set-Thing -Password:{} -x",
    "tool -srcStorePass {} -x",
    "DB_PASS={}\nDB_HOST=db1",
    "db:\n  password: {}\n  user: bob\n",
    "export APP_TOKEN={}",
    "{\"password\": \"{}\"}",
    "SECRET_KEY = '{}'",
    "sc config svc password= {}",
    "sqlcmd -S db1 -U sa -P {} -Q x",
    "mysql -u root -p{} db",
    "ldapsearch -x -w {} -b dc=x",
    "docker login -u bob -p {} registry",
    "xfreerdp /v:srv /u:bob /p:{}",
    "plink -ssh bob@srv -pw {} uptime",
    "curl -u bob:{} https://x",
    "smbclient -L fs01 -U bob%{}",
    "git clone https://bob:{}@host/repo",
    "redis://:{}@cache01:6379",
    "openssl rsa -passout pass:{} -in k",
    "sqlplus scott/{}@orcl",
    "reg add HKLM\\Soft /v DefaultPassword /d {} /f",
    "machine h login u password {}\n",
    "h:5432:db:u:{}\n",
    "PuTTY-User-Key-File-3: ssh-rsa\nPrivate-Lines: 1\n{}\nPrivate-MAC: ab\n",
    "Authorization: Bearer {}",
};

constexpr std::string_view kSecretCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,;:'\"<>|()$%&#!?=+_.~^[]{}\\`-@";

bool alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void check_secret_in_shape(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return;
    const std::string shape = kShapes[data[0] % std::size(kShapes)];
    const std::size_t at = shape.find("{}");
    std::string around = shape;
    around.erase(at, 2);
    std::string alphabet;
    for (char c : kSecretCharacters)
        if (alphanumeric(c) || around.find(c) == std::string::npos) alphabet += c;
    std::string secret;
    for (std::size_t i = 1; i < size && secret.size() < 64; ++i) {
        const char c = alphabet[data[i] % alphabet.size()];
        secret += secret.empty() && !alphanumeric(c) ? 'a' : c;
    }
    const std::string text = shape.substr(0, at) + secret + shape.substr(at + 2);
    check_text(text);
    const std::string redacted = on().redact(text);
    for (std::size_t i = 0; i + 4 <= secret.size(); ++i) {
        const std::string run = secret.substr(i, 4);
        if (around.find(run) == std::string::npos)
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
