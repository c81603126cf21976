#include "security/redaction/url_secrets.hpp"

#include <string>

#include "security/redaction/names.hpp"

namespace tw::redaction {

namespace {

// A query parameter's value: to the next "&", "#", white space, quote or
// angle bracket.
std::size_t read_parameter(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    const std::size_t value = m.end(0);
    std::size_t end = value;
    while (end < text.size() && std::string_view("&#\"'<> \t\r\n").find(text[end]) == std::string_view::npos) ++end;
    hide_value(m, value, end, hidden);
    return std::max(end, m.end(0));
}

bool secret_parameter(std::string_view text, std::size_t begin, std::size_t end) {
    return is_secret_parameter(text.substr(begin, end - begin));
}

// A user part that is a token: long, and of letters and digits both.
std::size_t read_token_user(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string_view user = m.view(1);
    bool letter = false, digit = false;
    for (char c : user) {
        letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        digit = digit || (c >= '0' && c <= '9');
    }
    if (letter && digit) hide_value(m, m.begin(1), m.end(1), hidden);
    return m.end(0);
}

}  // namespace

std::vector<RuleRow> url_secret_rules() {
    const std::string parameter =
        R"re([?&](?:amp;)?([A-Za-z0-9_.~-]*(?i:pass|pw|secret|token|credential|key|sig|code|sign|auth)[A-Za-z0-9_.~-]*)=)re";
    return {
        // A query parameter: after "?" or "&" (or "&amp;" in markup), named
        // with one of the words of secrets' names (the name test decides).
        {.pattern = parameter,
         .gate = parameter + not_stand_in(R"re([^&#"'<>\t-\r\x{85}\p{Z}*])re"),
         .required = {parameter},
         .reading = read_parameter,
         .name_group = 1,
         .secret_name = secret_parameter},
        // A token as a URL's whole user part.
        {.pattern = R"re((?i)\b[a-z][a-z0-9+.-]*://([A-Za-z0-9_~-]{20,})@)re",
         .required = {"://", "@"},
         .reading = read_token_user},
        // URL user-info in any scheme, the user name empty or holding "@";
        // the password read as a command line reads it, with quoted parts
        // (no "/" in them either).
        {.pattern = R"re((?i)\b[a-z][a-z0-9+.-]*://[^/\t-\r\x{85}\p{Z}:]*:((?:[^\t-\r\x{85}\p{Z}/"]|"[^"\r\n/]*"|")+)@)re",
         .gate = R"re((?i)\b[a-z][a-z0-9+.-]*://[^/\t-\r\x{85}\p{Z}:]*:)re" + not_stand_in(R"re([^\t-\r\x{85}\p{Z}/"'*])re"),
         .required = {"://", "@"},
         .reading = read_groups,
         .hidden_groups = {1},
         .leaves_partly_hidden = true},
    };
}

}  // namespace tw::redaction
