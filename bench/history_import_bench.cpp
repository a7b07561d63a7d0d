// The play-history import at start: importHistory over a recent-plays table of N rows whose
// paths look like a real library (their code-unit sums fall on a few hundred values), per
// row, beside a floor of the same run: one checksum pass over both files' bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/history_table.h"
#include "host/recent_table_writer.h"
#include "model/recent_table.h"

namespace {

struct Table {
    std::string data, index;
};

const Table& table(int rows) {
    static std::vector<std::pair<int, Table>> made;
    for (const auto& [n, t] : made)
        if (n == rows) return t;
    std::vector<RecentRow> list;
    for (int i = 0; i < rows; ++i) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "D:\\Music\\Artist %03d\\Album %02d (2004)\\%05d - Track title.mp3",
                      i % 700, (i / 700) % 100, i);
        const std::string s(buf);
        list.push_back({std::u16string(s.begin(), s.end()), 1 + i % 20, 180 + i % 200, 1'600'000'000 + i});
    }
    Table t;
    writeRecentTable(list, t.data, t.index);
    made.emplace_back(rows, std::move(t));
    return made.back().second;
}

void BM_ImportHistory(benchmark::State& state) {
    const Table& t = table(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Database database([&](const char* path, std::size_t, std::string& bytes) {
            bytes = std::string_view(path).ends_with(".dat") ? t.data : t.index;
            return true;
        });
        HistoryTable history;
        importHistory(database, [] { return "C:\\Data"; }, history);
        benchmark::DoNotOptimize(history.empty());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportHistory)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_ChecksumHistoryFloor(benchmark::State& state) {
    const Table& t = table(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::uint32_t hash = 2166136261u;
        for (const std::string* bytes : {&t.data, &t.index})
            for (unsigned char c : *bytes) hash = (hash ^ c) * 16777619u;
        benchmark::DoNotOptimize(hash);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChecksumHistoryFloor)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
