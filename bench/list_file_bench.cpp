// Load and save of generated lists, per song, beside the floor of the same file: reading its
// bytes from memory and decoding the UTF-16. The ratios, not the absolute times, are the point.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/generated_list.h"
#include "bench/list_in_memory.h"
#include "persist/list_file.h"
#include "persist/list_layout.h"

namespace {

void fill(PluginState& state, int songs) {
    state.listFilePath = u"C:\\Plugins\\ml_ranqo_list.ini";
    fillGeneratedSongs(state, songs);
}

// A list file of n songs as our save writes it.
const std::string& listFile(int songs) {
    static std::map<int, std::string> files;
    std::string& file = files[songs];
    if (file.empty()) {
        PluginState state;
        fill(state, songs);
        MemoryStorage storage;
        saveListFile(state, services(), storage);
        file = storage.content;
    }
    return file;
}

void perSong(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["MB"] = static_cast<double>(listFile(static_cast<int>(state.range(0))).size()) / 1048576.0;
}

void BM_Floor_CopyAndDecode(benchmark::State& state) {
    const std::string& file = listFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string bytes = file;  // what the storage's read hands over
        benchmark::DoNotOptimize(decodeProfileBytes(bytes, latin1));
    }
    perSong(state);
}

void BM_LoadAndAge(benchmark::State& state) {
    MemoryStorage storage;
    storage.content = listFile(static_cast<int>(state.range(0)));
    storage.exists = true;
    const Services s = services();
    for (auto _ : state) {
        PluginState loaded;
        loaded.listFilePath = u"C:\\Plugins\\ml_ranqo_list.ini";
        loadListFile(loaded, s, storage);
        benchmark::DoNotOptimize(loaded.songs.count());
        state.PauseTiming();
        releaseSongs(loaded.songs);
        state.ResumeTiming();
    }
    perSong(state);
}

// Every song new: the first save, each group written in full into an empty file.
void BM_SaveFull(benchmark::State& state) {
    const Services s = services();
    for (auto _ : state) {
        state.PauseTiming();
        PluginState source;
        fill(source, static_cast<int>(state.range(0)));
        MemoryStorage storage;
        state.ResumeTiming();
        saveListFile(source, s, storage);
        benchmark::DoNotOptimize(storage.content.size());
    }
    perSong(state);
}

// The usual quit: songs read from the file, ratings changed, groups kept.
void BM_SaveAtQuit(benchmark::State& state) {
    const Services s = services();
    for (auto _ : state) {
        state.PauseTiming();
        MemoryStorage storage;
        storage.content = listFile(static_cast<int>(state.range(0)));
        storage.exists = true;
        PluginState loaded;
        loaded.listFilePath = u"C:\\Plugins\\ml_ranqo_list.ini";
        loadListFile(loaded, s, storage);
        for (std::int32_t i = 0; i < loaded.songs.count(); i += 10) loaded.songs.get(i)->rating += 7;
        state.ResumeTiming();
        saveListFile(loaded, s, storage);
        benchmark::DoNotOptimize(storage.content.size());
    }
    perSong(state);
}

// The autosave of a session whose songs all came in this run (so all keep their dirty flag),
// after an earlier autosave: every group is applied in full again, ratings changed in one
// song of ten.
void BM_AutosaveAgain(benchmark::State& state) {
    const Services s = services();
    for (auto _ : state) {
        state.PauseTiming();
        PluginState session;
        fill(session, static_cast<int>(state.range(0)));
        MemoryStorage storage;
        snapshotListFile(session, s, storage);
        for (std::int32_t i = 0; i < session.songs.count(); i += 10) session.songs.get(i)->rating += 7;
        state.ResumeTiming();
        snapshotListFile(session, s, storage);
        benchmark::DoNotOptimize(storage.content.size());
    }
    perSong(state);
}

// Quit onto the file the start read, the writer alone: each run of groups cut into ranges
// formatted on `threads` threads from the layout the load kept, into a sink that copies each
// piece as a file write would. Quit's own figure under Wine is the plug-in benchmark's.
void BM_QuitWriteInRanges(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    const auto threads = static_cast<std::size_t>(state.range(1));
    MemoryStorage storage;
    storage.content = listFile(songs);
    storage.exists = true;
    PluginState loaded;
    loaded.listFilePath = u"C:\\Plugins\\ml_ranqo_list.ini";
    loadListFile(loaded, services(), storage);
    const ListLayout& layout = *loaded.listFileSync.layout;
    std::vector<std::int32_t> writtenAs;
    const ListFileWrites plan = planListFileWrites(loaded, services().localNow(), writtenAs, false);
    std::string copy(std::size_t{1} << 20, '\0');
    std::size_t written = 0;
    const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
        for (std::size_t at = 0; at < piece.size(); at += copy.size())
            piece.copy(copy.data(), copy.size(), at);
        written += piece.size();
        return true;
    };
    for (auto _ : state) {
        bool changed = false;
        written = 0;
        if (writeFromLayout(layout, loaded.songs, plan, &sink, std::size_t{1} << 20, changed, nullptr, 0, threads) !=
            LayoutWrite::Done)
            state.SkipWithError("not written from the layout");
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations() * songs);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * storage.content.size()));
}

// Not the list file's own work but part of every load: appending the records to the song
// store, whose storage grows by a fixed 32 entries, so its cost per song grows with N.
void BM_StoreAppend(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<SongRecord>> records;
        records.reserve(static_cast<std::size_t>(songs));
        for (int i = 0; i < songs; ++i) records.push_back(std::make_unique<SongRecord>());
        SongStore store;
        state.ResumeTiming();
        for (auto& r : records) store.append(std::move(r));
        benchmark::DoNotOptimize(store.count());
        state.PauseTiming();
        releaseSongs(store);
        state.ResumeTiming();
    }
    perSong(state);
}

}  // namespace

BENCHMARK(BM_StoreAppend)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_CopyAndDecode)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndAge)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFull)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAtQuit)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutosaveAgain)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuitWriteInRanges)
    ->Args({50000, 1})
    ->Args({200000, 1})
    ->Args({200000, 4})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
