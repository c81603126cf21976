/*
 * Builds the one-line description of the operating system. The Windows text comes from the build
 * number and the registry's major version. The POSIX text reads os-release under a root (etc
 * first, then usr/lib) and parses its KEY=value lines into a map. It takes NAME and the leading
 * number of VERSION_ID from that map and appends the kernel release. Each step falls back to a
 * default instead of failing, so a missing or malformed file still gives "Linux 0 ({release})".
 */
#include "platform/os_description.hpp"

#include <fstream>
#include <limits>

#include "util/text.hpp"

namespace tw::platform {

namespace {

// Builds from this number on are Windows 11, whatever major version the
// registry reports.
constexpr std::uint32_t kFirstWindows11Build = 22000;

// os-release files are a few hundred bytes; anything far larger is not one.
constexpr std::streamsize kMaxOsReleaseBytes = 64 * 1024;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads at most 64 KiB in one call and shrinks the buffer to what arrived, so a short file
    // gives exactly its bytes and a larger one is silently cut.
    std::string text(static_cast<std::size_t>(kMaxOsReleaseBytes), '\0');
    in.read(text.data(), kMaxOsReleaseBytes);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The value after '=': bare up to the end, '...' literally, or "..." with
// \" \\ \$ \` escapes. Nullopt for an unterminated quote or text after
// the closing quote.
std::optional<std::string> unquote_value(std::string_view v) {
    // A value that does not open with a quote is taken verbatim, empty included: ID=ubuntu gives
    // "ubuntu".
    if (v.empty() || (v.front() != '"' && v.front() != '\'')) return std::string(v);
    const char quote = v.front();
    std::string out;
    std::size_t i = 1;
    for (; i < v.size() && v[i] != quote; ++i) {
        // Only inside double quotes does a backslash before one of the four characters give that
        // character; any other backslash stays, so "a\nb" keeps both the backslash and the n.
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) {
            char next = v[i + 1];
            if (next == '"' || next == '\\' || next == '$' || next == '`') {
                out += next;
                ++i;
                continue;
            }
        }
        out += v[i];
    }
    // The loop ran off the end without meeting the closing quote.
    if (i >= v.size()) return std::nullopt;
    // Only blanks may follow the closing quote, so "x" y is refused.
    if (!trim_ascii(v.substr(i + 1)).empty()) return std::nullopt;
    return out;
}

// The leading decimal digits of a version text ("22.04" gives 22), or 0.
std::uint32_t leading_major(std::string_view version) {
    std::size_t n = 0;
    while (n < version.size() && version[n] >= '0' && version[n] <= '9') ++n;
    auto value =
        parse_unsigned_decimal(version.substr(0, n), std::numeric_limits<std::uint32_t>::max());
    return value ? static_cast<std::uint32_t>(*value) : 0;
}

}  // namespace

std::string format_os_description(std::string_view system, std::uint32_t major,
                                  std::string_view build) {
    std::string out(system);
    out += ' ';
    out += std::to_string(major);
    out += " (";
    out += build;
    out += ')';
    return out;
}

std::string windows_os_description(std::string_view build,
                                   std::optional<std::uint32_t> registry_major) {
    auto number = parse_unsigned_decimal(build, std::numeric_limits<std::uint32_t>::max());
    // Build "22631" gives 11 even when the registry says 10; a non-numeric build falls back to the
    // registry's major, or 0.
    std::uint32_t major =
        number && *number >= kFirstWindows11Build ? 11 : registry_major.value_or(0);
    return format_os_description("Windows", major, build);
}

std::map<std::string, std::string> parse_os_release(std::string_view text) {
    std::map<std::string, std::string> values;
    for (const std::string& raw : split(text, '\n')) {
        std::string_view line = trim_ascii(raw);
        if (line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        // A line opening with '=' has an empty key and is skipped.
        if (eq == 0 || eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        bool valid_key = true;
        for (char c : key) valid_key = valid_key && is_key_char(c);
        if (!valid_key) continue;
        // A later assignment of the same key overwrites an earlier one, and a badly quoted line is
        // dropped without erasing an earlier value.
        if (auto value = unquote_value(line.substr(eq + 1)))
            values[std::string(key)] = std::move(*value);
    }
    return values;
}

std::string posix_os_description(const std::filesystem::path& root,
                                 std::string_view kernel_release) {
    std::optional<std::string> text = read_small_file(root / "etc/os-release");
    if (!text) text = read_small_file(root / "usr/lib/os-release");
    std::map<std::string, std::string> values =
        text ? parse_os_release(*text) : std::map<std::string, std::string>{};
    auto name = values.find("NAME");
    auto version = values.find("VERSION_ID");
    // An empty NAME counts as missing.
    std::string system = name != values.end() && !name->second.empty() ? name->second : "Linux";
    std::uint32_t major = version != values.end() ? leading_major(version->second) : 0;
    // The os-release bytes and the kernel release are unchecked, so the joined text is made valid
    // UTF-8.
    return to_valid_utf8(format_os_description(system, major, kernel_release));
}

}  // namespace tw::platform
