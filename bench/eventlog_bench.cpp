// Reading one large event-log tool output: 10,000 realistic records
// (Security logons and failures, account and group changes, services,
// cleared logs, terminal sessions, sshd lines, installer records) decoded,
// parsed and mapped to events, beside a plain memchr scan of the same
// bytes as the floor no reader can beat.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "audit/eventlog/event_xml.hpp"
#include "audit/eventlog/record_mapping.hpp"
#include "audit/eventlog/wevtutil.hpp"

namespace {

constexpr int kRecords = 10'000;

// The fixture records of every channel, renumbered 1..10,000 in turn.
std::string decoded_output() {
    std::vector<std::string> samples;
    for (const char* name : {"security.xml", "system.xml", "session_manager.xml", "openssh.xml", "application.xml"}) {
        std::ifstream f(std::filesystem::path(TARNWICK_FIXTURES) / "eventlog" / name);
        std::stringstream text;
        text << f.rdbuf();
        for (std::string line; std::getline(text, line);)
            if (!line.empty()) samples.push_back(line);
    }
    const std::regex number("<EventRecordID>[0-9]+</EventRecordID>");
    std::string out = "<Events>\r\n";
    for (int i = 0; i < kRecords; ++i) {
        std::string r = std::regex_replace(samples[static_cast<std::size_t>(i) % samples.size()], number,
                                           "<EventRecordID>" + std::to_string(i + 1) + "</EventRecordID>");
        for (std::size_t at; (at = r.find("@NOW@")) != std::string::npos;) r.replace(at, 5, "2026-03-05T10:00:00.1234567Z");
        out += r + "\r\n";
    }
    return out + "</Events>\r\n";
}

std::string utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const std::string& text() {
    static const std::string t = decoded_output();
    return t;
}

std::size_t parse_and_map(const std::string& decoded) {
    std::size_t events = 0;
    for (const tw::WinEvent& r : tw::parse_event_xml(decoded)) events += tw::map_event_record(r, 4242).size();
    return events;
}

void report(benchmark::State& state, std::size_t bytes) {
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_EventLogParseAndMap(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) benchmark::DoNotOptimize(parse_and_map(t));
    report(state, t.size());
}
BENCHMARK(BM_EventLogParseAndMap)->Unit(benchmark::kMillisecond);

void BM_EventLogParseOnly(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) benchmark::DoNotOptimize(tw::parse_event_xml(t).size());
    report(state, t.size());
}
BENCHMARK(BM_EventLogParseOnly)->Unit(benchmark::kMillisecond);

// From the tool's UTF-16 bytes, as the poller does it.
void BM_EventLogDecodeParseAndMap(benchmark::State& state) {
    const std::string bytes = utf16(text());
    for (auto _ : state) benchmark::DoNotOptimize(parse_and_map(tw::decode_utf16_output(bytes)));
    report(state, bytes.size());
}
BENCHMARK(BM_EventLogDecodeParseAndMap)->Unit(benchmark::kMillisecond);

// The floor: finding every '<' of the decoded text with memchr.
void BM_EventLogMemchrFloor(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        std::size_t tags = 0;
        const char* p = t.data();
        const char* end = t.data() + t.size();
        while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr) {
            ++tags;
            ++p;
        }
        benchmark::DoNotOptimize(tags);
    }
    report(state, t.size());
}
BENCHMARK(BM_EventLogMemchrFloor)->Unit(benchmark::kMillisecond);

}  // namespace
