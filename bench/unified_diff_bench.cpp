// Speed of the line diff on the largest texts the file monitor stores
// (256 KiB): an ordinary edit of a long file, and the hostile cases where a
// shortest edit script is expensive to find (few distinct lines in random
// order; a reordered file of distinct lines). The hostile cases must stay
// bounded (seconds, not minutes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "audit/fim/unified_diff.hpp"

namespace {

constexpr std::size_t kSize = 256 << 10;

std::string random_lines(std::mt19937& rng, const std::vector<std::string>& vocabulary) {
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::string s;
    while (s.size() + 8 < kSize) s += vocabulary[pick(rng)];
    return s;
}

std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) lines.push_back(std::to_string(100000 + i) + "\n");
    return lines;
}

std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l;
    return s;
}

struct Pair {
    std::string before, after;
};

Pair make_pair_of_kind(int kind) {
    std::mt19937 rng(42);
    switch (kind) {
        case 0: {  // a long configuration file with a few lines edited
            auto lines = numbered(kSize / 7);
            std::string before = join(lines);
            for (std::size_t i = 100; i < lines.size(); i += lines.size() / 5) lines[i] = "edited\n";
            return {before, join(lines)};
        }
        case 1:  // two lines of two bytes, shuffled independently
            return {random_lines(rng, {"a\n", "b\n"}), random_lines(rng, {"a\n", "b\n"})};
        case 2: {  // a hundred short lines, shuffled independently
            std::vector<std::string> vocabulary;
            for (int i = 0; i < 100; ++i) vocabulary.push_back(std::to_string(10 + i) + "\n");
            return {random_lines(rng, vocabulary), random_lines(rng, vocabulary)};
        }
        default: {  // the same distinct lines in a random order
            auto lines = numbered(kSize / 7);
            std::string before = join(lines);
            std::shuffle(lines.begin(), lines.end(), rng);
            return {before, join(lines)};
        }
    }
}

const char* const kKinds[] = {"few-edits", "two-line-vocabulary", "hundred-line-vocabulary",
                              "shuffled-distinct-lines"};

void BM_UnifiedDiff256KiB(benchmark::State& state) {
    const Pair p = make_pair_of_kind(static_cast<int>(state.range(0)));
    state.SetLabel(kKinds[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(tw::unified_diff(p.before, p.after, "C:\\app\\web.config"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (p.before.size() + p.after.size())));
}
BENCHMARK(BM_UnifiedDiff256KiB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
