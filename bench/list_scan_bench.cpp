// The start's walk of a big list file on its own: the text fed to a scan in the pieces a read
// hands over, with and without the layout recorded in the same walks, then the layout bound
// to the records read. Run under `perf record` to see where each line's cycles go.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench/generated_list.h"
#include "bench/list_in_memory.h"
#include "persist/ini_codec.h"
#include "persist/list_file.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout.h"

namespace {

// What a read hands over at once: 16 MB of UTF-16.
constexpr std::size_t kPieceUnits = std::size_t{8} << 20;

// The decoded text of a list of n songs as our save writes it.
const std::u16string& listText(int songs) {
    static std::map<int, std::u16string> texts;
    std::u16string& text = texts[songs];
    if (text.empty()) {
        PluginState state;
        state.listFilePath = u"C:\\Plugins\\ml_ranqo_list.ini";
        fillGeneratedSongs(state, songs);
        MemoryStorage storage;
        saveListFile(state, services(), storage);
        text = decodeProfileBytes(storage.content, latin1);
    }
    return text;
}

// Feeds `text` to the scan in pieces of whole lines of about kPieceUnits, as a read does.
void feed(ListFileScan& scan, std::u16string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.size(), at + kPieceUnits);
        while (end < text.size() && text[end - 1] != u'\n') ++end;
        scan.add(text.substr(at, end - at), 0, end == text.size());
        at = end;
    }
}

// range(0): songs; range(1): pieces each part is walked in (0: one a core); range(2): layout.
void BM_ScanWalk(benchmark::State& state) {
    const std::u16string& text = listText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ListFileScan scan(kListSection, listFileSettingNames(), static_cast<std::size_t>(state.range(1)));
        ListLayout layout;
        ListLayoutRecorder recorder(layout, kListSection);
        if (state.range(2)) scan.recordLayout(recorder);
        feed(scan, text);
        recorder.finish();
        benchmark::DoNotOptimize(scan.presentGroups().size());
        benchmark::DoNotOptimize(layout.heldBytes());
    }
    state.counters["MB"] = static_cast<double>(text.size() * 2) / 1048576.0;
}

// The bind of a layout recorded in the walk to the records read from the same scan.
void BM_Bind(benchmark::State& state) {
    const std::u16string& text = listText(static_cast<int>(state.range(0)));
    ListFileScan scan(kListSection, listFileSettingNames());
    ListLayout recorded;
    ListLayoutRecorder recorder(recorded, kListSection);
    scan.recordLayout(recorder);
    feed(scan, text);
    recorder.finish();
    PluginState read;
    readListFile(scan, read, FileTime::from(kNowMinutes * kFileTimeUnitsPerMinute));
    for (auto _ : state) {
        ListLayout layout = recorded;
        bindListLayout(layout, scan, read.songs, static_cast<std::size_t>(state.range(1)));
        benchmark::DoNotOptimize(layout.heldBytes());
    }
    releaseSongs(read.songs);
}

}  // namespace

BENCHMARK(BM_ScanWalk)
    ->ArgsProduct({{200000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Bind)->ArgsProduct({{200000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
