#include "security/redaction/credential_files.hpp"

#include <string>

#include "security/redaction/ordinary_lines.hpp"
#include "security/redaction/basic_rules.hpp"

namespace tw::redaction {

namespace {

// The number of lines group 1 gives, after the match.
std::size_t read_following_lines(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    std::size_t lines = std::stoul(std::string(m.view(1)));
    const std::size_t match_end = m.end(0);
    std::size_t end = match_end;
    std::size_t pos = match_end;
    while (lines > 0 && pos < text.size()) {
        end = line_end(text, pos);
        const std::size_t next = text.find('\n', pos);
        pos = next == std::string::npos ? text.size() : next + 1;
        --lines;
    }
    hide_value(m, match_end, end, hidden);
    return std::max(match_end, end);
}

// A .pgpass line's password, unless the whole line is an IPv6 address.
std::size_t read_pgpass_password(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    const std::size_t start = m.begin(0);
    if (!is_ipv6_address(std::string_view(text).substr(start, line_end(text, start) - start)))
        hide_value(m, m.begin(1), m.end(1), hidden);
    return m.end(0);
}

}  // namespace

std::vector<RuleRow> credential_file_rules() {
    using namespace patterns;
    // The name-value pairs of a .netrc entry before its password.
    const std::string netrc_pairs = "(?:" + ws + "+(?:login|account|port)" + ws + "+" + word + "+)*";
    const PatternAndGate putty =
        with_value(R"re((?m)^Private-Lines:[ \t]*([0-9]{1,5})[ \t]*\r?\n)re", R"re([^"'*])re", "");
    const PatternAndGate netrc =
        with_value("(?m)(?:^[ \\t]*(?:machine" + ws + "+" + word + "+|default)" + netrc_pairs + "|(?:^|" + ws +
                       ")machine" + ws + "+" + word + "+" + netrc_pairs + ws + "+login" + ws + "+" + word + "+" +
                       netrc_pairs + ")" + ws + "+password" + ws + "+",
                   not_blank, "(" + word + ")");
    const PatternAndGate pgpass = with_value(
        R"re((?m)^(?:[^:\\\s]|\\.)*(?:[^0-9:\\\s]|\\.)(?:[^:\\\s]|\\.)*:(?:[0-9]+|\*):(?:[^:\\\s]|\\.)*:(?:[^:\\\s]|\\.)*:)re",
        R"re([^:\r\n"'*])re", R"re(((?:[^:\\\r\n]|\\.)+\\?)\r?$)re");

    return {
        // PGP private keys, armoured, across line breaks.
        {.pattern = R"re(-----BEGIN PGP PRIVATE KEY BLOCK-----(?s:.)*?-----END PGP PRIVATE KEY BLOCK-----)re",
         .required = {"-----BEGIN PGP "},
         .replacement = kKeyMarker,
         .hides_by_stars = false},
        // The private lines of a PuTTY key file, after "Private-Lines: N".
        {.pattern = putty.pattern, .gate = putty.gate, .required = {"Private-Lines:"}, .reading = read_following_lines},
        // .netrc and _netrc: machine HOST [login USER] password SECRET, the
        // entry beginning its line (or default), or anywhere with its login
        // ("machine account password for" in prose is no entry).
        {.pattern = netrc.pattern,
         .gate = netrc.gate,
         .required = {"password", "machine|default"},
         .reading = read_argument,
         .value_group = 1},
        // .pgpass: host:port:database:user:password, a whole line of five
        // fields whose second is a port number or "*", whose host, database
        // and user hold no blank and whose host is no number (a time of day,
        // in prose or starting a log line, is none).
        {.pattern = pgpass.pattern, .gate = pgpass.gate, .required = {":"}, .reading = read_pgpass_password},
    };
}

}  // namespace tw::redaction
