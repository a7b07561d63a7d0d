// Whole-process figures under Wine: load (with ageing) and save of a generated list through
// our reader and writer and the real file functions, the floor (reading the file's bytes and
// decoding them), and as the baseline the one-call-per-key private-profile way, at a small N.
// Usage: list_file_wine_bench [songs] [baseline-songs]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/generated_list.h"
#include "bench/wine/bench_clock_win32.h"
#include "persist/list_file.h"
#include "persist/list_file_storage_win32.h"
#include "win32/platform_services_win32.h"

namespace {

std::u16string u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

constexpr std::uint64_t kNowMinutes = 221'878'080ull;


const wchar_t* const kSuffixes[] = {L"title", L"path", L"tlen", L"plen", L"hash", L"playcount",
                                    L"playlength", L"size", L"songlen", L"fplayh", L"fplayl",
                                    L"lplayh", L"lplayl", L"createdh", L"createdl"};

// The private-profile way: one call per key, in the save's and the load's order.
void perKeySave(const PluginState& state, const std::wstring& file) {
    const wchar_t* s = L"ml_ex";
    const wchar_t* settings[] = {L"sortdir", L"sortcol", L"showsize", L"showlength", L"showcreated",
                                 L"showlastp", L"showfirstp", L"showplaylength", L"showplaycount",
                                 L"showrating", L"cwids0", L"cwids1", L"cwids2", L"cwids3", L"cwids4",
                                 L"cwids5", L"cwids6", L"cwids7", L"cwids8", L"playtime", L"plays"};
    for (const wchar_t* k : settings) WritePrivateProfileStringW(s, k, L"1", file.c_str());
    for (std::int32_t i = 0; i < state.songs.count(); ++i) {
        const SongRecord& r = *state.songs.get(i);
        const std::wstring p = L"song" + std::to_wstring(i);
        WritePrivateProfileStringW(s, (p + L"rating").c_str(), std::to_wstring(r.rating).c_str(), file.c_str());
        WritePrivateProfileStringW(s, (p + L"old").c_str(), std::to_wstring(r.newness).c_str(), file.c_str());
        const std::wstring title(r.title.begin(), r.title.end());
        const std::wstring path(r.path.begin(), r.path.end());
        WritePrivateProfileStringW(s, (p + L"title").c_str(), title.c_str(), file.c_str());
        WritePrivateProfileStringW(s, (p + L"path").c_str(), path.c_str(), file.c_str());
        for (std::size_t k = 2; k < sizeof kSuffixes / sizeof *kSuffixes; ++k)
            WritePrivateProfileStringW(s, (p + kSuffixes[k]).c_str(), L"12345", file.c_str());
    }
    WritePrivateProfileStringW(s, L"total", std::to_wstring(state.songs.count()).c_str(), file.c_str());
    WritePrivateProfileStringW(s, L"secs", std::to_wstring(kNowMinutes).c_str(), file.c_str());
}

int perKeyLoad(const std::wstring& file) {
    const wchar_t* s = L"ml_ex";
    const int total = static_cast<int>(GetPrivateProfileIntW(s, L"total", 0, file.c_str()));
    int checksum = 0;
    wchar_t buffer[1024];
    for (int i = 0; i < total; ++i) {
        const std::wstring p = L"song" + std::to_wstring(i);
        for (const wchar_t* k : kSuffixes) {
            if (k == kSuffixes[0] || k == kSuffixes[1])
                checksum += static_cast<int>(GetPrivateProfileStringW(s, (p + k).c_str(), L"", buffer, 1024, file.c_str()));
            else
                checksum += static_cast<int>(GetPrivateProfileIntW(s, (p + k).c_str(), 0, file.c_str()));
        }
        checksum += static_cast<int>(GetPrivateProfileIntW(s, (p + L"rating").c_str(), 0, file.c_str()));
        checksum += static_cast<int>(GetPrivateProfileIntW(s, (p + L"old").c_str(), 0, file.c_str()));
    }
    return checksum;
}

}  // namespace

int main(int argc, char** argv) {
    const int songs = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int baselineSongs = argc > 2 ? std::atoi(argv[2]) : 250;

    wchar_t tempBase[MAX_PATH];
    GetTempPathW(MAX_PATH, tempBase);
    const std::wstring folder = std::wstring(tempBase) + L"ranqo-bench-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring ours = folder + L"\\ml_ranqo_list.ini";
    const std::wstring theirs = folder + L"\\perkey.ini";

    Services services;
    services.localNow = [] { return FileTime::from(kNowMinutes * kFileTimeUnitsPerMinute); };
    services.ansiToUtf16 = platformServices().ansiToUtf16;
    Win32ListFileStorage storage;

    // Save in full (every record new), then the usual quit save (records clean, same groups).
    PluginState state;
    state.listFilePath = u16(ours);
    fillGeneratedSongs(state, songs);
    double t0 = seconds();
    snapshotListFile(state, services, storage);
    const double saveFull = seconds() - t0;
    state.songs.get(0)->rating += 1;  // something to write
    t0 = seconds();
    saveListFile(state, services, storage);
    const double saveClean = seconds() - t0;

    PluginState loaded;
    loaded.listFilePath = u16(ours);
    t0 = seconds();
    loadListFile(loaded, services, storage);
    const double load = seconds() - t0;

    t0 = seconds();
    std::string bytes;
    storage.read(u16(ours), bytes);
    const std::u16string text = decodeProfileBytes(bytes, platformServices().ansiToUtf16);
    const double floor = seconds() - t0;

    // Part of the load's figure, though not the list file's work: the song store's growth.
    double storeAppend = 0.0;
    {
        std::vector<std::unique_ptr<SongRecord>> records;
        for (int i = 0; i < songs; ++i) records.push_back(std::make_unique<SongRecord>());
        SongStore store;
        t0 = seconds();
        for (auto& r : records) store.append(std::move(r));
        storeAppend = seconds() - t0;
    }

    PluginState small;
    fillGeneratedSongs(small, baselineSongs);
    DeleteFileW(theirs.c_str());
    t0 = seconds();
    perKeySave(small, theirs);
    const double perKeyWrite = seconds() - t0;
    t0 = seconds();
    const int checksum = perKeyLoad(theirs);
    const double perKeyRead = seconds() - t0;

    const auto perSong = [](double s, int n) { return s * 1e6 / n; };
    std::printf("songs %d, file %.1f MB, loaded %d songs\n", songs, bytes.size() / 1048576.0,
                static_cast<int>(loaded.songs.count()));
    std::printf("floor (read bytes + decode UTF-16): %8.3f s  %7.2f us/song\n", floor, perSong(floor, songs));
    std::printf("load + age:                          %8.3f s  %7.2f us/song\n", load, perSong(load, songs));
    std::printf("  of which the song store's growth:  %8.3f s  %7.2f us/song\n", storeAppend, perSong(storeAppend, songs));
    std::printf("save, every song in full:            %8.3f s  %7.2f us/song\n", saveFull, perSong(saveFull, songs));
    std::printf("save at quit, songs unchanged:       %8.3f s  %7.2f us/song\n", saveClean, perSong(saveClean, songs));
    std::printf("per-key baseline, %d songs: write %.3f s (%.0f us/song), read %.3f s (%.0f us/song) [%d]\n",
                baselineSongs, perKeyWrite, perSong(perKeyWrite, baselineSongs), perKeyRead,
                perSong(perKeyRead, baselineSongs), checksum);
    std::printf("speed-up per song: save %.0fx, load %.0fx\n",
                perSong(perKeyWrite, baselineSongs) / perSong(saveFull, songs),
                perSong(perKeyRead, baselineSongs) / perSong(load, songs));

    DeleteFileW(ours.c_str());
    DeleteFileW((ours + L".bak").c_str());
    DeleteFileW(theirs.c_str());
    RemoveDirectoryW(folder.c_str());
    return text.empty() ? 1 : 0;
}
