// The view's work on generated libraries: the rebuild's filter and sort (no search text, and
// a two-token search that most titles fail), one display answer for all nine columns of a
// row, and a type-ahead scan that no row satisfies. Each reports its cost per song beside a
// floor measured in the same run: one pass that reads every record's title length.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench/generated_list.h"
#include "view/column_table.h"
#include "view/view_model.h"

namespace {

PluginState& library(int songs) {
    static std::map<int, std::unique_ptr<PluginState>> made;
    auto& state = made[songs];
    if (!state) {
        state = std::make_unique<PluginState>();
        fillGeneratedSongs(*state, songs);
        state->settings.showRating = true;  // all nine columns
        mapColumns(state->settings, state->columnMap);
    }
    return *state;
}

void perSong(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

void BM_Floor_ReadEveryTitle(benchmark::State& state) {
    PluginState& s = library(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t sum = 0;
        for (std::int32_t i = 0; i < s.songs.count(); ++i) sum += s.songs.get(i)->title.size();
        benchmark::DoNotOptimize(sum);
    }
    perSong(state);
}

void BM_Rebuild_NoSearch(benchmark::State& state) {
    PluginState& s = library(static_cast<int>(state.range(0)));
    for (auto _ : state) rebuildRows(s, u"");
    perSong(state);
}

// "1" is in a fifth of the titles, "song title" in all of them: both tokens are tried often.
void BM_Rebuild_TwoTokens(benchmark::State& state) {
    PluginState& s = library(static_cast<int>(state.range(0)));
    for (auto _ : state) rebuildRows(s, u"\"song title\" 12");
    perSong(state);
    state.counters["shown"] = s.view.viewList->count();
}

void BM_DisplayAnswer_NineColumns(benchmark::State& state) {
    PluginState& s = library(1000);
    rebuildRows(s, u"");
    CellBuffer scratch;
    char16_t buffer[260];
    std::int32_t row = 0;
    for (auto _ : state) {
        for (std::int32_t subItem = 0; subItem < kColumnCount; ++subItem) {
            const auto cell = cellAt(s.view.viewList, s.columnMap, row, subItem, scratch);
            copyCellText(cell->text, buffer, 260);
            benchmark::DoNotOptimize(buffer);
        }
        row = (row + 1) % 1000;
    }
}

void BM_TypeAhead_NoMatch(benchmark::State& state) {
    PluginState& s = library(static_cast<int>(state.range(0)));
    rebuildRows(s, u"");
    s.settings.sortColumn = 0;
    for (auto _ : state) benchmark::DoNotOptimize(findRow(s.view.viewList, s.columnMap, 0, 0, kFindPartial | kFindWrap, u"zz"));
    perSong(state);
}

BENCHMARK(BM_Floor_ReadEveryTitle)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rebuild_NoSearch)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rebuild_TwoTokens)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayAnswer_NineColumns)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_TypeAhead_NoMatch)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
