// The view's work on generated libraries: the rebuild's filter and sort (no search text, and
// a two-token search that most titles fail), one display answer for all nine columns of a
// row, and a type-ahead scan that no row satisfies. Each reports its cost per song beside a
// floor measured in the same run: one pass that reads every record's title length.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench/generated_list.h"
#include "tracking/play_tick.h"
#include "view/column_sort.h"
#include "view/column_table.h"
#include "view/export_text.h"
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

// One playing second with the view open, in which the current song overtakes the song above
// it: the credit, the climb test and the rebuild it sets off (the shell adds the row count,
// one invalidation and the status line). The generated ratings step by one, so a song in the
// middle catches up with its neighbour at every tick.
void BM_Tick_WithClimb(benchmark::State& state) {
    PluginState& s = library(static_cast<int>(state.range(0)));
    rebuildRows(s, u"");
    const std::int32_t middle = s.view.viewList->count() / 2;
    SongRecord* current = s.view.viewList->get(middle);
    s.currentPath = current->path;
    s.currentSong = findSongByPath(s.songs, current->path);
    current->lastPlayed = FileTime::from(~0ull);  // the latest play, as a registration leaves it
    const TickHooks hooks;
    std::int64_t climbs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const SongRecord* above = s.view.viewList->get(current->sortPosition - 1);
        if (!above) {  // at the top: start again from the middle
            current->rating = s.view.viewList->get(middle)->rating;
            rebuildRows(s, u"");
            above = s.view.viewList->get(current->sortPosition - 1);
        }
        current->rating = above->rating - 1;
        state.ResumeTiming();
        creditPlayingSecond(s, true, hooks);
        if (climbDue(s.view, s.songs.get(s.currentSong))) {
            rebuildRows(s, u"");
            ++climbs;
        }
        flipBlinkPhase(s.view);
    }
    perSong(state);
    state.counters["climbs"] = benchmark::Counter(static_cast<double>(climbs), benchmark::Counter::kAvgIterations);
}

// A header click's re-sort of every shown song, by the column at range(1) (0 Title, 1 Rating,
// 3 Length), ascending and descending in turn.
void BM_Resort_ByColumn(benchmark::State& state) {
    PluginState& s = library(static_cast<int>(state.range(0)));
    rebuildRows(s, u"");
    s.settings.sortColumn = static_cast<std::int32_t>(state.range(1));
    bool down = false;
    for (auto _ : state) {
        s.settings.sortDirection = (down = !down) ? kSortDescending : kSortAscending;
        resortRows(s);
    }
    s.settings.sortDirection = kSortRanking;
    s.settings.sortColumn = 0;
    perSong(state);
}

// The export: the snapshot the player's thread takes, and the text its thread encodes.
void BM_Export_Snapshot(benchmark::State& state) {
    PluginState& s = library(static_cast<int>(state.range(0)));
    rebuildRows(s, u"");
    for (auto _ : state) benchmark::DoNotOptimize(ExportSnapshot(*s.view.viewList).count());
    perSong(state);
}

void BM_Export_Text(benchmark::State& state) {
    PluginState& s = library(static_cast<int>(state.range(0)));
    rebuildRows(s, u"");
    const ExportSnapshot snapshot(*s.view.viewList);
    const auto format = state.range(1) ? ExportFormat::Csv : ExportFormat::M3u8;
    std::size_t bytes = 0;
    for (auto _ : state) bytes = exportText(format, snapshot).size();
    perSong(state);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_Floor_ReadEveryTitle)->Arg(1000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rebuild_NoSearch)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rebuild_TwoTokens)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayAnswer_NineColumns)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_TypeAhead_NoMatch)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick_WithClimb)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resort_ByColumn)->Args({50000, 0})->Args({50000, 1})->Args({50000, 3})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Export_Snapshot)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_Text)->Args({200000, 0})->Args({200000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
