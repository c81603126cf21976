// The file-integrity monitor's first baseline.
//
// Side by side in one run:
// - FirstBaseline/binary: the silent start-up scan over a tree of 20,000
//   files and 500 MiB of binary content (every file read, hashed and
//   recorded; no text kept), and Sha256sum/binary: GNU sha256sum over the
//   same files. Target: the baseline reaches at least 80% of sha256sum's
//   bytes per second.
// - FirstBaseline/text and Sha256sum/text: the same over 20,000 text files
//   of the same total size, where the monitor also redacts, compresses
//   and stores every text (at most 256 KiB per file). Target: at most 3
//   times the processor time of sha256sum over the same files. Each
//   iteration of FirstBaseline runs sha256sum after the scan, so the
//   counters cpu_s (the scan's processor time, every thread), sha256sum_cpu_s
//   and cpu_ratio compare runs that alternate on a shared machine.
// - FirstBaseline/settings and FirstBaseline/settings+passwords: 20,000
//   settings files (INI, environment, JSON, XML and YAML lines, 160 MiB),
//   the second tree holding the same files with one password line each,
//   in one of the shapes of those files. Redaction runs only the rules
//   that match a text, so a secret costs the scan of its own rules, not
//   a pass of every rule. Target: the tree with password lines within 1.5
//   times the processor time (cpu_s) of the tree without them.
// Both sides read from the page cache (one warm-up pass first).
// - StoredTextDeflate/level: raw DEFLATE of every text of the text tree at
//   each level, in memory on one thread: the processor time and the
//   compressed size (counter stored_percent) that chose the stored level.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audit/fim/file_scan.hpp"
#include "bench_dir.hpp"
#include "storage/event_store.hpp"
#include "storage/raw_deflate.hpp"
#include "support/child_cpu.hpp"

namespace {

using namespace tw;

constexpr int kFiles = 20'000;
constexpr std::size_t kTreeBytes = 500u << 20;
constexpr std::size_t kSettingsBytes = 160u << 20;

enum class TreeKind { Binary, Text, Settings, SettingsWithPasswords };

// Lines of settings files: nothing in them is a secret.
constexpr const char* kSettingLines[] = {
    "[server]\n",
    "name = web01.corp.example\n",
    "listen = 8080\n",
    "path = /var/lib/app/data\n",
    "# how long a request may take, in seconds\n",
    "timeout = 30\n",
    "LOG_LEVEL=info\n",
    "    \"LogLevel\": { \"Default\": \"Information\" },\n",
    "    \"AllowedHosts\": \"*\",\n",
    "  <add key=\"PageSize\" value=\"20\" />\n",
    "  <add name=\"Shop\" providerName=\"System.Data.SqlClient\" />\n",
    "database:\n",
    "  host: db1.corp.example\n",
    "  pool: 5\n",
    "user = app\n",
};

// One password line in the shape of each kind of settings file.
std::string password_line(std::size_t n) {
    const std::string secret = "S3cr3t-" + std::to_string(n);
    switch (n % 6) {
        case 0: return "password = " + secret + "\n";
        case 1: return "DB_PASSWORD=" + secret + "\n";
        case 2: return "    \"Password\": \"" + secret + "\",\n";
        case 3: return "  <add key=\"SmtpPassword\" value=\"" + secret + "\" />\n";
        case 4: return "  password: " + secret + "\n";
        default: return "  <add name=\"Db\" connectionString=\"Server=db1;User Id=app;Password=" + secret + ";\" />\n";
    }
}

// A tree of 100 directories of 200 files each, sizes spread around the
// mean (half to one and a half times it).
class Tree {
public:
    explicit Tree(TreeKind kind) {
        const bool settings = kind == TreeKind::Settings || kind == TreeKind::SettingsWithPasswords;
        // Both settings trees draw the same files.
        std::mt19937_64 rng(settings ? 3 : static_cast<std::uint64_t>(kind) + 1);
        const std::size_t total = settings ? kSettingsBytes : kTreeBytes;
        const std::size_t mean = total / kFiles;
        std::uniform_int_distribution<std::size_t> size(mean / 2, mean + mean / 2);
        std::string pool(mean * 2, '\0');
        std::size_t planned = 0;
        if (kind == TreeKind::Text) {
            static const char* words[] = {"server", "name", "=", "value", "# comment", "listen", "80", "path"};
            std::size_t i = 0;
            while (i < pool.size()) {
                const std::string w = std::string(words[rng() % 8]) + ((rng() % 6) ? " " : "\n");
                for (char c : w)
                    if (i < pool.size()) pool[i++] = c;
            }
        } else if (kind == TreeKind::Binary) {
            for (char& c : pool) c = static_cast<char>(rng());
        }
        for (int f = 0; f < kFiles; ++f) {
            const auto dir = root() / ("d" + std::to_string(f / 200));
            if (f % 200 == 0) std::filesystem::create_directories(dir);
            const std::size_t n = f == kFiles - 1 ? total - planned : std::min(size(rng), total - planned);
            planned += n;
            std::ofstream out(dir / ("f" + std::to_string(f)), std::ios::binary);
            if (settings) {
                // Whole lines up to the size; the tree with passwords has the
                // same lines and one password line among them.
                std::string text;
                while (text.size() < n) text += kSettingLines[rng() % std::size(kSettingLines)];
                text.resize(text.rfind('\n', n) + 1);
                if (kind == TreeKind::SettingsWithPasswords) {
                    const std::size_t at = text.rfind('\n', text.size() / 2);
                    text.insert(at == std::string::npos ? 0 : at + 1, password_line(static_cast<std::size_t>(f)));
                }
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                bytes_ += text.size();
            } else {
                const std::size_t offset = rng() % mean;
                out.write(pool.data() + offset, static_cast<std::streamsize>(n));
                bytes_ += n;
            }
        }
        sha256sum();  // warm the page cache
    }

    std::filesystem::path root() const { return dir_.db().parent_path() / "tree"; }
    std::size_t bytes() const { return bytes_; }

    void sha256sum() const {
        const std::string cmd = "find '" + root().string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("sha256sum failed");
    }

    // The processor time of one sha256sum run over the tree (with find
    // and xargs), where the system counts it.
    std::optional<double> sha256sum_cpu_seconds() const {
        const auto before = waited_children_cpu_seconds();
        sha256sum();
        const auto after = waited_children_cpu_seconds();
        if (!before || !after) return std::nullopt;
        return *after - *before;
    }

    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root()))
            if (entry.is_regular_file()) out.push_back(entry.path());
        return out;
    }

private:
    BenchDir dir_;
    std::size_t bytes_ = 0;
};

const Tree& tree(TreeKind kind) {
    switch (kind) {
        case TreeKind::Binary: {
            static Tree binary(kind);
            return binary;
        }
        case TreeKind::Text: {
            static Tree texts(kind);
            return texts;
        }
        case TreeKind::Settings: {
            static Tree settings(kind);
            return settings;
        }
        case TreeKind::SettingsWithPasswords: break;
    }
    static Tree with_passwords(TreeKind::SettingsWithPasswords);
    return with_passwords;
}

const char* const kTreeLabels[] = {"binary", "text", "settings", "settings+passwords"};

// User plus system time of every thread of this process so far.
double process_cpu_seconds() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_FirstBaseline(benchmark::State& state) {
    const auto kind = static_cast<TreeKind>(state.range(0));
    const Tree& t = tree(kind);
    state.SetLabel(kTreeLabels[state.range(0)]);
    FimConfig settings;
    settings.paths = {t.root().string()};
    auto channel = make_event_channel(16);
    double cpu_seconds = 0, wall_seconds = 0, sha256sum_seconds = 0;
    bool sha256sum_counted = true;
    for (auto _ : state) {
        state.PauseTiming();
        BenchDir db_dir;
        EventStore store = open_event_store(db_dir.db());
        FimContext ctx(settings, store.conn, builtin_redaction_rules(true), {t.root().string()});
        state.ResumeTiming();
        const double cpu_before = process_cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        fim_scan(ctx, DetectedBy::StartupScan, true, channel.sender);
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        cpu_seconds += process_cpu_seconds() - cpu_before;
        if (ctx.files_seen != kFiles) state.SkipWithError("not every file was seen");
        state.PauseTiming();
        const auto sha256sum_cpu = t.sha256sum_cpu_seconds();
        sha256sum_counted = sha256sum_counted && sha256sum_cpu;
        sha256sum_seconds += sha256sum_cpu.value_or(0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes()));
    state.counters["files"] = kFiles;
    // Processors kept busy on average: every thread's CPU time over the
    // wall time of the scans.
    state.counters["busy_cpus"] = cpu_seconds / wall_seconds;
    const double runs = static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cpu_seconds / runs;
    if (sha256sum_counted) {
        state.counters["sha256sum_cpu_s"] = sha256sum_seconds / runs;
        state.counters["cpu_ratio"] = cpu_seconds / sha256sum_seconds;
    }
}
BENCHMARK(BM_FirstBaseline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
    const auto kind = static_cast<TreeKind>(state.range(0));
    const Tree& t = tree(kind);
    state.SetLabel(kTreeLabels[state.range(0)]);
    for (auto _ : state) t.sha256sum();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes()));
    state.counters["files"] = kFiles;
}
BENCHMARK(BM_Sha256sum)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StoredTextDeflate(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    std::vector<std::string> texts;
    for (const auto& path : tree(TreeKind::Text).files()) {
        std::ifstream in(path, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t plain = 0, stored = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        plain = stored = 0;
        const double before = process_cpu_seconds();
        for (const std::string& text : texts) {
            plain += text.size();
            stored += raw_deflate(text, level).size();
        }
        cpu_seconds += process_cpu_seconds() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain));
    state.counters["cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
    state.counters["stored_percent"] = 100.0 * static_cast<double>(stored) / static_cast<double>(plain);
}
BENCHMARK(BM_StoredTextDeflate)->DenseRange(1, 6)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
