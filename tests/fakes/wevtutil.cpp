// A stand-in for the event-log tool: replays recorded channel contents.
// Compiled rather than scripted because a poll can run it a hundred times.
//
// Environment:
//   FAKE_WEVTUTIL_DIR  directory of the channels, one set of files per channel
//                      named after it with '/' written as "%2F":
//                        <ch>.xml       the records, oldest first; "@NOW@" becomes
//                                       the current UTC time
//                        <ch>.generate  line 1: a record count N; the rest: one
//                                       record with "{record_id}", repeated for
//                                       record numbers 1..N
//                        <ch>.raw       printed as it is for every query (bytes
//                                       that are not UTF-8 become lone surrogates)
//                        <ch>.exit      exit code (with <ch>.stderr written first)
//                      a channel without any of them exits with 15007 (channel
//                      not found; a POSIX parent sees its low byte)
//   FAKE_TOOL_LOG      file that gets each run's arguments, one per line, and an
//                      empty line after them
//   FAKE_WEVTUTIL_BOM  "1": output starts with a byte-order mark
//
// "qe CH /q:QUERY /f:xml /c:N /e:Events /uni:true" prints the records matching
// the query's EventRecordID bound, EventID list and provider, oldest first, at
// most N; "qe CH /c:1 /rd:true /f:xml /e:Events /uni:true" the newest record.
// Output is UTF-16LE. Any other argument list is a usage error (exit 87).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/stand_in_tool.hpp"

namespace {

std::optional<std::string> read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put_unit(std::string& out, unsigned u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
}

// UTF-8 to UTF-16LE; a byte that starts no valid sequence becomes the lone
// surrogate 0xDC00 + byte.
std::string utf16(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!ok) {
            put_unit(out, 0xDC00 + c);
            ++i;
            continue;
        }
        unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            put_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
            put_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put_unit(out, cp);
        }
        i += len;
    }
    return out;
}

void write_out(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void emit(const std::vector<std::string>& records) {
    std::string text = "<Events>\r\n";
    for (const auto& r : records) text += r + "\r\n";
    text += "</Events>\r\n";
    const char* bom = std::getenv("FAKE_WEVTUTIL_BOM");
    if (bom && std::string(bom) == "1") write_out("\xFF\xFE");
    write_out(utf16(text));
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// The digits after `marker` (and after the '>' ending its tag when
// `to_tag_end`), or nothing.
std::optional<std::uint64_t> number_after(const std::string& s, const std::string& marker, bool to_tag_end = false) {
    std::size_t at = s.find(marker);
    if (at == std::string::npos) return std::nullopt;
    at += marker.size();
    if (to_tag_end) {
        at = s.find('>', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    while (at < s.size() && s[at] == ' ') ++at;
    std::size_t end = at;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == at) return std::nullopt;
    return std::stoull(s.substr(at, end - at));
}

std::optional<std::string> quoted_after(const std::string& s, const std::string& marker) {
    std::size_t at = s.find(marker);
    if (at == std::string::npos) return std::nullopt;
    at += marker.size();
    const std::size_t end = s.find('\'', at);
    if (end == std::string::npos) return std::nullopt;
    return s.substr(at, end - at);
}

std::vector<std::string> split_records(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = text.find("<Event", at)) != std::string::npos;) {
        const char next = at + 6 < text.size() ? text[at + 6] : '\0';
        if (next != ' ' && next != '>') {
            at += 6;
            continue;
        }
        const std::size_t end = text.find("</Event>", at);
        if (end == std::string::npos) break;
        out.push_back(text.substr(at, end + 8 - at));
        at = end + 8;
    }
    return out;
}

std::string now_text() {
    using namespace std::chrono;
    const auto now = time_point_cast<nanoseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(now - day)};
    const long long ticks = (now - floor<seconds>(now)).count() / 100;  // 100 ns units
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%07lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()), ticks);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    // The output is UTF-16: no line-end translation.
    tw::stand_in::binary_standard_streams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const char* log = std::getenv("FAKE_TOOL_LOG")) {
        std::ofstream f(log, std::ios::binary | std::ios::app);
        for (const auto& a : args) f << a << '\n';
        f << '\n';
    }

    const std::vector<std::string> newest_tail{"/c:1", "/rd:true", "/f:xml", "/e:Events", "/uni:true"};
    const bool newest = args.size() == 7 && std::vector<std::string>(args.begin() + 2, args.end()) == newest_tail;
    const bool query = args.size() == 7 && args[2].starts_with("/q:") && args[3] == "/f:xml" &&
                       args[4].starts_with("/c:") && args[4].size() > 3 &&
                       args[4].find_first_not_of("0123456789", 3) == std::string::npos && args[5] == "/e:Events" &&
                       args[6] == "/uni:true";
    if (args.size() < 2 || args[0] != "qe" || !(newest || query)) {
        std::fputs("The parameter is incorrect.\n", stderr);
        return 87;
    }

    std::string name;
    for (char c : args[1]) name += c == '/' ? std::string("%2F") : std::string(1, c);
    const char* dir = std::getenv("FAKE_WEVTUTIL_DIR");
    const std::string base = std::string(dir ? dir : ".") + "/" + name;

    if (const auto code = read(base + ".exit")) {
        if (const auto err = read(base + ".stderr")) std::fwrite(err->data(), 1, err->size(), stderr);
        return std::atoi(code->c_str());
    }
    if (const auto raw = read(base + ".raw")) {
        write_out(utf16(*raw));
        return 0;
    }

    std::vector<std::string> records;
    std::uint64_t count = 0;
    std::string pattern;
    if (const auto generated = read(base + ".generate")) {
        const std::size_t eol = generated->find('\n');
        count = std::stoull(generated->substr(0, eol));
        pattern = generated->substr(eol + 1);
    } else if (auto text = read(base + ".xml")) {
        replace_all(*text, "@NOW@", now_text());
        records = split_records(*text);
        count = records.size();
    } else {
        std::fputs("The specified channel could not be found.\n", stderr);
        return 15007;  // a POSIX parent sees its low byte
    }
    auto record = [&](std::uint64_t i) {  // 1-based
        if (pattern.empty()) return records[i - 1];
        std::string r = pattern;
        replace_all(r, "{record_id}", std::to_string(i));
        return r;
    };

    if (newest) {
        emit(count ? std::vector<std::string>{record(count)} : std::vector<std::string>{});
        return 0;
    }

    const std::string q = args[2].substr(3);
    const std::uint64_t after = number_after(q, "EventRecordID >").value_or(0);
    std::set<std::uint64_t> ids;
    for (std::size_t at = 0; (at = q.find("EventID=", at)) != std::string::npos; at += 8)
        ids.insert(*number_after(q.substr(at), "EventID="));
    const std::optional<std::string> provider = quoted_after(q, "Provider[@Name='");
    const std::uint64_t limit = std::stoull(args[4].substr(3));

    std::vector<std::string> out;
    if (!pattern.empty()) {
        for (std::uint64_t i = after + 1; i <= count && out.size() < limit; ++i) out.push_back(record(i));
    } else {
        for (const auto& r : records) {
            if (out.size() == limit) break;
            if (number_after(r, "<EventRecordID>").value_or(0) <= after) continue;
            if (!ids.empty() && !ids.contains(number_after(r, "<EventID", true).value_or(0))) continue;
            if (provider && quoted_after(r, "<Provider Name='") != provider) continue;
            out.push_back(r);
        }
    }
    emit(out);
    return 0;
}
