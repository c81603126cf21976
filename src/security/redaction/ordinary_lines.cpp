/*
 * Decides, each from a name, a value or a span of text, whether a line that looks like a name and
 * its password is an ordinary line instead. The checks share no state and need no call order; each
 * is a pure test over string views. Most of them first demand an exact name (PWD, passwd,
 * NOPASSWD) and then inspect the value's shape. The IPv6 test splits off a zone or prefix, then
 * counts hex groups, with an IPv4 tail counting as two.
 */
#include "security/redaction/ordinary_lines.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

namespace tw::redaction {

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the text is a dotted IPv4 address (the last 32 bits of an IPv6
// address may be written so).
bool is_ipv4(std::string_view s) {
    int groups = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t k = i;
        int value = 0;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9' && k - i < 3) value = value * 10 + (s[k++] - '0');
        if (k == i || value > 255) return false;
        ++groups;
        if (k == s.size()) return groups == 4;
        if (s[k] != '.' || groups == 4) return false;
        i = k + 1;
    }
}

}  // namespace

bool is_ipv6_address(std::string_view text) {
    std::string_view s = text;
    // A zone or a prefix length after the address.
    const std::size_t suffix = s.find_first_of("%/");
    if (suffix != std::string_view::npos) {
        const std::string_view rest = s.substr(suffix + 1);
        if (rest.empty()) return false;
        for (char c : rest)
            if (s[suffix] == '/' ? !(c >= '0' && c <= '9') : !(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
                return false;
        s = s.substr(0, suffix);
    }
    if (s.size() < 2) return false;
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    // A leading "::" stands for one or more zero groups, so "::" alone is an address.
    if (s.substr(0, 2) == "::") {
        compressed = true;
        i = 2;
        if (i == s.size()) return true;
    } else if (s[0] == ':') {
        return false;
    }
    while (i < s.size()) {
        std::size_t k = i;
        while (k < s.size() && hex_digit(s[k]) && k - i < 4) ++k;
        if (k < s.size() && s[k] == '.') {
            // The last 32 bits as an IPv4 address.
            if (!is_ipv4(s.substr(i))) return false;
            groups += 2;
            i = s.size();
            break;
        }
        if (k == i) return false;
        ++groups;
        if (k == s.size()) {
            i = k;
            break;
        }
        if (s[k] != ':') return false;
        // A second "::" is rejected, since only one run of zeros may be compressed; a single
        // trailing ':' also fails.
        if (k + 1 < s.size() && s[k + 1] == ':') {
            if (compressed) return false;
            compressed = true;
            i = k + 2;
            if (i == s.size()) break;
        } else {
            i = k + 1;
            if (i == s.size()) return false;
        }
    }
    // "fe80::1" counts two groups and is compressed, so 2 <= 7 holds; without "::" all eight
    // groups are needed.
    return compressed ? groups <= 7 : groups == 8;
}

bool is_sudoers_tag(std::string_view text, std::size_t begin, std::size_t end) {
    const std::string_view name = text.substr(begin, end - begin);
    if (name != "NOPASSWD" && name != "PASSWD") return false;
    if (end >= text.size() || text[end] != ':') return false;
    std::size_t k = begin;
    while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
    return k > 0 && (text[k - 1] == '=' || text[k - 1] == ')' || text[k - 1] == ':' || text[k - 1] == ',');
}

bool is_working_folder(std::string_view name, std::string_view value) {
    if (name.size() != 3 || (name != "PWD" && name != "pwd" && name != "Pwd")) return false;
    // Matching quotes are stripped first, so "'/srv/app'" counts as a folder and "PWD=hunter2"
    // does not.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.empty()) return false;
    if (value[0] == '/' || value[0] == '~') return true;
    if (value.substr(0, 2) == "\\\\") return true;
    return value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':' &&
           (value[2] == '\\' || value[2] == '/');
}

bool is_name_service_sources(std::string_view name, std::string_view value) {
    if (name != "passwd") return false;
    static constexpr std::string_view kSources[] = {"files", "systemd", "sss", "ldap", "nis", "nisplus", "compat",
                                                    "db", "winbind", "cache", "extrausers", "altfiles", "mymachines"};
    bool any = false;
    std::size_t pos = 0;
    while (pos < value.size()) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
        std::size_t end = pos;
        while (end < value.size() && value[end] != ' ' && value[end] != '\t') ++end;
        if (end == pos) break;
        const std::string_view word = value.substr(pos, end - pos);
        // An action: [NOTFOUND=return], [!UNAVAIL=continue].
        const bool action = word.front() == '[' && word.back() == ']';
        if (!action && std::find(std::begin(kSources), std::end(kSources), word) == std::end(kSources)) return false;
        any = true;
        pos = end;
    }
    // A value with no words, empty or only blanks, is not a source list.
    return any;
}

bool is_password_program(std::string_view word) {
    static constexpr std::string_view kPrograms[] = {
        "passwd",  "smbpasswd", "kpasswd",     "yppasswd", "gpasswd", "htpasswd",  "lppasswd",  "vncpasswd",
        "mkpasswd", "chpasswd", "ldappasswd",  "pspasswd", "pspasswd64", "slappasswd", "chgpasswd", "mosquitto_passwd",
        "grub-mkpasswd-pbkdf2", "pwck",        "grpck"};
    return std::find(std::begin(kPrograms), std::end(kPrograms), word) != std::end(kPrograms);
}

bool is_prose(std::string_view name, std::string_view value) {
    // The name must be one capital followed by lower-case letters only: "Password" passes,
    // "PASSWORD" and "password" do not.
    if (name.size() < 2 || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
    for (char c : name.substr(1))
        if (!(c >= 'a' && c <= 'z')) return false;
    // One closing mark is dropped, so "expired." passes, while "hunter2" fails on its digit.
    if (!value.empty() && (value.back() == '.' || value.back() == '!' || value.back() == '?')) value.remove_suffix(1);
    if (value.empty()) return false;
    for (char c : value)
        if (!(c >= 'a' && c <= 'z')) return false;
    return true;
}

}  // namespace tw::redaction
