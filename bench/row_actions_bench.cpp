// The row actions on a large view: collecting the selected songs' paths and "Clear from
// list", with every other row of the view selected. Both must stay linear in the rows (no
// regrowth that copies what was collected, no removal that moves the rest row by row), so
// each figure is reported per row beside a floor of the same run: one pass that reads every
// row's path length.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "view/row_actions.h"

namespace {

std::u16string songPath(int i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "C:\\Music\\Artist %03d\\Album %02d\\%05d Track.mp3", i % 500,
                  (i / 500) % 100, i);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// A store of `songs`, and a view that shows all of them in reverse store order.
void fill(PluginState& state, int songs) {
    state.songs.reserve(songs);
    for (int i = 0; i < songs; ++i) {
        auto r = std::make_unique<SongRecord>();
        r->path = songPath(i);
        r->pathHash = PathHash(r->path);
        state.songs.append(std::move(r));
    }
    state.view.viewList.emplace();
    state.view.viewList->reserve(songs);
    for (int i = songs - 1; i >= 0; --i) state.view.viewList->append(state.songs.get(i));
}

const RowSelected everyOtherRow = [](std::int32_t row) { return row % 2 == 0; };

void perRow(benchmark::State& state, int rows) {
    state.counters["per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FloorReadPaths(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    PluginState plugin;
    fill(plugin, songs);
    for (auto _ : state) {
        std::size_t units = 0;
        const SongList& rows = *plugin.view.viewList;
        for (int i = 0; i < rows.count(); ++i) units += rows.get(i)->path.size();
        benchmark::DoNotOptimize(units);
    }
    perRow(state, songs);
}

void BM_CollectSelection(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    PluginState plugin;
    fill(plugin, songs);
    for (auto _ : state) {
        SelectionList list;  // a fresh list each time, as every action makes its own
        collectSelection(list, plugin, true, false, everyOtherRow);
        benchmark::DoNotOptimize(list.count());
    }
    state.SetLabel("half the rows selected");
    perRow(state, songs);
}

void BM_RemoveSelected(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto plugin = std::make_unique<PluginState>();
        fill(*plugin, songs);
        state.ResumeTiming();
        removeSelected(*plugin, true, everyOtherRow, FileTime{});
        state.PauseTiming();
        plugin.reset();
        state.ResumeTiming();
    }
    state.SetLabel("half the rows selected, their records destroyed");
    perRow(state, songs);
}

}  // namespace

BENCHMARK(BM_FloorReadPaths)->Arg(5'000)->Arg(50'000)->Arg(200'000);
BENCHMARK(BM_CollectSelection)->Arg(5'000)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveSelected)->Arg(5'000)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
