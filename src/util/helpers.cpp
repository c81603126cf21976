/*
 * Collects shared helpers: UTC date and time text, SHA-256 through OpenSSL's EVP interface with
 * one reusable hasher per thread, a case-insensitive wildcard matcher for '*' and '?', and the
 * handling of path patterns. expand_path_pattern builds on the others. split_path_pattern cuts a
 * pattern into a prefix, a root marker and names. normalize_path_components resolves "." and "..".
 * Then each component either extends every candidate path or is matched by wildcard_match against
 * the entries of each candidate directory.
 */
#include "util/helpers.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <iterator>
#include <unordered_set>

#include "util/error.hpp"
#include "util/text.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/per_thread.hpp"

namespace tw {

std::string utc_date_time(UtcTime t, char separator) {
    using namespace std::chrono;
    // Flooring to whole seconds first means a time before 1970 still falls in the right second;
    // flooring to days then splits the date from the time of day.
    auto secs = floor<seconds>(t);
    auto day = floor<days>(secs);
    year_month_day ymd(day);
    hh_mm_ss hms(secs - day);
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), separator, hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count());
}

std::string utc_time_of_day(UtcTime t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    hh_mm_ss hms(secs - floor<days>(secs));
    return fmt::format("{:02}:{:02}:{:02}", hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::int64_t subsecond_nanos(UtcTime t) {
    return (t - std::chrono::floor<std::chrono::seconds>(t)).count();
}

std::string storage_timestamp(UtcTime t) {
    // Microseconds are truncated, not rounded: 999,999,900 nanoseconds past the second print as
    // .999999Z.
    return fmt::format("{}.{:06}Z", utc_date_time(t), subsecond_nanos(t) / 1000);
}

namespace {

const EVP_MD* sha256_algorithm() {
    // The algorithm is fetched once per process; if the fetch fails, the null stays and every
    // later call throws.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!md) throw Error("SHA-256 is not available");
    return md;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw Error("computing SHA-256");
    try {
        restart();
    } catch (...) {
        EVP_MD_CTX_free(ctx_);
        throw;
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::restart() {
    if (EVP_DigestInit_ex2(ctx_, sha256_algorithm(), nullptr) != 1) throw Error("computing SHA-256");
}

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1) return;
    // Restarting after a failed update means the next use starts a fresh digest rather than one
    // holding partial input.
    restart();
    throw Error("computing SHA-256");
}

Sha256Hex Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool done = EVP_DigestFinal_ex(ctx_, digest, &len) == 1 && len == 32;
    // The context is restarted whether or not finishing worked, so the same object can hash the
    // next input, which sha256_hex_digits relies on.
    restart();
    if (!done) throw Error("computing SHA-256");
    static constexpr char kHex[] = "0123456789abcdef";
    Sha256Hex out;
    for (unsigned int i = 0; i < 32; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return out;
}

Sha256Hex sha256_hex_digits(std::string_view bytes) {
    // Keeping one Sha256 per thread avoids creating a context per call; finish_hex leaves it ready
    // for the next input.
    static platform::PerThread<Sha256> hashers;
    Sha256& hasher = hashers.get();
    hasher.update(bytes);
    return hasher.finish_hex();
}

std::string sha256_hex(std::string_view bytes) {
    const Sha256Hex digits = sha256_hex_digits(bytes);
    return std::string(digits.data(), digits.size());
}

}  // namespace tw

namespace tw {

// A greedy match with one backtrack point: when a character fails after a '*', the star's run
// grows by one and matching resumes just after the star. For "a*c" against "abbc", the star takes
// nothing, then "b", then "bb", until 'c' meets 'c'. Letters compare case-insensitively in ASCII
// only.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        // The star test comes first, so a '*' in the pattern always means
        // "any run", even where the text holds a literal '*'.
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = p++;
            star_t = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++p;
            ++t;
        } else if (star_p != std::string_view::npos) {
            p = star_p + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_remote_address(std::string_view a) {
    // Empty text, "-", LOCAL, and the unspecified and loopback addresses count as not remote; any
    // other text counts as remote.
    return !(a.empty() || a == "-" || a == "::" || a == "::1" || a == "LOCAL" || a == "0.0.0.0" ||
             a == "127.0.0.1");
}

std::string format_duration(std::int64_t s) {
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
    return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
}

// Example: \\srv\share\a\.\b gives the share prefix "\\srv\share", the root marker, "a" and "b".
std::vector<std::string> split_path_pattern(std::string_view pattern) {
    auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    std::vector<std::string> parts;
    std::size_t i = 0;
    // Prefix: a drive ("C:") or a UNC share ("\\server\share").
    if (pattern.size() >= 2 && pattern[1] == ':' &&
        ((pattern[0] >= 'A' && pattern[0] <= 'Z') || (pattern[0] >= 'a' && pattern[0] <= 'z'))) {
        parts.emplace_back(pattern.substr(0, 2));
        i = 2;
    } else if (pattern.size() > 2 && is_sep(pattern[0]) && is_sep(pattern[1]) && !is_sep(pattern[2])) {
        std::size_t server_end = 2;
        while (server_end < pattern.size() && !is_sep(pattern[server_end])) ++server_end;
        std::size_t share_end = server_end;
        if (share_end < pattern.size()) {
            ++share_end;
            while (share_end < pattern.size() && !is_sep(pattern[share_end])) ++share_end;
        }
        parts.emplace_back(pattern.substr(0, share_end));
        i = share_end;
    }
    if (i < pattern.size() && is_sep(pattern[i])) {
        parts.emplace_back(kPathRoot);
        while (i < pattern.size() && is_sep(pattern[i])) ++i;
    }
    bool first_name = true;
    while (i < pattern.size()) {
        std::size_t end = i;
        while (end < pattern.size() && !is_sep(pattern[end])) ++end;
        std::string_view name = pattern.substr(i, end - i);
        // Repeated separators and "." inside the path vanish; a leading "." stays.
        if (!name.empty() && !(name == "." && !(first_name && parts.empty()))) parts.emplace_back(name);
        if (!name.empty()) first_name = false;
        i = end;
        while (i < pattern.size() && is_sep(pattern[i])) ++i;
    }
    return parts;
}

namespace {

// A drive ("C:") or UNC share ("\\\\server\\share") prefix, as split gives it.
bool is_path_prefix(std::string_view component) {
    const auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    return (component.size() == 2 && component[1] == ':') ||
           (component.size() > 2 && is_sep(component[0]) && is_sep(component[1]));
}

}  // namespace

std::vector<std::string> normalize_path_components(std::vector<std::string> parts) {
    std::size_t fixed = 0;  // the prefix and the root, which no ".." removes
    if (!parts.empty() && is_path_prefix(parts.front())) ++fixed;
    const bool rooted = fixed < parts.size() && parts[fixed] == kPathRoot;
    if (rooted) ++fixed;
    std::vector<std::string> out(std::make_move_iterator(parts.begin()),
                                 std::make_move_iterator(parts.begin() + static_cast<std::ptrdiff_t>(fixed)));
    for (std::size_t i = fixed; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            // A ".." removes the name before it unless that name is itself ".." or ".", or only
            // the prefix and root remain. In a relative path a surplus ".." is kept, so a/../../b
            // gives "..", "b".
            if (out.size() > fixed && out.back() != ".." && out.back() != ".") {
                out.pop_back();
                continue;
            }
            if (rooted) continue;  // the root is its own parent
        }
        out.push_back(std::move(parts[i]));
    }
    // An empty result, as from "a/..", becomes the current directory ".".
    if (out.empty()) out.emplace_back(".");
    return out;
}

std::vector<std::string> expand_path_pattern(std::string_view pattern) {
    namespace fs = std::filesystem;
    // A path the library cannot take (longer than the system does in one
    // call) is looked up again through the platform's own reading.
    auto exists = [](const fs::path& p) {
        std::error_code ec;
        return fs::exists(fs::status(p, ec)) || platform::file_metadata(platform::utf8_from_path(p), true);
    };
    // Paths come out in the system's own form: on Windows every separator
    // is '\\' ("C:\\Users\\bob"), never a mix.
    auto text_of = [](fs::path p) { return platform::utf8_from_path(p.make_preferred()); };
    auto has_wildcard = [](std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; };
    // No file name holds a NUL byte; the system calls would read the path
    // only up to it and find another file.
    if (pattern.find('\0') != std::string_view::npos) return {};
    // A pattern without wildcards is checked as written, without splitting or normalising.
    if (!has_wildcard(pattern)) {
        const fs::path path = platform::path_from_utf8(pattern);
        if (exists(path)) return {text_of(path)};
        return {};
    }
    // Candidates start as one empty path. Each component turns every candidate into its
    // continuations, deduplicated by their text, and once no candidates are left the result is
    // empty.
    std::vector<fs::path> candidates{fs::path()};
    for (const std::string& component : normalize_path_components(split_path_pattern(pattern))) {
        std::vector<fs::path> next;
        std::unordered_set<std::string> seen;
        auto add = [&](fs::path p) {
            if (seen.insert(platform::utf8_from_path(p)).second) next.push_back(std::move(p));
        };
        if (!has_wildcard(component)) {
            // A literal component is appended without checking; candidates that do not exist are
            // dropped by the final exists test.
            for (const fs::path& c : candidates) add(c / platform::path_from_utf8(component));
        } else {
            for (const fs::path& c : candidates) {
                std::error_code ec;
                // An empty candidate, at the start of a relative pattern, lists the current
                // directory; a directory that cannot be read is skipped rather than failing the
                // whole expansion.
                fs::directory_iterator it(c.empty() ? fs::path(".") : c, ec);
                if (ec) continue;
                for (fs::directory_iterator end; it != end; it.increment(ec)) {
                    if (ec) break;
                    std::string name = to_valid_utf8(platform::utf8_from_path(it->path().filename()));
                    if (wildcard_match(component, name)) add(c / platform::path_from_utf8(name));
                }
            }
        }
        candidates = std::move(next);
    }
    std::vector<std::string> out;
    for (const fs::path& c : candidates)
        if (exists(c)) out.push_back(text_of(c));
    return out;
}

}  // namespace tw
