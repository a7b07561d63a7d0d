// Play tracking end to end: the reference host plays real WAV files with its simulated
// player, the real DLL registers and credits every start, and a restart of the host reads
// back what the list file kept; the host's own recent-plays table seeds what it knew first.
//
// Timing: the plug-in credits one point per tick of its 1 s timer while the host answers
// "playing", so a song played for N seconds gets N +/- 1. New songs must reach a rating above
// 3 (songs the host's history knew: above 5) to be kept at quit, hence 5 s and 8 s files.
#include <windows.h>

#include <cstdio>
#include <map>

#include "api/stats_exports_win32.h"
#include "test_support_win32.h"

namespace {

using GetStatsTable = StatsTable*(__cdecl*)();

std::uint64_t value(std::uint32_t low, std::uint32_t high) { return std::uint64_t(high) << 32 | low; }

// The plug-in's "now": local wall-clock time as a FILETIME.
std::uint64_t localNow() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return value(ft.dwLowDateTime, ft.dwHighDateTime);
}

std::uint64_t creationTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return value(data.ftCreationTime.dwLowDateTime, data.ftCreationTime.dwHighDateTime);
}

struct Song {
    const wchar_t* file;
    const char* titleUtf8;
    std::uint32_t milliseconds;
};

// Equal lengths give equal sizes: the second search must tell them apart by title.
constexpr Song kAlpha{L"Alpha.wav", "Alpha", 5000};
constexpr Song kBeta{L"Beta.wav", "\xCE\x92\xCE\xAE\xCF\x84\xCE\xB1", 5000};  // Greek
constexpr Song kGamma{L"Gamma.wav", "Gamma", 5000};
constexpr Song kDelta{L"Delta.wav", "Delta", 8000};

class PlayTrackingEndToEnd : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        music = root + L"\\Music";
        ASSERT_TRUE(CreateDirectoryW(music.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((music + L"\\Moved").c_str(), nullptr));
        for (const Song* song : {&kAlpha, &kBeta, &kGamma, &kDelta})
            ASSERT_TRUE(writeFileBytes(pathOf(*song), makeWav(song->milliseconds, song->titleUtf8)));
    }
    std::wstring pathOf(const Song& song) const { return music + L"\\" + song.file; }

    StatsTable& stats() {
        auto get = reinterpret_cast<GetStatsTable>(
            reinterpret_cast<void*>(GetProcAddress(host.plugins().at(0).module, "return_ranqo")));
        EXPECT_NE(get, nullptr);
        StatsTable* table = get ? get() : nullptr;
        EXPECT_NE(table, nullptr);
        return *table;
    }
    SongStats statsOf(const std::wstring& path) {
        SongStats out{};
        EXPECT_TRUE(stats().StatsQuery(path.c_str(), &out)) << "no statistics for this path";
        return out;
    }
    // Plays from entry first to the end of the playlist, pumping as a host's loop does.
    void playToEnd(std::size_t first) {
        ASSERT_TRUE(host.play(first));
        ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return host.playState() == kStopped; }, 90000));
        ReferenceHost::pump(100);  // a registration armed by the last start
    }

    std::wstring music;
};

TEST_F(PlayTrackingEndToEnd, PlaysAreCountedCreditedMovedAndKeptAcrossRestarts) {
    const std::wstring delta = pathOf(kDelta);
    const std::wstring betaBefore = pathOf(kBeta);
    const std::wstring betaAfter = music + L"\\Moved\\Beta.wav";

    // Run 0: the host alone (no plug-in) plays Delta twice; its recent-plays table keeps it.
    {
        HostOptions options;
        options.pluginDirectory = root;  // holds no ml_*.dll
        options.dataDirectory = dataFolder;
        options.show = false;
        ASSERT_TRUE(host.create(options));
        ASSERT_EQ(host.loadPlugins(), 0u);
        host.addToPlaylist(delta);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(host.play(0));
            ReferenceHost::pump(200);
            host.stop();
        }
        const RecentRow* row = host.playHistory().find(reinterpret_cast<const char16_t*>(delta.c_str()));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->playCount, 2);
        EXPECT_EQ(row->length, 8);
        host.destroy();
    }

    // Run 1: the plug-in imports that history, then the host plays four files in a row.
    startHost();
    for (const Song* song : {&kAlpha, &kBeta, &kGamma, &kDelta}) host.addToPlaylist(pathOf(*song));
    const std::uint64_t runStart = localNow();
    playToEnd(0);
    EXPECT_EQ(host.currentIndex(), 3) << "the player went through the playlist on its own";

    const SongStats alpha = statsOf(pathOf(kAlpha));
    EXPECT_EQ(alpha.playCount, 1);
    EXPECT_GE(alpha.rating, 4);
    EXPECT_LE(alpha.rating, 6);
    EXPECT_EQ(alpha.playLength, alpha.rating);
    EXPECT_EQ(value(alpha.firstPlayLow, alpha.firstPlayHigh), value(alpha.lastPlayLow, alpha.lastPlayHigh));

    // Delta was new to the plug-in but known to the host: seeded with 2 plays of 8 s.
    SongStats seeded = statsOf(delta);
    EXPECT_EQ(seeded.playCount, 3);
    EXPECT_GE(seeded.rating, 7);
    EXPECT_LE(seeded.rating, 9);
    EXPECT_EQ(seeded.playLength, 2 * 8 + seeded.rating);
    EXPECT_EQ(value(seeded.firstPlayLow, seeded.firstPlayHigh), creationTime(delta))
        << "a song the history knows was first played when its file was made";

    // Beta moves to another folder and is played again: found by size and title.
    ASSERT_TRUE(MoveFileW(betaBefore.c_str(), betaAfter.c_str()));
    playToEnd(host.addToPlaylist(betaAfter));
    const std::uint64_t runEnd = localNow();
    const SongStats beta = statsOf(betaAfter);
    EXPECT_EQ(beta.playCount, 2);
    EXPECT_GE(beta.rating, 8);
    EXPECT_LE(beta.rating, 12);
    EXPECT_EQ(beta.playLength, beta.rating);
    SongStats none{};
    EXPECT_FALSE(stats().StatsQuery(betaBefore.c_str(), &none)) << "the record took the new path";
    const SongStats gamma = statsOf(pathOf(kGamma));

    std::printf("credited seconds: Alpha %d, Beta %d (two plays), Gamma %d, Delta %d (plays %d, play length %d)\n",
                alpha.rating, beta.rating, gamma.rating, seeded.rating, seeded.playCount, seeded.playLength);
    host.quitPlugins();
    host.freePlugins();

    const auto list = readListFileKeys(pluginFolder + L"\\ml_ranqo_list.ini");
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.at(L"total"), L"4") << "one record per file, the moved one included";
    EXPECT_EQ(list.at(L"plays"), L"5");
    EXPECT_EQ(list.at(L"playtime"), std::to_wstring(alpha.rating + beta.rating + gamma.rating + seeded.rating));
    std::map<std::wstring, int> groupOfPath;
    for (int i = 0; i < 4; ++i) groupOfPath[list.at(L"song" + std::to_wstring(i) + L"path")] = i;
    ASSERT_EQ(groupOfPath.count(betaBefore), 0u);
    ASSERT_EQ(groupOfPath.count(betaAfter), 1u);
    ASSERT_EQ(groupOfPath.count(delta), 1u);
    const auto field = [&](const std::wstring& path, const wchar_t* name) {
        return list.at(L"song" + std::to_wstring(groupOfPath.at(path)) + name);
    };
    EXPECT_EQ(field(betaAfter, L"playcount"), L"2");
    EXPECT_EQ(field(betaAfter, L"title"), L"\x0392\x03AE\x03C4\x03B1") << "the title from the WAV's INAM";
    EXPECT_EQ(field(betaAfter, L"songlen"), L"5");
    EXPECT_EQ(field(delta, L"playcount"), L"3");
    EXPECT_EQ(field(delta, L"playlength"), std::to_wstring(seeded.playLength));
    EXPECT_EQ(field(delta, L"songlen"), L"8");
    EXPECT_EQ(field(delta, L"old"), L"0") << "a song the history knew is not new";

    // Run 2: the list file and the host's table, as the next start reads them.
    host.destroy();
    startHost();
    const SongStats alpha2 = statsOf(pathOf(kAlpha));
    EXPECT_EQ(alpha2.playCount, 1);
    EXPECT_GE(alpha2.rating, alpha.rating - 1) << "a minute's decay at most";
    EXPECT_LE(alpha2.rating, alpha.rating);
    EXPECT_EQ(alpha2.playLength, alpha.playLength);
    const std::uint64_t alphaPlayed = value(alpha2.lastPlayLow, alpha2.lastPlayHigh);
    EXPECT_GE(alphaPlayed, runStart);
    EXPECT_LE(alphaPlayed, runEnd);

    const SongStats beta2 = statsOf(betaAfter);
    EXPECT_EQ(beta2.playCount, 2);
    EXPECT_EQ(beta2.playLength, beta.playLength);
    EXPECT_GT(value(beta2.lastPlayLow, beta2.lastPlayHigh), value(beta2.firstPlayLow, beta2.firstPlayHigh))
        << "first played at its first path, last played at its new one";
    EXPECT_LE(value(beta2.lastPlayLow, beta2.lastPlayHigh), runEnd);

    const SongStats delta2 = statsOf(delta);
    EXPECT_EQ(delta2.playCount, 3);
    EXPECT_EQ(delta2.playLength, seeded.playLength);

    // The old path is gone from the list but the host's table still has its one play there.
    const SongStats oldBeta = statsOf(betaBefore);
    EXPECT_EQ(oldBeta.playCount, 1);
    EXPECT_EQ(oldBeta.rating, 0) << "an answer from the history alone";
    EXPECT_EQ(oldBeta.playLength, 5);
}

}  // namespace
