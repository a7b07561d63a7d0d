// Per-call cost of the searches that every play and every stats query pays: registerPlay
// (hit by path, hit by size and title after a move, miss), findSongByPath, and queryStats.
// Both registration searches are single linear scans, so each figure is also reported per
// song, beside a floor: one pass that reads every record's hash and nothing else.
#include <benchmark/benchmark.h>

#include <string>

#include "api/stats.h"
#include "tracking/registration.h"

namespace {

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Paths shaped like a real library: equal lengths and near-equal digit sums make many
// PathHash collisions, so the string compares behind the hash are part of the figure.
std::u16string songPath(int i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "C:\\Music\\Artist %03d\\Album %02d\\%05d Track.mp3", i % 500,
                  (i / 500) % 100, i);
    return widen(buf);
}
std::u16string songTitle(int i) { return u"Track " + widen(std::to_string(i)); }
std::u16string historyPath(int i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "D:\\Old Rips\\Disc %03d\\%05d Song.mp3", i % 700, i);
    return widen(buf);
}

void fillStore(PluginState& state, int songs) {
    for (int i = 0; i < songs; ++i) {
        auto r = std::make_unique<SongRecord>();
        r->path = songPath(i);
        r->pathHash = PathHash(r->path);
        r->title = songTitle(i);
        r->sizeKb = 3000 + i;
        r->playCount = 1;
        state.songs.append(std::move(r));
    }
}

void fillHistory(PluginState& state, int rows) {
    for (int i = 0; i < rows; ++i) {
        songinfo entry;
        entry.playCount = i % 9;
        entry.playLength = i;
        state.history.insert(historyPath(i), entry);
    }
}

// Every file is present with the size and title of song `last`, the one the second search
// must reach at the end of the store.
struct Fakes {
    std::int32_t sizeKb = 0;
    std::u16string title;

    Services services() const {
        Services s;
        s.localNow = [] { return FileTime{1, 2}; };
        s.lookupFile = [this](std::u16string_view) {
            return std::optional<FileFacts>(FileFacts{std::uint64_t(sizeKb) << 10, FileTime{3, 4}});
        };
        return s;
    }
    RegistrationHooks hooks() const {
        RegistrationHooks h;
        h.requestFileInfo = [this](const std::u16string&, BasicFileInfo& info) {
            std::copy(title.begin(), title.end(), info.title.begin());
            info.length = 200;
            return std::int32_t{0};
        };
        h.refreshRow = [](std::int32_t) {};
        h.rebuildView = [] {};
        return h;
    }
};

void perSong(benchmark::State& state, int songs) {
    state.counters["per_song"] =
        benchmark::Counter(songs, benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}

void BM_FloorHashScan(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    PluginState plugin;
    fillStore(plugin, songs);
    for (auto _ : state) {
        std::uint32_t sum = 0;
        SongRecord* const* entries = plugin.songs.entries().entries();
        for (int i = 0; i < songs; ++i) sum += entries[i]->pathHash;
        benchmark::DoNotOptimize(sum);
    }
    perSong(state, songs);
}

void BM_FindSongByPath(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    const bool hit = state.range(1) != 0;
    PluginState plugin;
    fillStore(plugin, songs);
    const std::u16string path = hit ? songPath(songs - 1) : historyPath(1);
    for (auto _ : state) benchmark::DoNotOptimize(findSongByPath(plugin.songs, path));
    state.SetLabel(hit ? "last song" : "miss");
    perSong(state, songs);
}

void BM_RegisterHitByPath(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    PluginState plugin;
    fillStore(plugin, songs);
    fillHistory(plugin, songs);
    Fakes fakes;
    const Services services = fakes.services();
    const RegistrationHooks hooks = fakes.hooks();
    setCurrentPath(plugin, songPath(songs - 1).c_str());
    for (auto _ : state) registerPlay(plugin, services, hooks);
    perSong(state, songs);
}

void BM_RegisterHitBySizeAndTitle(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    PluginState plugin;
    fillStore(plugin, songs);
    fillHistory(plugin, songs);
    Fakes fakes{3000 + songs - 1, songTitle(songs - 1)};
    const Services services = fakes.services();
    const RegistrationHooks hooks = fakes.hooks();
    // The last song moves back and forth between two new places: each play misses by path
    // and is found by size and title.
    const std::u16string places[2] = {u"E:\\Moved\\a.mp3", u"F:\\Moved Again\\b.mp3"};
    int turn = 0;
    for (auto _ : state) {
        plugin.currentPath = places[turn ^= 1];
        registerPlay(plugin, services, hooks);
    }
    perSong(state, songs);
}

void BM_RegisterMiss(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    PluginState plugin;
    fillStore(plugin, songs);
    fillHistory(plugin, songs);
    Fakes fakes{1, u"Not in the store"};
    const Services services = fakes.services();
    const RegistrationHooks hooks = fakes.hooks();
    setCurrentPath(plugin, u"G:\\New\\never heard.mp3");
    for (auto _ : state) {
        registerPlay(plugin, services, hooks);
        plugin.songs.takeLast();  // the new record goes again, so the store stays at `songs`
        plugin.currentSong = -1;
    }
    state.SetLabel("includes removing the new record");
    perSong(state, songs);
}

void BM_StatsQuery(benchmark::State& state) {
    constexpr int kSongs = 50'000;
    const bool fromStore = state.range(0) != 0;
    PluginState plugin;
    fillStore(plugin, kSongs);
    fillHistory(plugin, kSongs);
    const std::u16string path = fromStore ? songPath(kSongs - 1) : historyPath(kSongs / 2);
    SongStats out{};
    for (auto _ : state) benchmark::DoNotOptimize(queryStats(plugin.songs, plugin.history, path.c_str(), &out));
    state.SetLabel(fromStore ? "last song of the store" : "history only (store scanned in full)");
    perSong(state, kSongs);
}

}  // namespace

BENCHMARK(BM_FloorHashScan)->Arg(1'000)->Arg(50'000);
BENCHMARK(BM_FindSongByPath)->ArgsProduct({{1'000, 50'000}, {1, 0}});
BENCHMARK(BM_RegisterHitByPath)->Arg(1'000)->Arg(50'000);
BENCHMARK(BM_RegisterHitBySizeAndTitle)->Arg(1'000)->Arg(50'000);
BENCHMARK(BM_RegisterMiss)->Arg(1'000)->Arg(50'000);
BENCHMARK(BM_StatsQuery)->Arg(1)->Arg(0);
BENCHMARK_MAIN();
