// One whole session, end to end: the session `make run` shows in its screenshots, driven with
// real input through the reference host's windows, without the pictures. After the restart
// the view and the list file hold what the session did: the cleared song gone, the others
// with the plays, times and ratings their playing earned, and the player got the enqueued and
// the dragged songs in order.
//
// Timing: each file plays 6 s and the plug-in credits one point per tick of its 1 s timer
// while the host plays, so a play earns 6 +/- 1; every start of the host may age a rating by
// one point when a minute boundary passed since the last save.
#include <windows.h>

#include <algorithm>
#include <map>

#include "test_support_win32.h"
#include "tests/session/session_win32.h"

namespace {

int number(const std::map<std::wstring, std::wstring>& keys, const std::wstring& key) {
    const auto it = keys.find(key);
    return it == keys.end() ? -999 : std::stoi(it->second);
}

TEST(SessionEndToEnd, WhatThePersonDidIsWhatTheRestartShows) {
    TempFolder root(L"session");
    const SessionReport report = runSession(root.path, testProgramFolder() + L"\\ml_ranqo.dll");
    for (const std::wstring& failure : report.failures) ADD_FAILURE() << std::string(failure.begin(), failure.end());
    ASSERT_TRUE(report.failures.empty());
    const auto& songs = sessionSongs();

    // A click on Title sorted the view by title (ASCII letters first, then by code unit), and
    // said so; Delete cleared a row and Ctrl+Z brought it back; the export wrote the ranking as
    // a playlist.
    EXPECT_EQ(report.sortedByTitle, (std::vector<std::wstring>{songs[3].shown, songs[2].shown, songs[0].shown, songs[1].shown}));
    EXPECT_EQ(report.sortedStatus.rfind(L"Sorted by Title, ascending.", 0), 0u);
    EXPECT_EQ(report.rowsAfterDeleteKey, 3);
    EXPECT_EQ(report.rowsAfterUndo, 4);
    EXPECT_EQ(report.exported.rfind("#EXTM3U\r\n#EXTINF:", 0), 0u) << report.exported;
    const std::wstring music = root.path + L"\\music\\";
    auto pathOf = [&](int i) { return music + songs[static_cast<std::size_t>(i)].file; };

    // The player: the session's three files, then the two enqueued in the rows' order, then
    // the dragged one.
    std::vector<std::wstring> expected{pathOf(2), pathOf(3), pathOf(4)};
    expected.insert(expected.end(), report.enqueued.begin(), report.enqueued.end());
    EXPECT_EQ(report.playlistAfterEnqueue, expected);
    expected.push_back(pathOf(3));
    EXPECT_EQ(report.playlistAfterDrag, expected);

    // The view after the restart: four songs, the double-clicked one first with its two plays.
    struct Want {
        int song;
        const wchar_t* playCount;
        int seconds;  // play length
    } want[] = {{2, L"2", 12}, {3, L"1", 6}, {0, L"1", 6}, {1, L"1", 6}};
    ASSERT_EQ(report.rowsAfterRestart.size(), 4u);
    EXPECT_EQ(report.rowsAfterRestart[0].title, songs[2].shown);
    for (const Want& w : want) {
        SCOPED_TRACE(w.song);
        const auto row = std::find_if(report.rowsAfterRestart.begin(), report.rowsAfterRestart.end(),
                                      [&](const SessionRow& r) { return r.title == songs[static_cast<std::size_t>(w.song)].shown; });
        ASSERT_NE(row, report.rowsAfterRestart.end());
        EXPECT_EQ(row->playCount, w.playCount);
        // "m:ss"
        const int seconds = std::stoi(row->playLength.substr(0, row->playLength.find(L':'))) * 60 +
                            std::stoi(row->playLength.substr(row->playLength.find(L':') + 1));
        EXPECT_NEAR(seconds, w.seconds, 1 + (w.seconds > 6));
    }

    // The list file the restart wrote: the cleared song in no group, the ratings what the plays
    // earned less the ageing of three starts at most, all still new.
    const auto keys = readListFileKeys(root.path + L"\\Plugins\\ml_ranqo_list.ini");
    EXPECT_EQ(number(keys, L"total"), 4);
    EXPECT_EQ(number(keys, L"plays"), 6) << "two earlier, three played, one double-clicked";
    std::map<std::wstring, int> ratingOf;
    for (int g = 0; g < 4; ++g) {
        const std::wstring group = L"song" + std::to_wstring(g);
        ratingOf[keys.at(group + L"path")] = number(keys, group + L"rating");
        EXPECT_GT(number(keys, group + L"old"), 0) << "played within the last day: still new";
    }
    EXPECT_EQ(ratingOf.count(report.cleared), 0u);
    const int earned[] = {6, 6, 12, 6};
    const int ages[] = {2, 2, 1, 1};  // starts since the song's last play, each may age it by one
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(ratingOf.count(pathOf(i)), 1u);
        EXPECT_LE(ratingOf[pathOf(i)], earned[i] + 1 + (i == 2));
        EXPECT_GE(ratingOf[pathOf(i)], earned[i] - 1 - (i == 2) - ages[i]);
    }
}

}  // namespace
