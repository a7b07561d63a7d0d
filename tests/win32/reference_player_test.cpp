// The reference host's player as the plug-in sees it: the is-playing answers through pause,
// resume and stop, the basic-file-info answers, the end of the playlist.
#include <windows.h>

#include "test_support_win32.h"

namespace {

class ReferencePlayer : public ::testing::Test {
protected:
    // A fatal check that fails here keeps the test body from running, while TearDown still runs
    // and cleans up what was made.
    void SetUp() override {
        root = makeTempFolder(L"player");
        ASSERT_FALSE(root.empty());
        HostOptions options;
        options.pluginDirectory = root + L"\\plugins";  // no plug-in: the host alone
        options.dataDirectory = root;
        ASSERT_TRUE(CreateDirectoryW(options.pluginDirectory.c_str(), nullptr));
        options.show = false;
        ASSERT_TRUE(host.create(options));
        song = root + L"\\tune.wav";
        // 1,200 ms of sound titled Tune: in whole seconds that is a length of 1, which the tests
        // below expect.
        ASSERT_TRUE(writeFileBytes(song, makeWav(1200, "Tune")));
    }
    void TearDown() override {
        // The host goes first, since a sound file it still held open could keep the folder from
        // being removed.
        host.destroy();
        removeFolder(root);
    }
    // Requests go by the literal numbers the player speaks, not by any declaration.
    LRESULT ask(WPARAM argument, LPARAM request) { return SendMessageW(host.mainWindow(), 0x400, argument, request); }
    // SendMessageW returns after the request has been handled, so the record may live on the
    // caller's stack and its words can be read back straight away.
    LRESULT askWith(std::uint32_t* record, LPARAM request) { return ask(reinterpret_cast<WPARAM>(record), request); }

    std::wstring root;
    std::wstring song;
    ReferenceHost host;
};

// The answer to 104 follows the player: 0 stopped, 1 playing, 3 paused. The same file is listed
// twice so that the step to the next entry and the count in the history can both be checked.
TEST_F(ReferencePlayer, AnswersIsPlayingThroughPauseResumeStopAndTheEnd) {
    host.addToPlaylist(song);
    host.addToPlaylist(song);
    EXPECT_EQ(ask(0, 104), 0);
    ASSERT_TRUE(host.play(0));
    EXPECT_EQ(ask(0, 104), 1);
    // Some playing time comes first, so the position compared during the pause is not merely the
    // starting one.
    ReferenceHost::pump(300);
    host.pause();
    EXPECT_EQ(ask(0, 104), 3);
    const std::uint32_t pausedAt = host.positionMilliseconds();
    ReferenceHost::pump(300);
    EXPECT_EQ(host.positionMilliseconds(), pausedAt) << "paused time does not count";
    // The same call toggles: the second one resumes, and the answer goes from 3 back to 1.
    host.pause();
    EXPECT_EQ(ask(0, 104), 1);
    // 1.2 s each: the player goes on to the second entry, then stops after it.
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return host.currentIndex() == 1; }, 5000));
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return host.playState() == kStopped; }, 5000));
    EXPECT_EQ(ask(0, 104), 0);
    EXPECT_FALSE(host.next()) << "no entry after the last";
    // wchar_t is 16 bits wide on Windows, so the path's units can be read as char16_t without
    // conversion.
    const RecentRow* row = host.playHistory().find(reinterpret_cast<const char16_t*>(song.c_str()));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->playCount, 2) << "one play per start, the same file twice";
    EXPECT_EQ(row->length, 1);

    // A file that went away is skipped, not played.
    ASSERT_TRUE(DeleteFileW(song.c_str()));
    // Both entries name the deleted file, so skipping the first finds nothing playable after it.
    EXPECT_FALSE(host.play(0));
    EXPECT_EQ(ask(0, 104), 0);
}

// Request records are made of 32-bit words, so an address is narrowed to one word; it stays whole
// only where pointers have 32 bits.
template <typename T>
std::uint32_t word(T* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

TEST_F(ReferencePlayer, AnswersEachRequestByItsLiteralNumber) {
    const std::string pluginDirectory = toAnsi(root + L"\\plugins");
    const std::string dataDirectory = toAnsi(root);
    // A zero answer becomes "(none)", because building a string from a null pointer is undefined.
    const auto text = [](LRESULT answer) { return std::string(answer ? reinterpret_cast<const char*>(answer) : "(none)"); };
    EXPECT_EQ(ask(0, 0), 0x5070) << "version";
    EXPECT_EQ(text(ask(0, 336)), pluginDirectory) << "plug-in directory";
    EXPECT_EQ(text(ask(0, 337)), dataDirectory) << "data directory";
    // The numbers on either side of the two directory requests answer 0, so an answer shifted by
    // one would show.
    EXPECT_EQ(ask(0, 335), 0);
    EXPECT_EQ(ask(0, 338), 0);
    host.addToPlaylist(song);
    ASSERT_TRUE(host.play(0));
    EXPECT_EQ(ask(0, 104), 1) << "is playing";
    EXPECT_EQ(ask(0, 103), 0);
    EXPECT_EQ(ask(0, 105), 0);
    host.stop();

    // Basic file info, five words: file name, quick check, length, title, title length.
    wchar_t title[150] = {L'?'};
    std::uint32_t info[5] = {word(song.c_str()), 0, 0, word(title), 150};
    for (LPARAM neighbour : {1290, 1292}) {
        EXPECT_EQ(askWith(info, neighbour), 0);
        EXPECT_EQ(info[2], 0u) << neighbour << " is not the basic-file-info request";
        EXPECT_EQ(title[0], L'?');
    }
    EXPECT_EQ(askWith(info, 1291), 0);
    EXPECT_STREQ(title, L"Tune");
    EXPECT_EQ(info[2], 1u) << "length in seconds at word 2";
    EXPECT_EQ(info[1], 0u) << "the quick check is the caller's";
    EXPECT_EQ(info[4], 150u);

    // File information, two words: owner window, path.
    std::uint32_t fileInfo[2] = {word(host.mainWindow()), word(song.c_str())};
    // The neighbouring number must open nothing; the list of shown boxes grows by one with 1293.
    EXPECT_EQ(askWith(fileInfo, 1292), 0);
    EXPECT_TRUE(host.fileInfoShown.empty());
    EXPECT_EQ(askWith(fileInfo, 1293), 0);
    ASSERT_EQ(host.fileInfoShown.size(), 1u);
    EXPECT_EQ(host.fileInfoShown[0].path, song) << "the path at word 1";
}

TEST_F(ReferencePlayer, BasicFileInfoReadsTheFileOrAnswersNonzero) {
    wchar_t title[150] = {L'?'};
    std::uint32_t record[5] = {word(song.c_str()), 0, 0, word(title), 150};
    EXPECT_EQ(askWith(record, 1291), 0);
    EXPECT_STREQ(title, L"Tune");
    EXPECT_EQ(record[2], 1u);

    const std::wstring untagged = root + L"\\Plain Name.wav";
    ASSERT_TRUE(writeFileBytes(untagged, "not a sound file at all"));
    // The length starts at 7, so the 0 expected below proves that the host wrote it. The title
    // falls back to the file name without its extension.
    std::uint32_t plain[5] = {word(untagged.c_str()), 0, 7, word(title), 150};
    EXPECT_EQ(askWith(plain, 1291), 0);
    EXPECT_STREQ(title, L"Plain Name");
    EXPECT_EQ(plain[2], 0u) << "a length the host cannot tell is 0";

    // Room for three units means two letters and the closing NUL: "Tune" becomes "Tu".
    wchar_t small[3] = {};
    std::uint32_t cut[5] = {word(song.c_str()), 0, 0, word(small), 3};
    EXPECT_EQ(askWith(cut, 1291), 0);
    EXPECT_STREQ(small, L"Tu") << "cut to the caller's buffer";

    const std::wstring missing = root + L"\\gone.wav";
    std::uint32_t gone[5] = {word(missing.c_str()), 0, 0, word(title), 150};
    EXPECT_NE(askWith(gone, 1291), 0);
    std::uint32_t folder[5] = {word(root.c_str()), 0, 0, word(title), 150};
    EXPECT_NE(askWith(folder, 1291), 0) << "a folder is no file";
    // Word 3, the title's address, is 0 here; the last call has no record at all. Both must be
    // refused with a nonzero answer.
    std::uint32_t noBuffer[5] = {word(song.c_str()), 0, 0, 0, 150};
    EXPECT_NE(askWith(noBuffer, 1291), 0);
    EXPECT_NE(askWith(nullptr, 1291), 0);
}

}  // namespace
