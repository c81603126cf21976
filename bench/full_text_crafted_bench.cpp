// `verify` on full-text indexes edited as an attacker with write access to
// the store would, run as the administrator runs it (the real binary, a
// process of its own): a copy of the benchmark store of 200,000 events
// (bench_store.hpp) with one shape built into its index, and the stores of
// 200,000 and of one million events as they are.
//
// Shapes: a doclist index of 24 and of 32 levels whose records each name
// the record below twice; the structure listing the one segment 200 and
// 1990 times; one leaf grown to 900 MB; the first 2000 leaves grown by
// 64 kB each and the segment listed 7 times; every term table row above the
// empty term deleted.
//
// Each run goes under /usr/bin/time. Counters: the exit code, the seconds
// it took, its peak resident memory and the size of the index's largest
// record (which the check may have to hold, and holds only in pieces).
// Targets: every shape ends with exit 1 within 10 s, using at most 64 MB
// beyond the largest record; the store of one million events in no more
// memory than before these checks (20 MB).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_dir.hpp"
#include "bench_store.hpp"
#include "running_binary.hpp"
#include "storage/verify/full_text/full_text_editing.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "test_support.hpp"

namespace {

using namespace tw;
namespace editing = tw::full_text_editing;

constexpr int kStoreEvents = 200'000;

enum Shape {
    Sound,
    DoclistIndex24,
    DoclistIndex32,
    Listed200,
    Listed1990,
    Record900MB,
    PaddedListed7,
    TermRowsAboveEmptyDeleted,
    SoundMillion,
};

const char* shape_name(int shape) {
    switch (shape) {
        case Sound: return "200k events, sound";
        case DoclistIndex24: return "doclist index of 24 levels, each record naming the one below twice";
        case DoclistIndex32: return "doclist index of 32 levels, each record naming the one below twice";
        case Listed200: return "the segment listed 200 times";
        case Listed1990: return "the segment listed 1990 times";
        case Record900MB: return "one leaf grown to 900 MB";
        case PaddedListed7: return "2000 leaves grown by 64 kB each, the segment listed 7 times";
        case TermRowsAboveEmptyDeleted: return "term table rows above the empty term deleted";
        default: return "1M events, sound";
    }
}

// A doclist index of `levels` levels at the page of the segment's first
// row list that has one: level 0 lists that list's first page, each level
// above names the record below it twice.
void tower(sql::Db& db, std::int64_t segment, int levels) {
    const std::int64_t page = *db.query_one<std::int64_t>(
        "SELECT pgno >> 1 FROM events_fts_idx WHERE segid = ? AND pgno & 1 = 1 ORDER BY term LIMIT 1", segment);
    const std::string first = *editing::get_record(db, editing::doclist_index_id(segment, 0, page));
    std::size_t at = 1;
    const std::uint64_t listed_page = *editing::read_varint(first, at);
    const std::uint64_t listed_row = *editing::read_varint(first, at);
    for (int level = 0; level < levels; ++level) {
        for (std::int64_t p : {page, page + 1}) {
            std::string record(1, level + 1 < levels ? '\x01' : '\x00');
            editing::append_varint(record, level == 0 ? listed_page : static_cast<std::uint64_t>(page));
            editing::append_varint(record, listed_row);
            if (level > 0) editing::append_varint(record, 1);
            editing::put_record(db, editing::doclist_index_id(segment, level, p), record);
        }
    }
}

void craft(sql::Db& db, int shape) {
    editing::Structure structure = editing::read_structure(db);
    const editing::Segment segment = structure.newest_first().front();
    const auto id = static_cast<std::int64_t>(segment.id);
    switch (shape) {
        case DoclistIndex24:
        case DoclistIndex32:
            tower(db, id, shape == DoclistIndex24 ? 24 : 32);
            break;
        case Listed200:
        case Listed1990:
            structure.list_again(segment.id, shape == Listed200 ? 199 : 1989);
            editing::write_structure(db, structure);
            break;
        case Record900MB:
            editing::grow_record(db, editing::leaf_id(id, static_cast<std::int64_t>(segment.first)), 900'000'000);
            break;
        case PaddedListed7:
            for (std::int64_t page = 0; page < 2000; ++page)
                editing::grow_record(db, editing::leaf_id(id, static_cast<std::int64_t>(segment.first) + page), 65536);
            structure.list_again(segment.id, 6);
            editing::write_structure(db, structure);
            break;
        case TermRowsAboveEmptyDeleted:
            db.exec("DELETE FROM events_fts_idx WHERE term > x''");
            break;
        default:
            break;
    }
}

void BM_VerifyCraftedIndex(benchmark::State& state) {
    if (!std::filesystem::exists("/usr/bin/time")) {
        state.SkipWithError("/usr/bin/time is needed (Debian package time)");
        return;
    }
    const int shape = static_cast<int>(state.range(0));
    BenchDir dir;
    std::filesystem::path store = dir.db();
    if (shape == SoundMillion) {
        store = bench::build_store();
    } else {
        std::filesystem::copy_file(bench::build_store(kStoreEvents), store);
        sql::Db db = sql::Db::open(store.string(), SQLITE_OPEN_READWRITE);
        craft(db, shape);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::int64_t largest = 0;
    {
        sql::Db db = sql::Db::open(store.string(), SQLITE_OPEN_READONLY);
        largest = editing::largest_record(db);
    }
    const auto config = dir.db().parent_path() / "tarnwick.toml";
    const auto measured = dir.db().parent_path() / "time.txt";
    write_file(config, fmt::format("[security]\ndatabase = '{}'\n", store.string()));

    int code = -1;
    double seconds = 0;
    double peak_kib = 0;
    for (auto _ : state) {
        RunningBinaryOptions options;
        options.launcher = {"/usr/bin/time", "-f", "%M %e", "-o", measured.string()};
        RunningBinary program({"--config", config.string(), "verify"}, options);
        code = program.finish(std::chrono::minutes(30));
        // The last line: peak resident KiB and elapsed seconds (a failing
        // command's status comes on a line before it).
        std::ifstream in(measured);
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        std::sscanf(last.c_str(), "%lf %lf", &peak_kib, &seconds);
        state.SetIterationTime(seconds);
    }
    state.SetLabel(shape_name(shape));
    state.counters["exit"] = code;
    state.counters["seconds"] = seconds;
    state.counters["peak_mib"] = peak_kib / 1024;
    state.counters["largest_record_mib"] = static_cast<double>(largest) / (1024 * 1024);
}

BENCHMARK(BM_VerifyCraftedIndex)
    ->DenseRange(Sound, SoundMillion)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
