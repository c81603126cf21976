#include "security/redaction/windows_commands.hpp"

#include <string>

namespace tw::redaction {

std::vector<RuleRow> windows_command_rules() {
    using namespace patterns;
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
    // The first character of a net password that is no quote or "*".
    const std::string net_password_first = R"re([^\t-\r\x{85}\p{Z}"'/*&|<>])re";

    // A PowerShell value given in the command: quoted or bare, to white
    // space but for the closing parentheses and the one ";" that end it (a
    // run of ";" is the value's own); never a variable, a sub-expression,
    // a splat, the next parameter or the pipe, separator or parenthesis
    // that follows the last switch.
    const std::string ps_value_first = R"re([^\t-\r\x{85}\p{Z}"'$(@|&;<>)}-])re";
    const std::string ps_value =
        std::string(kPowerShellQuoted) + "|" + ps_value_first + R"re((?:[^\t-\r\x{85}\p{Z}]*[^\t-\r\x{85}\p{Z});])?(?:;;+)?)re";

    const PatternAndGate net_user =
        with_value(net + "(?i:user)" + blank + "+" + net_user_name + switches, net_password_first,
                   "(" + net_password + ")" + net_user_end);
    const PatternAndGate net_use =
        with_value(net + "(?i:use)" + blank + "+(?:(?:[A-Za-z]:|\\*)" + blank + "+)?" + share + switches,
                   net_password_first, "(" + net_password + ")");
    const PatternAndGate secure_string =
        with_value(std::string(kSecureString) + "(?:" + blank + "+-[A-Za-z]+)*(?:" + blank + "+|:)",
                   R"re([^\t-\r\x{85}\p{Z}"'$(@*|&;<>)}-])re", "(" + ps_value + ")");

    return {
        // net user NAME PASSWORD [/add]
        {.pattern = net_user.pattern,
         .gate = net_user.gate,
         .required = {"(?i:net1?(?:\\.exe)?)\"?" + blank + "+(?i:user)"},
         .reading = read_groups,
         .hidden_groups = {1},
         .leaves_partly_hidden = true},
        // net use [X:] \\host\share PASSWORD /user:NAME
        {.pattern = net_use.pattern,
         .gate = net_use.gate,
         .required = {"(?i:net1?(?:\\.exe)?)\"?" + blank + "+(?i:use)"},
         .reading = read_groups,
         .hidden_groups = {1},
         .leaves_partly_hidden = true},
        // ConvertTo-SecureString [-AsPlainText] [-Force] [-String] VALUE
        {.pattern = secure_string.pattern,
         .gate = secure_string.gate,
         .required = {kSecureString},
         .reading = read_groups,
         .hidden_groups = {1}},
    };
}

}  // namespace tw::redaction
