// The reference host's player as the plug-in sees it: the is-playing answers through pause,
// resume and stop, the basic-file-info answers, the end of the playlist.
#include <windows.h>

#include "test_support_win32.h"

namespace {

class ReferencePlayer : public ::testing::Test {
protected:
    void SetUp() override {
        root = makeTempFolder(L"player");
        ASSERT_FALSE(root.empty());
        HostOptions options;
        options.pluginDirectory = root;  // no plug-in: the host alone
        options.dataDirectory = root;
        options.show = false;
        ASSERT_TRUE(host.create(options));
        song = root + L"\\tune.wav";
        ASSERT_TRUE(writeFileBytes(song, makeWav(1200, "Tune")));
    }
    void TearDown() override {
        host.destroy();
        removeFolder(root);
    }
    LRESULT ask(WPARAM argument, LPARAM request) { return SendMessageW(host.mainWindow(), kHostMessage, argument, request); }

    std::wstring root;
    std::wstring song;
    ReferenceHost host;
};

TEST_F(ReferencePlayer, AnswersIsPlayingThroughPauseResumeStopAndTheEnd) {
    host.addToPlaylist(song);
    host.addToPlaylist(song);
    EXPECT_EQ(ask(0, kHostIsPlaying), 0);
    ASSERT_TRUE(host.play(0));
    EXPECT_EQ(ask(0, kHostIsPlaying), 1);
    ReferenceHost::pump(300);
    host.pause();
    EXPECT_EQ(ask(0, kHostIsPlaying), 3);
    const std::uint32_t pausedAt = host.positionMilliseconds();
    ReferenceHost::pump(300);
    EXPECT_EQ(host.positionMilliseconds(), pausedAt) << "paused time does not count";
    host.pause();
    EXPECT_EQ(ask(0, kHostIsPlaying), 1);
    // 1.2 s each: the player goes on to the second entry, then stops after it.
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return host.currentIndex() == 1; }, 5000));
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return host.playState() == kStopped; }, 5000));
    EXPECT_EQ(ask(0, kHostIsPlaying), 0);
    EXPECT_FALSE(host.next()) << "no entry after the last";
    const RecentRow* row = host.playHistory().find(reinterpret_cast<const char16_t*>(song.c_str()));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->playCount, 2) << "one play per start, the same file twice";
    EXPECT_EQ(row->length, 1);

    // A file that went away is skipped, not played.
    ASSERT_TRUE(DeleteFileW(song.c_str()));
    EXPECT_FALSE(host.play(0));
    EXPECT_EQ(ask(0, kHostIsPlaying), 0);
}

TEST_F(ReferencePlayer, BasicFileInfoReadsTheFileOrAnswersNonzero) {
    wchar_t title[kBasicInfoTitleChars] = {L'?'};
    BasicFileInfoRecord record{song.c_str(), 0, 0, title, kBasicInfoTitleChars};
    EXPECT_EQ(ask(reinterpret_cast<WPARAM>(&record), kHostGetBasicFileInfo), 0);
    EXPECT_STREQ(title, L"Tune");
    EXPECT_EQ(record.length, 1);

    const std::wstring untagged = root + L"\\Plain Name.wav";
    ASSERT_TRUE(writeFileBytes(untagged, "not a sound file at all"));
    record = BasicFileInfoRecord{untagged.c_str(), 0, 0, title, kBasicInfoTitleChars};
    EXPECT_EQ(ask(reinterpret_cast<WPARAM>(&record), kHostGetBasicFileInfo), 0);
    EXPECT_STREQ(title, L"Plain Name");
    EXPECT_EQ(record.length, 0);

    wchar_t small[3] = {};
    record = BasicFileInfoRecord{song.c_str(), 0, 0, small, 3};
    EXPECT_EQ(ask(reinterpret_cast<WPARAM>(&record), kHostGetBasicFileInfo), 0);
    EXPECT_STREQ(small, L"Tu") << "cut to the caller's buffer";

    const std::wstring missing = root + L"\\gone.wav";
    record = BasicFileInfoRecord{missing.c_str(), 0, 0, title, kBasicInfoTitleChars};
    EXPECT_NE(ask(reinterpret_cast<WPARAM>(&record), kHostGetBasicFileInfo), 0);
    record = BasicFileInfoRecord{root.c_str(), 0, 0, title, kBasicInfoTitleChars};
    EXPECT_NE(ask(reinterpret_cast<WPARAM>(&record), kHostGetBasicFileInfo), 0) << "a folder is no file";
}

}  // namespace
