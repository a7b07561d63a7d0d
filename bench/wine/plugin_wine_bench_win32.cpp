// Whole-plug-in figures under Wine: the real ml_ranqo.dll inside the reference host, timed at
// start (load and init), at the autosave and at quit, with the floors of the same run (reading
// the list file, reading and checksumming the history, writing the list's bytes in a
// crash-safe replace) and the working set above rest. Two steps, each its own process so
// that the generator's memory never counts for the plug-in:
//   plugin_wine_bench generate <folder> <songs> <history rows> [path units]
//       writes <folder>\Plugins\ml_ranqo_list.ini and the recent-plays table below <folder>\Data
//   plugin_wine_bench run <folder> <dll> [autosaves]
//       copies the DLL into <folder>\Plugins, starts, autosaves, quits; prints key=value lines
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/stats_exports_win32.h"
#include "bench/generated_list.h"
#include "bench/wine/bench_clock_win32.h"
#include "host/recent_table_writer.h"
#include "host/reference_host_win32.h"
#include "model/history_table.h"
#include "model/recent_table.h"
#include "persist/list_file.h"
#include "persist/list_file_storage_win32.h"
#include "persist/list_layout.h"
#include "tests/win32/import_patch_win32.h"
#include "win32/platform_services_win32.h"

namespace {

std::wstring wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }
std::u16string u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

std::size_t workingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

// The highest working set seen since the last reset, sampled every millisecond.
class PeakSampler {
public:
    PeakSampler() : worker([this] {
        while (!done.load()) {
            const std::size_t now = workingSet();
            std::size_t seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            Sleep(1);
        }
    }) {}
    ~PeakSampler() {
        done = true;
        worker.join();
    }
    void reset() { peak = workingSet(); }
    std::size_t highest() {
        const std::size_t now = workingSet();
        return std::max(now, peak.load());
    }

private:
    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{0};
    std::thread worker;
};

double mb(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::string readAll(const std::wstring& path) {
    std::string bytes;
    Win32ListFileStorage().read(u16(path), bytes);
    return bytes;
}

std::uint32_t fnv1a(const std::string& bytes, std::uint32_t hash = 2166136261u) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
    return hash;
}

std::u16string songPath(int i, int pathUnits) {
    const std::string n = std::to_string(i);
    std::u16string path = u"D:\\Music\\Some Artist\\Some Album (2004)\\" + std::u16string(n.begin(), n.end()) +
                          u" - A song title of usual length.mp3";
    if (pathUnits > static_cast<int>(path.size()))
        path.insert(9, std::u16string(static_cast<std::size_t>(pathUnits) - path.size(), u'x'));
    return path;
}

void appendUtf16(std::string& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
}

std::u16string decimal(long long value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

// The list file our save writes for the generated store, streamed group by group to disk: a
// list of 500 MB cannot be built in memory in a 32-bit process (that is one of the figures).
// The settings come from our own writer for an empty store; the groups follow in its order.
bool writeList(const std::wstring& file, int songs, int pathUnits, const Services& services) {
    PluginState empty;
    empty.settings.widthsDirty = true;
    const FileTime now = services.localNow();
    std::vector<std::int32_t> writtenAs;
    const ListFileWrites plan = planListFileWrites(empty, now, writtenAs, true);
    std::string bytes;
    const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
        bytes.append(piece);
        return true;
    };
    ListTextWriter writer(plan, &sink, 1u << 16);
    if (!writer.finish()) return false;
    std::string totalKey;
    appendUtf16(totalKey, u"total=");
    const std::size_t at = bytes.find(totalKey);
    if (at == std::string::npos) return false;
    bytes.resize(at);

    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    const auto flush = [&](bool always) {
        if (!always && bytes.size() < (1u << 22)) return;
        DWORD written = 0;
        ok = ok && WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size();
        bytes.clear();
    };
    for (int i = 0; i < songs; ++i) {
        PluginState one;
        fillGeneratedSongs(one, i + 1, i);
        SongRecord& r = *one.songs.get(0);
        if (pathUnits > 0) {
            r.path = songPath(i, pathUnits);
            r.pathHash = PathHash(r.path);
        }
        const std::u16string key = u"song" + decimal(i);
        const auto line = [&](std::u16string_view suffix, std::u16string_view value) {
            appendUtf16(bytes, key);
            appendUtf16(bytes, suffix);
            appendUtf16(bytes, u"=");
            appendUtf16(bytes, value);
            appendUtf16(bytes, u"\r\n");
        };
        const auto number = [&](std::u16string_view suffix, long long value) {
            line(suffix, decimal(static_cast<std::int32_t>(value)));
        };
        number(u"rating", r.rating);
        number(u"old", r.newness);
        line(u"title", r.title);
        line(u"path", r.path);
        number(u"tlen", static_cast<long long>(r.title.size()));
        number(u"plen", static_cast<long long>(r.path.size()));
        number(u"hash", static_cast<std::int32_t>(r.pathHash));
        number(u"playcount", r.playCount);
        number(u"playlength", r.playLength);
        number(u"size", r.sizeKb);
        number(u"songlen", r.songLength);
        number(u"fplayh", static_cast<std::int32_t>(r.firstPlayed.high));
        number(u"fplayl", static_cast<std::int32_t>(r.firstPlayed.low));
        number(u"lplayh", static_cast<std::int32_t>(r.lastPlayed.high));
        number(u"lplayl", static_cast<std::int32_t>(r.lastPlayed.low));
        number(u"createdh", static_cast<std::int32_t>(r.created.high));
        number(u"createdl", static_cast<std::int32_t>(r.created.low));
        flush(false);
    }
    appendUtf16(bytes, u"total=" + decimal(songs) + u"\r\nsecs=" +
                           decimal(static_cast<std::int32_t>(static_cast<std::uint32_t>(now.value() / kFileTimeUnitsPerMinute))) +
                           u"\r\n");
    flush(true);
    ok = CloseHandle(out) && ok;
    return ok;
}

int generate(const std::wstring& folder, int songs, int rows, int pathUnits) {
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\Plugins").c_str(), nullptr);
    CreateDirectoryW((folder + L"\\Data").c_str(), nullptr);
    CreateDirectoryW((folder + L"\\Data\\Plugins").c_str(), nullptr);
    CreateDirectoryW((folder + L"\\Data\\Plugins\\ml").c_str(), nullptr);
    Services services = platformServices();
    Win32ListFileStorage storage;
    if (songs > 0 && !writeList(folder + L"\\Plugins\\ml_ranqo_list.ini", songs, pathUnits, services)) return 1;
    if (rows > 0) {
        // Paths of the list's shape, half of them songs of the list, the rest other files.
        std::vector<RecentRow> table;
        table.reserve(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i)
            table.push_back({songPath(i % 2 == 0 ? i / 2 : songs + i, pathUnits), 1 + i % 20, 180 + i % 200,
                             1'600'000'000 + i});
        std::string data, index;
        if (!writeRecentTable(table, data, index)) return 1;
        const std::u16string base = u16(folder + L"\\Data\\Plugins\\ml\\recent");
        if (!storage.replace(base + u".dat", data) || !storage.replace(base + u".idx", index)) return 1;
    }
    return 0;
}

// Finds the plug-in's thread timers: user32!SetTimer in the DLL's import table is pointed at
// a wrapper that notes the autosave's procedure, so the bench can run one autosave at will.
using SetTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);
SetTimerFunction realSetTimer = nullptr;
TIMERPROC autosaveProc = nullptr;
UINT_PTR autosaveId = 0;
constexpr UINT kAutosaveElapse = 10 * 60 * 1000;

UINT_PTR WINAPI noteSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    const UINT_PTR answer = realSetTimer(window, id, elapse, proc);
    if (!window && elapse == kAutosaveElapse) {
        autosaveProc = proc;
        autosaveId = answer;
    }
    return answer;
}

bool hookSetTimer(HMODULE module) {
    realSetTimer = reinterpret_cast<SetTimerFunction>(
        patchImport(module, "user32.dll", "SetTimer", reinterpret_cast<void*>(&noteSetTimer)));
    return realSetTimer != nullptr;
}

FILETIME writeTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

bool sameTime(FILETIME a, FILETIME b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// How far the highest sample rose above where the work began; none when it never did.
std::size_t above(std::size_t highest, std::size_t base) { return highest > base ? highest - base : 0; }

int run(const std::wstring& folder, const std::wstring& dll, int autosaves) {
    const std::wstring plugins = folder + L"\\Plugins";
    const std::wstring list = plugins + L"\\ml_ranqo_list.ini";
    const std::wstring data = folder + L"\\Data";
    const std::wstring plugin = plugins + L"\\ml_ranqo.dll";
    if (!CopyFileW(dll.c_str(), plugin.c_str(), FALSE)) return 2;

    // Floors: the list file's bytes, and both history files read and checksummed.
    double t0 = seconds();
    const std::string listBytes = readAll(list);
    const double listFloor = seconds() - t0;
    t0 = seconds();
    const std::uint32_t sum = fnv1a(readAll(data + L"\\Plugins\\ml\\recent.idx"),
                                    fnv1a(readAll(data + L"\\Plugins\\ml\\recent.dat")));
    const double historyFloor = seconds() - t0;

    PeakSampler sampler;
    ReferenceHost host;
    HostOptions options;
    options.pluginDirectory = plugins;
    options.dataDirectory = data;
    options.show = false;
    if (!host.create(options)) return 3;

    const std::size_t beforeDll = workingSet();
    HMODULE module = LoadLibraryW(plugin.c_str());
    if (!module) return 4;
    const std::size_t dllResident = workingSet() - beforeDll;
    const bool hooked = hookSetTimer(module);

    sampler.reset();
    const std::size_t beforeStart = workingSet();
    t0 = seconds();
    host.loadPlugins();
    const double start = seconds() - t0;
    const std::size_t startPeak = sampler.highest();
    const std::size_t rest = workingSet();

    using ReturnStats = StatsTable*(__cdecl*)();
    auto returnStats = reinterpret_cast<ReturnStats>(reinterpret_cast<void*>(GetProcAddress(module, "return_ranqo")));
    StatsTable* stats = returnStats ? returnStats() : nullptr;

    // Autosaves: "changed" after one path was rewritten (the song is written in full), then
    // "unchanged" right after it.
    std::vector<double> changed, unchanged, written;
    std::size_t autosavePeak = 0;
    bool unchangedWrote = false;
    for (int k = 0; k < autosaves && autosaveProc && stats; ++k) {
        // Mode -5 puts the replacement in place of the match and all behind it.
        const std::wstring from = L"\\" + std::to_wstring(k) + L" - A song";
        const std::wstring to = L"\\" + std::to_wstring(k) + L" - Another song.mp3";
        stats->PathRewrite(from.c_str(), to.c_str(), -5);
        const std::size_t base = workingSet();
        sampler.reset();
        t0 = seconds();
        const FILETIME beforeAutosave = writeTime(list);
        autosaveProc(nullptr, WM_TIMER, autosaveId, GetTickCount());
        changed.push_back(seconds() - t0);
        // The write may go on on a thread of its own: its time and memory count too, apart.
        while (sameTime(beforeAutosave, writeTime(list)) && seconds() - t0 < 30) Sleep(2);
        written.push_back(seconds() - t0);
        autosavePeak = std::max(autosavePeak, above(sampler.highest(), base));
        const FILETIME lastWrite = writeTime(list);
        t0 = seconds();
        autosaveProc(nullptr, WM_TIMER, autosaveId, GetTickCount());
        unchanged.push_back(seconds() - t0);
        Sleep(200);  // a write it might have started would show by now
        unchangedWrote |= !sameTime(lastWrite, writeTime(list));
    }
    // An autosave after another host wrote the list: the worker reads it, the next turn
    // merges it on the player's thread and starts the write. Both turns are timed on the
    // player's thread, and the time until the file is written.
    double mergeFirst = -1, mergeSecond = -1, mergeWritten = -1;
    std::size_t mergePeak = 0;
    // Not on the biggest lists: the other host's copy would not fit beside them in this process.
    if (autosaves > 0 && autosaveProc && stats && listBytes.size() < (256u << 20)) {
        // A change of ours, then another host's save with one more play in the totals: the
        // merge has both to write.
        stats->PathRewrite(L"\\1 - Another song", L"\\1 - A merged song.mp3", -5);
        std::string bytes = readAll(list);
        const std::string plays("p\0l\0a\0y\0s\0=\0", 12);
        const auto at = bytes.find(plays);
        if (at != std::string::npos) bytes.insert(at + plays.size(), std::string("1\0", 2));
        Win32ListFileStorage other;
        other.replace(u16(list), bytes);
        const FILETIME written = writeTime(list);
        t0 = seconds();
        autosaveProc(nullptr, WM_TIMER, autosaveId, GetTickCount());
        mergeFirst = seconds() - t0;
        Sleep(3000);  // the read on the worker is long done
        const std::size_t mergeBase = workingSet();
        sampler.reset();
        t0 = seconds();
        autosaveProc(nullptr, WM_TIMER, autosaveId, GetTickCount());
        mergeSecond = seconds() - t0;
        while (sameTime(written, writeTime(list)) && seconds() - t0 < 30) Sleep(2);
        mergeWritten = seconds() - t0;
        mergePeak = above(sampler.highest(), mergeBase);
        // The autosave's thread goes on a little past the replace (it frees what it wrote
        // from): quit measures its own work, not the end of that.
        Sleep(1000);
    }
    // A worker-thread write, if any, finishes before quit measures its own.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);

    const FILETIME beforeQuit = writeTime(list);
    const std::size_t quitBase = workingSet();
    sampler.reset();
    t0 = seconds();
    host.quitPlugins();
    const double quit = seconds() - t0;
    // Quit frees the records as it goes: the working set may end below where it began. It may
    // also begin above rest, holding what an autosave left for it to free (a merge's records,
    // a snapshot), and free that before it reads the list: its peak counts from the lower.
    const std::size_t quitPeak = above(sampler.highest(), std::min(quitBase, rest));
    const bool quitWrote = !sameTime(beforeQuit, writeTime(list));

    // Quit's floor: the same number of bytes through the crash-safe replace.
    const std::u16string floorFile = u16(folder + L"\\floor.ini");
    Win32ListFileStorage storage;
    storage.replace(floorFile, std::string(1, 'x'));
    t0 = seconds();
    storage.replace(floorFile, listBytes);
    const double quitFloor = seconds() - t0;
    DeleteFileW(reinterpret_cast<const wchar_t*>(floorFile.c_str()));
    DeleteFileW((folder + L"\\floor.ini.bak").c_str());

    host.freePlugins();
    FreeLibrary(module);
    host.destroy();

    const std::string after = readAll(list);
    // "total=" in the UTF-16 LE file the save wrote.
    const std::string totalKey("t\0o\0t\0a\0l\0=\0", 12);
    const auto at = after.find(totalKey);
    int total = -1;
    if (at != std::string::npos) {
        total = 0;
        for (std::size_t i = at + 12; i + 1 < after.size() && after[i] >= '0' && after[i] <= '9'; i += 2)
            total = total * 10 + (after[i] - '0');
    }

    std::printf("file_mb=%.1f\n", mb(listBytes.size()));
    std::printf("list_floor_ms=%.1f\nhistory_floor_ms=%.1f\nhistory_sum=%08x\n", listFloor * 1e3, historyFloor * 1e3, sum);
    std::printf("dll_resident_mb=%.1f\n", mb(dllResident));
    std::printf("start_ms=%.1f\nstart_peak_mb=%.1f\n", start * 1e3, mb(startPeak > beforeStart ? startPeak - beforeStart : 0));
    std::printf("rest_mb=%.1f\n", mb(rest));
    std::printf("hooked=%d\n", hooked ? 1 : 0);
    if (!changed.empty()) {
        std::printf("autosave_changed_ms=%.1f\nautosave_unchanged_ms=%.1f\n", median(changed) * 1e3, median(unchanged) * 1e3);
        std::printf("autosave_written_ms=%.1f\n", median(written) * 1e3);
        std::printf("autosave_unchanged_wrote=%d\nautosave_peak_mb=%.1f\n", unchangedWrote ? 1 : 0, mb(autosavePeak));
    }
    if (mergeFirst >= 0)
        std::printf("merge_first_ms=%.1f\nmerge_second_ms=%.1f\nmerge_written_ms=%.1f\nmerge_peak_mb=%.1f\n",
                    mergeFirst * 1e3, mergeSecond * 1e3, mergeWritten * 1e3, mb(mergePeak));
    std::printf("quit_ms=%.1f\nquit_floor_ms=%.1f\nquit_peak_mb=%.1f\nquit_wrote=%d\nsaved_total=%d\n", quit * 1e3,
                quitFloor * 1e3, mb(quitPeak), quitWrote ? 1 : 0, total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "generate") == 0)
        return generate(wide(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argc > 5 ? std::atoi(argv[5]) : 0);
    if (argc >= 4 && std::strcmp(argv[1], "run") == 0)
        return run(wide(argv[2]), wide(argv[3]), argc > 4 ? std::atoi(argv[4]) : 3);
    std::fprintf(stderr, "usage: plugin_wine_bench generate <folder> <songs> <rows> [path units]\n"
                         "       plugin_wine_bench run <folder> <dll> [autosaves]\n");
    return 1;
}
