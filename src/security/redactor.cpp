#include "security/redactor.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/process_exit.hpp"
#include "security/password_tools.hpp"
#include "security/secret_values.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// The twelve rules in order. `\s` is written out as the Unicode White_Space set
// ([\t-\r\x{85}\p{Z}]) because RE2's own \s is ASCII only; `[\s\S]` is
// written (?s:.). RE2's \b is ASCII: every \b below sits next to an ASCII
// word character, so it finds at least the boundaries a Unicode \b finds.
// A rule's pattern is written in two parts when it hides a value: up to
// the value, and the value's group.
struct RuleText {
    const char* pattern;
    const char* value;        // appended to `pattern`; nullptr when the rule rewrites its match
    const char* value_first;  // the value's first character when no quote or "*", for the gate
    const char* replacement;
    ValueReading reading = ValueReading::Rewrite;
    int value_group = 0;
    int name_group = 0;
};

// A value's first character when it may be anything but white space.
constexpr const char* kNotBlank = R"re([^\t-\r\x{85}\p{Z}"'*])re";

// Rules 1 to 8 read the value they hide whole (from the place their
// pattern finds it) and hide it with its quotes; 9 to 12 hide tokens and
// keys of a fixed form.
const std::array<RuleText, 12> kRules{{
    // 1. Secret-named assignments: db_password=..., token: "...", and
    //    quoted keys of JSON and YAML files ("password": "...").
    {R"re((?i)\b((?:[a-z0-9_]*_)?(?:password|passwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|client[_-]?secret))(["']?[\t-\r\x{85}\p{Z}]*[=:][\t-\r\x{85}\p{Z}]*))re",
     R"re(("[^"]*"|'[^']*'|[^\t-\r\x{85}\p{Z}"',;]+))re", R"re([^\t-\r\x{85}\p{Z}"',;*])re", "",
     ValueReading::Assigned, 3, 1},
    // 2. Secret-named options with a separate value: --password xyz.
    {R"re((?i)([\t-\r\x{85}\p{Z}]--?(?:[a-z0-9]+[-_])?(?:password|passwd|secret|token|api[-_]?key|access[-_]?key|client[-_]?secret))([\t-\r\x{85}\p{Z}]+))re",
     R"re(("[^"]*"|'[^']*'|[^\t-\r\x{85}\p{Z}"'-][^\t-\r\x{85}\p{Z}"']*))re", R"re([^\t-\r\x{85}\p{Z}"'*-])re", "",
     ValueReading::Option, 3},
    // 3. Passwords inside URLs: scheme://user:password@host, to the last
    //    "@" before the path.
    {R"re((?i)([a-z][a-z0-9+.-]*://[^/\t-\r\x{85}\p{Z}:@]+:))re", R"re(([^\t-\r\x{85}\p{Z}/]+)@)re",
     R"re([^\t-\r\x{85}\p{Z}/"'*])re", "", ValueReading::Groups, 2},
    // 4. Authorization header values.
    {R"re((?i)(authorization:[\t-\r\x{85}\p{Z}]*(?:bearer|basic|token)[\t-\r\x{85}\p{Z}]+))re",
     R"re(([^\t-\r\x{85}\p{Z}]+))re", kNotBlank, "", ValueReading::Argument, 2},
    // 5. Bearer tokens of at least 8 characters.
    {R"re((?i)(\bbearer[\t-\r\x{85}\p{Z}]+))re", R"re(([A-Za-z0-9._~+/=-]{8,}))re", "[A-Za-z0-9._~+/=-]", "",
     ValueReading::Argument, 2},
    // 6. MySQL / MariaDB clients with the password glued to -p.
    {R"re((\b(?:mysql|mysqldump|mariadb|mysqladmin)\b[^\n]*?[\t-\r\x{85}\p{Z}]-p))re",
     R"re(([^\t-\r\x{85}\p{Z}]+))re", kNotBlank, "", ValueReading::Argument, 2},
    // 7. user:password given to -u or --user.
    {R"re(([\t-\r\x{85}\p{Z}](?:-u|--user)[\t-\r\x{85}\p{Z}]+)([^\t-\r\x{85}\p{Z}:]+:))re",
     R"re(([^\t-\r\x{85}\p{Z}]+))re", kNotBlank, "", ValueReading::UserInfo, 3, 2},
    // 8. sshpass -p.
    {R"re((\bsshpass[\t-\r\x{85}\p{Z}]+-p[\t-\r\x{85}\p{Z}]*))re", R"re(([^\t-\r\x{85}\p{Z}]+))re", kNotBlank, "",
     ValueReading::Argument, 2},
    // 9. Access tokens of the public code-hosting service.
    {R"re(\b(ghp|gho|ghu|ghs|github_pat)_[A-Za-z0-9_]{20,})re", nullptr, nullptr, R"(\1_***)"},
    // 10. Access-key ids of the public cloud provider.
    {R"re(\bAKIA[0-9A-Z]{16}\b)re", nullptr, nullptr, "AKIA***"},
    // 11. Chat-service tokens.
    {R"re(\bxox[abps]-[A-Za-z0-9-]{10,})re", nullptr, nullptr, "xox?-***"},
    // 12. Private keys in PEM form, across line breaks.
    {R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----(?s:.)*?-----END [A-Z ]*PRIVATE KEY-----)re", nullptr, nullptr,
     "-----REDACTED PRIVATE KEY-----"},
}};

// Where a value begins that is not the stand-in *** a rule already put
// there (`is_stand_in`): a character of `first` (a class of the value's
// first characters, without the quotes and "*"), "*" or "**" that no
// third follows, "***" before a letter or digit, or a quote and then one
// of these. RE2 has no look-ahead; these few characters say it. A
// pattern that ends where a rule's value begins, followed by this,
// matches wherever the rule still hides a value.
std::string not_stand_in(const std::string& first) {
    const std::string stars = R"re(\*(?:[^*]|\z)|\*\*(?:[^*]|\z)|\*\*\*[A-Za-z0-9])re";
    return "(?:" + (first.empty() ? std::string() : first + "|") + stars + R"re(|["'](?:[^*]|\z|)re" + stars + "))";
}

// A quoted value that is not the stand-in: quote `q`, then items (each
// matched by `item`; by `plain_item` when it begins with no "*") that do
// not begin with "***" before anything but a letter or digit, then `q`.
std::string quoted_not_stand_in(const std::string& q, const std::string& item, const std::string& plain_item) {
    return q + R"re((?:\*{0,2}(?:(?:)re" + plain_item + ")(?:" + item + R"re()*)?|\*\*\*[A-Za-z0-9](?:)re" + item +
           ")*)" + q;
}

// Patterns that every match of each of the twelve rules contains.
std::vector<std::string> required_of_rule(std::size_t i) {
    const std::string ws = R"re([\t-\r\x{85}\p{Z}])re";
    switch (i) {
        case 0:
            return {"(?i)(?:password|passwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|client[_-]?secret)"
                    "[\"']?" + ws + "*[=:]"};
        case 1: return {"(?i)" + ws + "--?(?:[a-z0-9]+[-_])?(?:password|passwd|secret|token|api|access|client)"};
        case 2: return {"://", "@"};
        case 3: return {"(?i)authorization:"};
        case 4: return {"(?i)bearer" + ws};
        case 5: return {"mysql|mariadb", ws + "-p"};
        case 6: return {ws + "(?:-u|--user)" + ws};
        case 7: return {"sshpass" + ws};
        case 8: return {"(?:ghp|gho|ghu|ghs|github_pat)_"};
        case 9: return {"AKIA"};
        case 10: return {"xox[abps]-"};
        default: return {"-----BEGIN "};
    }
}

// The marker that stands for a private key, whole.
constexpr const char* kKeyMarker = "-----REDACTED PRIVATE KEY-----";

// The added rules, built from the pieces below. Every pattern keeps the
// white space of the twelve (Unicode White_Space).
// A rule's pattern and its gate (empty: the pattern itself).
struct PatternText {
    PatternText(const char* whole) : text(whole) {}
    PatternText(std::string whole) : text(std::move(whole)) {}
    PatternText(std::string text, std::string gate) : text(std::move(text)), gate(std::move(gate)) {}
    std::string text;
    std::string gate;
};

// A pattern written in two parts, up to the value it hides and from the
// value on (`first`: the value's first characters other than a quote or
// "*"): its gate is the first part and the beginning of a value that is
// not the stand-in.
PatternText with_value(const std::string& head, const std::string& first, const std::string& value) {
    return {head + value, head + not_stand_in(first)};
}

struct AddedRuleText {
    PatternText pattern;
    std::vector<std::string> required;  // patterns every match contains
    ValueReading reading = ValueReading::Groups;
    std::vector<int> hidden_groups;     // for Groups: the groups that become ***
    int name_group = 0;                 // the name of the value, for kept names, blocks and readings
    int value_group = 0;
    bool hides_indented_block = false;
    const char* replacement = "";
    bool needs_password_part = false;
    int defer_to = -1;                  // one of the twelve rules, which hides the value in its own way
    bool leaves_partly_hidden = false;
};

// Names of values that are public by nature: an assembly's public key and
// its token fill every .NET configuration file.
constexpr std::string_view kPublicNames = ".*publickey(?:token)?";

std::vector<AddedRuleText> added_rule_texts() {
    const std::string ws = R"re([\t-\r\x{85}\p{Z}])re";
    const std::string word = R"re([^\t-\r\x{85}\p{Z}])re";
    // White space within a line: a command and its arguments never span
    // a line break, so the next line is never taken for a password.
    const std::string blank = R"re([\t\x{0B}\x{0C}\p{Zs}])re";

    // Names that hold a secret: their last word is password, passwd,
    // secret or token in any letter case (DbPassword, PGPASSWORD,
    // AUTHTOKEN, client_secret), pass or pwd after an underscore (DB_PASS,
    // MYSQL_PWD), pwd alone or as the last word of a camel-case name
    // (DbPwd), or key after a word that makes a key secret (ApiKey,
    // StorageAccountKey, SECRET_KEY, secret_key_base, validationKey).
    // Names that merely end in Key (SortKey, HotKey, PrimaryKey) hold
    // nothing secret.
    const std::string key_kind =
        "(?i:api|access|account|auth|client|decryption|encryption|license|master|private|secret|shared|signing|"
        "subscription|validation)";
    const std::string name = "(?:[A-Za-z0-9_]*(?i:password|passwd|secret|token)|[A-Za-z0-9_]*_(?i:pass|pwd)|"
                             "(?i:pwd)|[A-Za-z0-9]*[a-z0-9]Pwd|[A-Za-z0-9_]*" +
                             key_kind + "[_-]?(?i:key)(?:[_-](?i:base))?)";

    // A command-line argument, read as Windows reads it: quoted parts
    // (with \" inside) and bare characters, up to white space; a quote
    // left open runs to the line's end.
    const std::string open_quoted = R"re("(?:[^"\\\r\n]|\\.)*"?)re";
    const std::string closed_quoted = R"re("(?:[^"\\\r\n]|\\.)*")re";
    // A quote without a partner is one of the argument's characters,
    // unless no more than two of , ; ) } ] > and then white space follow
    // it: that one closes a string around the command ("net user bob pw"}).
    const std::string closing = R"re([,;)}\]>])re";
    const std::string not_closing = R"re([^\t-\r\x{85}\p{Z}",;)}\]>])re";
    const std::string lone_quote = "\"(?:" + not_closing + "|" + closing + R"re([^\t-\r\x{85}\p{Z},;)}\]>]|)re" +
                                   closing + closing + word + ")";
    const std::string arg_rest = "(?:" + closed_quoted + R"re(|[^\t-\r\x{85}\p{Z}"]|)re" + lone_quote + ")*";

    // net.exe (or net1.exe) at the start of a command: after the start of
    // the text, white space, a quote, a path separator or a shell
    // separator, so ".NET user ..." in prose is no command.
    const std::string net = R"re((?:^|[\t-\r\x{85}\p{Z}"'\\/&|;(])(?i:net1?(?:\.exe)?)"?)re" + blank + "+";
    // Switches such as /add or /fullname:"John Smith" before the password.
    const std::string switches =
        "(?:" + blank + R"re(+/[^\t-\r\x{85}\p{Z}"]*(?:"[^"\r\n]*"[^\t-\r\x{85}\p{Z}"]*)*)*)re" + blank + "+";
    // The password operand: an argument that is no switch, no prompt and
    // no shell operator.
    const std::string net_password =
        "(?:" + open_quoted + R"re(|\*[^\t-\r\x{85}\p{Z}"]|[^\t-\r\x{85}\p{Z}"/*&|<>]))re" + arg_rest;
    // What follows the password of `net user`: the line's end, a switch,
    // a shell operator or a closing quote or parenthesis. Prose that
    // names the command ("run net user to list the accounts") goes on
    // with words.
    const std::string net_user_end = "(?:" + blank + R"re(*(?:$|[\n-\r\x{85}\x{2028}\x{2029}&|<>)"'])|)re" + blank +
                                     R"re(+[/-]|)re" + blank + R"re(+[0-9]?>))re";
    const std::string net_user_name = R"re((?:"[^"\r\n]*"|[^\t-\r\x{85}\p{Z}"/&|<>])re" + word + "*)";
    const std::string share = R"re((?:"[^"\r\n]*"|\\\\[^\t-\r\x{85}\p{Z}"]+))re";

    // A PowerShell value given in the command: quoted (with `" and ""
    // or '' inside) or bare, to white space but for the closing
    // parentheses and the one ";" that end it (a run of ";" is the
    // value's own); never a variable, a sub-expression, a splat or the
    // next parameter.
    const std::string ps_quoted = R"re("(?:[^"`\n]|`.|"")*"|'(?:[^'\n]|'')*')re";
    const std::string ps_value =
        ps_quoted + R"re(|[^\t-\r\x{85}\p{Z}"'$(@-](?:[^\t-\r\x{85}\p{Z}]*[^\t-\r\x{85}\p{Z});])?(?:;;+)?)re";
    const std::string secure_string = "(?i:ConvertTo-SecureString)";

    // The name held by a key or name attribute, when it names a secret, or
    // the key of a section ("Jwt:Key", "Stripe.Key").
    const std::string attribute_name = R"re(((?:[^"'<>]*[^A-Za-z0-9_"'<>])?)re" + name + R"re(|[^"'<>]*[.:](?i:key)))re";
    const std::string named = R"re(\b(?i:key|name))re" + ws + "*=" + ws + R"re(*["'])re" + attribute_name + R"re(["'])re";
    const std::string value_attribute = R"re(\b(?i:value))re" + ws + "*=" + ws + "*";
    const std::string quoted = R"re((?:"[^"]*"|'[^']*'))re";

    // XML elements: an optional namespace prefix, attributes, no
    // self-closing tag; their text, trimmed, or a CDATA section.
    const std::string ns = "(?:[A-Za-z_][A-Za-z0-9_.-]*:)?";
    const std::string attributes = "(?:" + ws + R"re((?:[^<>]*[^/<>])?)?>)re";
    const std::string element_text =
        R"re([^<\t-\r\x{85}\p{Z}](?:[^<]*[^<\t-\r\x{85}\p{Z}])?|<!\[CDATA\[(?s:.)*?\]\]>)re";
    // The <Value> child of a setup file's password (<Password><Value>…),
    // after sibling elements such as <PlainText>.
    const std::string value_child = "(?:" + ws + "*(?:<" + ns + "[A-Za-z][A-Za-z0-9_.-]*" + attributes + "[^<]*</[^<>]+>" +
                                    ws + "*)*<" + ns + "(?i:value)" + attributes + ")?";

    // What the required patterns of the added rules are made of: the names
    // without their boundary, and the separator after a name.
    const std::string named_separator = ws + "*[=:]";

    // Where an option begins: the start, white space, a quote or a bracket.
    const std::string option_start = R"re((?:^|[\t-\r\x{85}\p{Z}"'(]))re";
    const std::string password_word = "(?i:pass|pwd|secret|token|credential|api[-_]?key)";

    // The name-value pairs of a .netrc entry before its password.
    const std::string netrc_pairs = "(?:" + ws + "+(?:login|account|port)" + ws + "+" + word + "+)*";

    // Gates of the values that begin with a quote: a quoted value that is
    // not the stand-in.
    const std::string ps_quoted_not_stand_in =
        "(?:" + quoted_not_stand_in("\"", R"re([^"`\n]|`.|"")re", R"re([^"`\n*]|`.|"")re") + "|" +
        quoted_not_stand_in("'", R"re([^'\n]|'')re", R"re([^'\n*]|'')re") + ")";
    const std::string quoted_not_hidden =
        "(?:" + quoted_not_stand_in("\"", "[^\"]", "[^\"*]") + "|" + quoted_not_stand_in("'", "[^']", "[^'*]") + ")";
    const std::string piped_to_secure_string = blank + "*\\|" + blank + "*" + secure_string + "\\b";
    // The first character of a net password that is no quote or "*".
    const std::string net_password_first = R"re([^\t-\r\x{85}\p{Z}"'/*&|<>])re";
    // The user of a user option, to the ":" or "%" before the password.
    const std::string user_option =
        option_start + "(?:-[uU](?:=|" + blank + "+)?|--(?:proxy-)?user(?:=|" + blank + R"re(+))([^\t-\r\x{85}\p{Z}$%-]))re";
    const std::string yaml_block =
        "(?m)^[ \\t]*(?:-[ \\t]+)?[\"']?(" + name + R"re()["']?[ \t]*:[ \t]*[|>][-+1-9]*[ \t]*(?:#[^\n]*)?\r?\n)re";

    return {
        // PGP private keys, armoured, across line breaks.
        {R"re(-----BEGIN PGP PRIVATE KEY BLOCK-----(?s:.)*?-----END PGP PRIVATE KEY BLOCK-----)re",
         {"-----BEGIN PGP "}, ValueReading::Rewrite, {}, 0, 0, false, kKeyMarker},
        // The private lines of a PuTTY key file, after "Private-Lines: N".
        {with_value(R"re((?m)^Private-Lines:[ \t]*([0-9]{1,5})[ \t]*\r?\n)re", R"re([^"'*])re", ""), {"Private-Lines:"},
         ValueReading::FollowingLines},
        // YAML block values after a secret key (password: | and the lines
        // indented past the key). The gate looks past the first line's
        // indentation.
        {{yaml_block, yaml_block + "[ \\t]*" + not_stand_in(R"re([^ \t"'*])re")},
         {name + R"re(["']?[ \t]*:[ \t]*[|>])re"}, ValueReading::Groups, {}, 1, 0, true},
        // XML elements named as secrets: <password>…</password>,
        // <AdministratorPassword><Value>…</Value>.
        {with_value("<" + ns + "(" + name + ")" + attributes + value_child + ws + "*",
                    R"re((?:[^<\t-\r\x{85}\p{Z}"'*]|<!\[CDATA\[))re", "(" + element_text + ")" + ws + "*</"),
         {"<" + ns + name}, ValueReading::Groups, {2}, 1},
        // net user NAME PASSWORD [/add]
        {with_value(net + "(?i:user)" + blank + "+" + net_user_name + switches, net_password_first,
                    "(" + net_password + ")" + net_user_end),
         {"(?i:net1?(?:\\.exe)?)\"?" + blank + "+(?i:user)"}, ValueReading::Groups, {1}, 0, 0, false, "", false, -1, true},
        // net use [X:] \\host\share PASSWORD /user:NAME
        {with_value(net + "(?i:use)" + blank + "+(?:(?:[A-Za-z]:|\\*)" + blank + "+)?" + share + switches,
                    net_password_first, "(" + net_password + ")"),
         {"(?i:net1?(?:\\.exe)?)\"?" + blank + "+(?i:use)"}, ValueReading::Groups, {1}, 0, 0, false, "", false, -1, true},
        // The password options and arguments of well-known tools.
        {password_tool_pattern(), {password_tool_names()}, ValueReading::Tool},
        // SQL*Plus CONNECT user/password@db in scripts.
        {with_value(R"re((?im)(?:^|[;\t-\r\x{85}\p{Z}])conn(?:ect)?[ \t]+([A-Za-z0-9_$#."\\]+/))re", kNotBlank, ""),
         {"(?i:conn)"}, ValueReading::Logon, {}, 0, 1},
        // Options with a password word among their name's parts, in every
        // syntax: -name value, --name value, --name=value, /name:value,
        // /name value, -name:value.
        {with_value(option_start + "((?:--?|/)([A-Za-z0-9_-]*" + password_word + "[A-Za-z0-9_-]*))(=|:|" + blank + "+)",
                    kNotBlank, "(" + word + ")"),
         {password_word}, ValueReading::Option, {}, 2, 4, false, "", true, 1},
        // pass:SECRET (the env:, file: and fd: forms name no secret).
        {with_value(R"re((?:^|[\t-\r\x{85}\p{Z}=])(["']?pass:))re", kNotBlank, R"re([^\t-\r\x{85}\p{Z}])re"),
         {"pass:"}, ValueReading::UserInfo, {}, 1},
        // user%secret and user:secret given to a user option; the gate
        // reads to the first ":" or "%".
        {{user_option, user_option + "[^:%]*[:%]" + not_stand_in(R"re([^"'*])re")},
         {"-[uU]|--user|--proxy-user"}, ValueReading::UserInfo, {}, 1},
        // URL user-info in any scheme, the user name empty or holding "@";
        // the password read as a command line reads it, with quoted parts
        // (no "/" in them either).
        {with_value(R"re((?i)\b[a-z][a-z0-9+.-]*://[^/\t-\r\x{85}\p{Z}:]*:)re", R"re([^\t-\r\x{85}\p{Z}/"'*])re",
                    R"re(((?:[^\t-\r\x{85}\p{Z}/"]|"[^"\r\n/]*"|")+)@)re"),
         {"://", "@"}, ValueReading::Groups, {1}, 0, 0, false, "", false, -1, true},
        // .netrc and _netrc: machine HOST [login USER] password SECRET, the
        // entry beginning its line (or default), or anywhere with its login
        // ("machine account password for" in prose is no entry).
        {with_value("(?m)(?:^[ \\t]*(?:machine" + ws + "+" + word + "+|default)" + netrc_pairs + "|(?:^|" + ws +
                        ")machine" + ws + "+" + word + "+" + netrc_pairs + ws + "+login" + ws + "+" + word + "+" +
                        netrc_pairs + ")" + ws + "+password" + ws + "+",
                    kNotBlank, "(" + word + ")"),
         {"password", "machine|default"}, ValueReading::Argument, {}, 0, 1},
        // .pgpass: host:port:database:user:password, a whole line of five
        // fields whose second is a port number or "*", whose host, database
        // and user hold no blank and whose host is no number (a time of day,
        // in prose or starting a log line, is none).
        {with_value(
             R"re((?m)^(?:[^:\\\s]|\\.)*(?:[^0-9:\\\s]|\\.)(?:[^:\\\s]|\\.)*:(?:[0-9]+|\*):(?:[^:\\\s]|\\.)*:(?:[^:\\\s]|\\.)*:)re",
             R"re([^:\r\n"'*])re", R"re(((?:[^:\\\r\n]|\\.)+\\?)\r?$)re"),
         {":"}, ValueReading::Groups, {1}},
        // ConvertTo-SecureString [-AsPlainText] [-Force] [-String] VALUE
        {with_value(secure_string + "(?:" + blank + "+-[A-Za-z]+)*(?:" + blank + "+|:)",
                    R"re([^\t-\r\x{85}\p{Z}"'$(@*-])re", "(" + ps_value + ")"),
         {secure_string}, ValueReading::Groups, {1}},
        // "VALUE" | ConvertTo-SecureString
        {{"(" + ps_quoted + ")" + piped_to_secure_string, ps_quoted_not_stand_in + piped_to_secure_string},
         {secure_string}, ValueReading::Groups, {1}},
        // <add key="SmtpPassword" value="VALUE" />, either order.
        {with_value(named + "[^<>]*?" + value_attribute, "", "(" + quoted + ")"), {"(?i:value)" + ws + "*="},
         ValueReading::Groups, {2}, 1},
        {{value_attribute + "(" + quoted + ")[^<>]*?" + named, value_attribute + quoted_not_hidden + "[^<>]*?" + named},
         {"(?i:value)" + ws + "*="}, ValueReading::Groups, {1}, 2},
        // <setting name="ApiKey" ...><value>VALUE</value>
        {with_value("<(?i:setting)\\b[^<>]*" + named + "[^<>]*>" + ws + "*<(?i:value)>", R"re([^<"'*])re",
                    "([^<]+)</(?i:value)>"),
         {"<(?i:setting)"}, ValueReading::Groups, {2}, 1},
        // NAME=VALUE and NAME: VALUE for every secret name (Pwd=…;
        // DB_PASS=…, "AUTHTOKEN": "…", SECRET_KEY = '…'), the value read by
        // the syntax it stands in; the names of the first of the twelve
        // rules are left to it.
        {with_value("\\b(" + name + ")[\"']?" + blank + "*[=:]" + blank + "*", kNotBlank, "(" + word + ")"),
         {name + named_separator},
         ValueReading::Assigned, {}, 1, 2, false, "", false, 0},
    };
}

RE2::Options rule_options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

// The combined scan holds every rule at once; its automaton gets room
// enough that ordinary texts never exhaust it (when one does, every rule
// is run).
RE2::Options set_options() {
    RE2::Options options = rule_options();
    options.set_max_mem(64 << 20);
    return options;
}

[[noreturn]] void static_regex_failed(const std::string& detail) {
    abort_with_message("internal error: static redaction regex: " + detail);
}

std::shared_ptr<const RE2> compile(const std::string& pattern) {
    auto regex = std::make_shared<const RE2>(pattern, rule_options());
    if (!regex->ok()) static_regex_failed(regex->error());
    return regex;
}

// A hidden value: ***, inside the quotes it began with when it keeps
// them.
void append_hidden(std::string& out, std::string_view value, bool keep_quotes) {
    if (keep_quotes && !value.empty() && (value.front() == '"' || value.front() == '\'')) {
        out += value.front();
        out += "***";
        out += value.front();
        return;
    }
    out += "***";
}

bool blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The lines from `pos` on that are blank or indented past `column`: the
// end of the last indented one (before its line break), and its first
// line's indentation. No end when no line is indented past the column.
std::optional<std::size_t> indented_block_end(std::string_view text, std::size_t pos, std::size_t column,
                                              std::string_view& indentation) {
    std::optional<std::size_t> end;
    while (pos < text.size()) {
        const std::size_t line_end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = text.substr(pos, line_end - pos);
        if (!blank_line(line)) {
            const std::size_t indent = std::min(line.find_first_not_of(" \t"), line.size());
            if (indent <= column) break;
            if (!end) indentation = line.substr(0, indent);
            end = pos + (line.back() == '\r' ? line.size() - 1 : line.size());
        }
        pos = line_end + 1;
    }
    return end;
}

struct Applied {
    bool replaced = false;  // a match was replaced, perhaps by the same characters
    bool changed = false;   // the text is not what it was
};

std::size_t offset(const std::string& text, const re2::StringPiece& piece) {
    return static_cast<std::size_t>(piece.data() - text.data());
}

// Whether the word before `pos` is the method of an HTTP request line
// ("GET /secret HTTP/1.1" in a web server's log): what follows it is a
// path, no switch.
bool follows_http_method(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    std::size_t begin = end;
    while (begin > 0 && text[begin - 1] >= 'A' && text[begin - 1] <= 'Z') --begin;
    if (begin == end || end == pos) return false;
    static constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
    return std::find(std::begin(kMethods), std::end(kMethods), text.substr(begin, end - begin)) != std::end(kMethods);
}

// What to hide in one match of a rule, read by the rule's way of reading
// values: appends the ranges and returns where the match's text ends
// (where the next search starts when nothing is hidden).
std::size_t find_hidden(const std::string& text, const RedactionRule& rule, const std::vector<re2::StringPiece>& m,
                        std::vector<HiddenRange>& hidden) {
    const std::size_t match_end = offset(text, m[0]) + m[0].size();
    const bool keep = !rule.hides_quotes;
    auto group = [&](int g) -> const re2::StringPiece& { return m[static_cast<std::size_t>(g)]; };
    auto add = [&](std::size_t begin, std::size_t end) {
        if (end > begin && !is_stand_in(text, begin)) hidden.push_back({begin, end, keep});
    };
    switch (rule.reading) {
        case ValueReading::Rewrite: return match_end;
        case ValueReading::Groups:
            for (int g : rule.hidden_groups) {
                if (group(g).data() == nullptr) continue;
                const std::size_t group_end = offset(text, group(g)) + group(g).size();
                const std::size_t match_start = offset(text, m[0]);
                if (rule.leaves_partly_hidden &&
                    text.substr(match_start, group_end - match_start).find("***") != std::string::npos)
                    continue;
                add(offset(text, group(g)), offset(text, group(g)) + group(g).size());
            }
            return match_end;
        case ValueReading::Assigned: {
            const std::size_t name = offset(text, group(rule.name_group));
            const std::size_t name_end = name + group(rule.name_group).size();
            const std::size_t value = offset(text, group(rule.value_group));
            const char key_quote = text[name_end] == '"' || text[name_end] == '\'' ? text[name_end] : '\0';
            const std::size_t separator = text.find_first_of("=:", name_end);
            // A YAML block's header (password: |) is hidden with its block.
            if (!rule.hides_quotes && text[separator] == ':' && (text[value] == '|' || text[value] == '>'))
                return match_end;
            const std::size_t end = assigned_value_end(text, name, key_quote, text[separator], value);
            add(value, end);
            // The search goes on after the value as read, even where the
            // pattern took more (a quote left open, up to one on a later
            // line).
            return end;
        }
        case ValueReading::Option: {
            const std::size_t value = offset(text, group(rule.value_group));
            const char before = text[value - 1];
            const bool separate = before != '=' && before != ':';
            // When nothing is hidden, the search goes on at the value: it
            // may be the next option.
            const std::size_t resume = separate ? value - 1 : value;
            const std::size_t end = argument_end(text, value);
            if (rule.needs_password_part) {
                // A flag (--password-stdin) takes no value; nor does the
                // path of an HTTP request ("POST /token HTTP/1.1"); a shell
                // operator is none.
                const std::string name = group(rule.name_group).as_string();
                if (!has_password_part(name) || names_a_password_flag(name)) return resume;
                if (is_shell_operator(std::string_view(text).substr(value, end - value))) return resume;
                if (group(1).data()[0] == '/' && follows_http_method(text, offset(text, group(1)))) return resume;
            }
            const char switch_char = rule.needs_password_part ? group(1).data()[0] : '-';
            if (separate && (text[value] == '-' || text[value] == switch_char)) return resume;
            if (names_no_secret(std::string_view(text).substr(value, end - value))) return resume;
            add(value, end);
            return hidden.empty() ? resume : std::max(match_end, end);
        }
        case ValueReading::Argument: {
            const std::size_t value = offset(text, group(rule.value_group));
            const std::size_t end = argument_end(text, value);
            add(value, end);
            return std::max(match_end, end);
        }
        case ValueReading::UserInfo: {
            // The argument from the user name on; what follows the first
            // ":" (or "%") is the password, a closing quote of the
            // argument kept.
            const std::size_t word = offset(text, group(rule.name_group));
            const std::size_t end = argument_end(text, word);
            const std::size_t user = text[word] == '"' || text[word] == '\'' ? word + 1 : word;
            const char* separators = rule.hides_quotes ? ":" : ":%";
            const std::size_t at = text.find_first_of(separators, user);
            if (at == std::string::npos || at <= user || at + 1 >= end) return std::max(match_end, end);
            std::size_t secret_end = end;
            if (user > word && text[end - 1] == text[word] && end - 1 > at + 1) --secret_end;
            add(at + 1, secret_end);
            return std::max(match_end, end);
        }
        case ValueReading::Tool: {
            const std::size_t name = offset(text, group(1));
            const std::size_t name_end =
                group(2).data() != nullptr ? offset(text, group(2)) + group(2).size() : name + group(1).size();
            return std::max(name_end, find_tool_passwords(text, name, name_end, hidden));
        }
        case ValueReading::Logon: {
            const std::size_t word = offset(text, group(rule.value_group));
            const std::size_t end = argument_end(text, word);
            find_logon_password(text, word, end, hidden);
            return std::max(match_end, end);
        }
        case ValueReading::FollowingLines: {
            std::size_t lines = std::stoul(group(1).as_string());
            std::size_t end = match_end;
            std::size_t pos = match_end;
            while (lines > 0 && pos < text.size()) {
                end = line_end(text, pos);
                const std::size_t next = text.find('\n', pos);
                pos = next == std::string::npos ? text.size() : next + 1;
                --lines;
            }
            add(match_end, end);
            return std::max(match_end, end);
        }
    }
    return match_end;
}

// Replaces every non-overlapping match of the rule, left to right, except
// the matches whose name the rule keeps and those it leaves to another.
Applied apply_rule(std::string& text, const RedactionRule& rule) {
    Applied applied;
    int groups = 1 + RE2::MaxSubmatch(rule.replacement);
    for (int g : rule.hidden_groups) groups = std::max(groups, g + 1);
    groups = std::max({groups, rule.name_group + 1, rule.value_group + 1, 3});
    groups = std::min(groups, 1 + rule.regex->NumberOfCapturingGroups());
    std::vector<re2::StringPiece> match(static_cast<std::size_t>(std::max(groups, 3)));
    const re2::StringPiece input(text);
    std::string out;
    std::vector<HiddenRange> hidden;
    std::size_t pos = 0;     // where the next search starts
    std::size_t copied = 0;  // what of the text `out` already stands for
    while (pos <= text.size() && rule.regex->Match(input, pos, text.size(), RE2::UNANCHORED, match.data(), groups)) {
        const std::size_t start = offset(text, match[0]);
        std::size_t end = start + match[0].size();
        const re2::StringPiece name = match[static_cast<std::size_t>(rule.name_group)];
        if (end == start || (rule.keep && RE2::FullMatch(name, *rule.keep))) {
            // No pattern matches the empty text; step over one byte if one did.
            pos = end > start ? end : end + 1;
            continue;
        }
        // A value that another rule hides in its own way is left to it:
        // where that rule matches within the line (it reads no value past
        // the line's end; a quote closed only on a later line, which this
        // very rule may hide, does not count).
        if (rule.defer) {
            const std::size_t at = rule.reading == ValueReading::Assigned ? offset(text, name) : start;
            const std::size_t newline = text.find('\n', at);
            const std::size_t line_stop = newline == std::string::npos ? text.size() : newline;
            if (rule.defer->Match(input, at, line_stop, RE2::ANCHOR_START, nullptr, 0)) {
                pos = rule.reading == ValueReading::Assigned ? offset(text, name) + name.size() : end;
                continue;
            }
        }
        // A block key hides the lines indented past it; without such lines
        // there is nothing to hide.
        std::string_view indentation;
        std::optional<std::size_t> block_end;
        if (rule.hides_indented_block) {
            const std::size_t newline = text.rfind('\n', start);
            const std::size_t line_start = newline == std::string::npos ? 0 : newline + 1;
            const auto column = offset(text, name) - line_start;
            block_end = indented_block_end(text, end, column, indentation);
            if (!block_end || is_stand_in(text, end + indentation.size())) {
                pos = end;
                continue;
            }
        }
        hidden.clear();
        if (!block_end && rule.reading != ValueReading::Rewrite) {
            end = find_hidden(text, rule, match, hidden);
            if (hidden.empty()) {
                pos = std::max(end, start + 1);
                continue;
            }
        }
        out.append(text, copied, start - copied);
        const std::size_t rendered = out.size();
        if (block_end) {
            out.append(text, start, end - start);
            out.append(indentation);
            out += "***";
            end = *block_end;
        } else if (rule.reading != ValueReading::Rewrite) {
            std::size_t from = start;
            for (const HiddenRange& h : hidden) {
                if (h.begin < from) continue;  // overlaps one already hidden
                out.append(text, from, h.begin - from);
                append_hidden(out, std::string_view(text).substr(h.begin, h.end - h.begin), h.keep_quotes);
                from = h.end;
            }
            end = std::max(end, from);
            out.append(text, from, end - from);
        } else {
            rule.regex->Rewrite(&out, rule.replacement, match.data(), groups);
        }
        applied.replaced = true;
        if (out.compare(rendered, std::string::npos, text, start, end - start) != 0) applied.changed = true;
        copied = end;
        pos = end;
    }
    if (applied.changed) {
        out.append(text, copied, std::string::npos);
        text = std::move(out);
    }
    return applied;
}

}  // namespace

namespace {

std::shared_ptr<const RE2::Set> compile_set(const std::vector<std::string>& patterns) {
    auto set = std::make_shared<RE2::Set>(set_options(), RE2::UNANCHORED);
    for (const std::string& pattern : patterns) {
        std::string error;
        if (set->Add(pattern, &error) < 0) static_regex_failed(error);
    }
    if (!set->Compile()) static_regex_failed("compiling a combined scan");
    return set;
}

}  // namespace

Redactor::Redactor(std::vector<RedactionRule> added_rules, std::vector<RedactionRule> rules, bool enabled)
    : added_rules_(std::move(added_rules)), rules_(std::move(rules)), enabled_(enabled) {
    std::vector<std::string> patterns;
    std::vector<std::string> gates;
    for (std::size_t i = 0; i < rule_count(); ++i) {
        patterns.push_back(rule(i).regex->pattern());
        gates.push_back(rule(i).gate.empty() ? rule(i).regex->pattern() : rule(i).gate);
    }
    required_count_.assign(rule_count(), 0);
    for (std::size_t i = 0; i < rule_count(); ++i)
        for (const std::string& pattern : rule(i).required) {
            patterns.push_back(pattern);
            required_owner_.push_back(i);
            ++required_count_[i];
        }
    rule_set_ = compile_set(patterns);
    gate_set_ = compile_set(gates);
}

std::string Redactor::redact(std::string_view text) const {
    std::string out(text);
    redact_in_place(out);
    return out;
}

namespace {

// Repairs invalid UTF-8 (a replacement of its own).
bool repair_utf8(std::string& text) {
    if (is_valid_utf8(text)) return false;
    text = to_valid_utf8(text);
    return true;
}

}  // namespace

bool Redactor::redact_in_place_by_every_rule(std::string& text) const { return redact_until_stable(text, false); }

bool Redactor::redact_in_place(std::string& text) const { return redact_until_stable(text, true); }

bool Redactor::redact_until_stable(std::string& text, bool by_scan) const {
    if (!enabled_) return false;
    bool replaced = repair_utf8(text);
    // A pass that changed nothing leaves the text as the next would; the
    // gates say so before the pass is made.
    for (std::size_t pass = 0; pass < kMaxPasses; ++pass) {
        if (by_scan && pass > 0 && !may_hide_more(text)) break;
        if (!(by_scan ? pass_by_scan(text, replaced) : pass_by_every_rule(text, replaced))) break;
    }
    return replaced;
}

bool Redactor::may_hide_more(const std::string& text) const {
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    // Without a list of matches, the scan stops at the first one.
    return gate_set_->Match(text, nullptr, &info) || info.kind != RE2::Set::kNoError;
}

bool Redactor::pass_by_every_rule(std::string& text, bool& replaced) const {
    bool changed = false;
    for (std::size_t i = 0; i < rule_count(); ++i) {
        const Applied applied = apply_rule(text, rule(i));
        replaced = applied.replaced || replaced;
        changed = applied.changed || changed;
    }
    return changed;
}

bool Redactor::pass_by_scan(std::string& text, bool& replaced) const {
    const std::size_t count = rule_count();

    // From the last scan of the text, for each rule from `from` on: whether
    // it matches, and whether one of its required patterns is missing. A
    // scan that ran out of room says every rule matches.
    std::vector<int> found;
    std::vector<char> matching(count, 0);
    std::vector<char> lacking(count, 0);
    std::vector<std::size_t> occurring(count, 0);
    auto scan = [&](std::size_t from) {
        RE2::Set::ErrorInfo info{RE2::Set::kNoError};
        const bool scanned = rule_set_->Match(text, &found, &info) || info.kind == RE2::Set::kNoError;
        std::fill(occurring.begin(), occurring.end(), 0);
        if (scanned)
            for (int id : found)
                if (static_cast<std::size_t>(id) >= count) ++occurring[required_owner_[static_cast<std::size_t>(id) - count]];
        for (std::size_t i = from; i < count; ++i) {
            matching[i] = !scanned;
            lacking[i] = scanned && occurring[i] < required_count_[i];
        }
        if (scanned)
            for (int id : found)
                if (static_cast<std::size_t>(id) >= from && static_cast<std::size_t>(id) < count)
                    matching[static_cast<std::size_t>(id)] = 1;
    };

    // A rule that matches nowhere replaces nothing. After a rule changed the
    // text, a later rule may match where none did before: the text is
    // scanned again unless each later rule that did not match lacks a
    // required pattern, and the change only hid values (it cannot add one).
    scan(0);
    bool changed = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!matching[i]) continue;
        const Applied applied = apply_rule(text, rule(i));
        replaced = applied.replaced || replaced;
        if (!applied.changed) continue;
        changed = true;
        const bool only_hid = rule(i).hides_by_stars;
        for (std::size_t j = i + 1; j < count; ++j)
            if (!matching[j] && !(only_hid && lacking[j])) {
                scan(i + 1);
                break;
            }
    }
    return changed;
}

Redactor builtin_redaction_rules(bool enabled) {
    std::vector<RedactionRule> rules;
    rules.reserve(kRules.size());
    for (std::size_t i = 0; i < kRules.size(); ++i) {
        RedactionRule rule;
        const RuleText& text = kRules[i];
        const std::string pattern = std::string(text.pattern) + (text.value ? text.value : "");
        rule.regex = compile(pattern);
        if (text.value) rule.gate = text.pattern + not_stand_in(text.value_first);
        rule.replacement = text.replacement;
        rule.reading = text.reading;
        rule.value_group = text.value_group;
        rule.name_group = text.name_group;
        if (rule.reading == ValueReading::Groups) rule.hidden_groups = {rule.value_group};
        rule.hides_quotes = true;
        rule.required = required_of_rule(i);
        // Rules 1 to 9 keep the text around their matches and write ***
        // (and the "@" or "_" that stood there); 10 to 12 write markers.
        rule.hides_by_stars = i < 9;
        rules.push_back(std::move(rule));
    }
    std::vector<RedactionRule> added_rules;
    const std::shared_ptr<const RE2> public_names = compile("(?i)" + std::string(kPublicNames));
    for (auto& r : added_rule_texts()) {
        RedactionRule rule;
        rule.regex = compile(r.pattern.text);
        rule.gate = std::move(r.pattern.gate);
        rule.replacement = r.replacement;
        rule.reading = r.reading;
        rule.hidden_groups = std::move(r.hidden_groups);
        rule.hides_indented_block = r.hides_indented_block;
        rule.name_group = r.name_group;
        rule.value_group = r.value_group;
        rule.needs_password_part = r.needs_password_part;
        rule.leaves_partly_hidden = r.leaves_partly_hidden;
        rule.required = std::move(r.required);
        if (r.defer_to >= 0) rule.defer = rules[static_cast<std::size_t>(r.defer_to)].regex;
        // The key marker and the block's one line of *** (with indentation
        // copied from another line) are more than values hidden in place.
        rule.hides_by_stars = !r.hides_indented_block && r.reading != ValueReading::Rewrite;
        if (r.name_group && r.reading != ValueReading::Option && r.reading != ValueReading::UserInfo)
            rule.keep = public_names;
        added_rules.push_back(std::move(rule));
    }
    return Redactor(std::move(added_rules), std::move(rules), enabled);
}

}  // namespace tw
