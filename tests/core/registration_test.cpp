#include "tracking/registration.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <map>

namespace {

constexpr FileTime kNow{0x1111, 0x01DA0000};
constexpr FileTime kCreated{0x2222, 0x01D90000};

struct HostAnswer {
    std::int32_t result = 0;
    std::u16string title;  // written into the buffer even when the result is not 0
    std::int32_t length = 0;
};

class Registration : public ::testing::Test {
protected:
    Services services() {
        Services s;
        s.localNow = [] { return kNow; };
        s.lookupFile = [this](std::u16string_view path) -> std::optional<FileFacts> {
            ++lookups;
            auto it = disk.find(std::u16string(path));
            if (it == disk.end()) return std::nullopt;
            return it->second;
        };
        return s;
    }
    RegistrationHooks hooks() {
        RegistrationHooks h;
        h.requestFileInfo = [this](const std::u16string& path, BasicFileInfo& info) {
            ++infoRequests;
            EXPECT_EQ(info.title[0], u'\0');  // the buffer starts empty
            auto it = host.find(path);
            if (it == host.end()) return std::int32_t{-1};
            std::copy_n(it->second.title.begin(),
                        std::min(it->second.title.size(), info.title.size()), info.title.begin());
            info.length = it->second.length;
            return it->second.result;
        };
        h.refreshRow = [this](std::int32_t row) { refreshed.push_back(row); };
        h.rebuildView = [this] { ++rebuilds; };
        return h;
    }
    void addFile(const std::u16string& path, std::uint64_t bytes, HostAnswer answer) {
        disk[path] = FileFacts{bytes, kCreated};
        host[path] = std::move(answer);
    }
    SongRecord& addSong(const std::u16string& path, const std::u16string& title, std::int32_t sizeKb) {
        auto r = std::make_unique<SongRecord>();
        r->path = path;
        r->pathHash = PathHash(path);
        r->title = title;
        r->sizeKb = sizeKb;
        r->playCount = 5;
        r->iconState = kIconNormal;
        r->viewRow = 40 + state.songs.count();
        const std::int32_t i = state.songs.append(std::move(r));
        return *state.songs.get(i);
    }
    void play(const std::u16string& path) {
        ASSERT_TRUE(setCurrentPath(state, path.c_str()));
        registerPlay(state, services(), hooks());
    }
    SongRecord& current() { return *state.songs.get(state.currentSong); }

    PluginState state;
    std::map<std::u16string, FileFacts> disk;
    std::map<std::u16string, HostAnswer> host;
    int lookups = 0, infoRequests = 0, rebuilds = 0;
    std::vector<std::int32_t> refreshed;
};

TEST_F(Registration, KnownPathCountsThePlayOnlyAndMakesItCurrent) {
    addSong(u"C:\\one.mp3", u"One", 10);
    SongRecord& two = addSong(u"C:\\two.mp3", u"Two", 20);
    state.totals.plays = 41;
    play(u"C:\\two.mp3");
    EXPECT_EQ(state.currentSong, 1);
    EXPECT_EQ(two.playCount, 6);
    EXPECT_EQ(two.lastPlayed, kNow);
    EXPECT_EQ(two.dirty, 1);
    EXPECT_EQ(state.totals.plays, 42);
    EXPECT_EQ(state.songs.count(), 2);
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(lookups + infoRequests, 0);  // the path alone decides
    EXPECT_TRUE(refreshed.empty());        // no current song before: nothing to redraw
}

TEST_F(Registration, SameFileTwiceFirstPutsItsIconToRest) {
    SongRecord& song = addSong(u"C:\\a.mp3", u"A", 1);
    play(u"C:\\a.mp3");
    song.iconState = kIconPlaying;  // as a tick leaves it
    song.newness = 2000;
    play(u"C:\\a.mp3");
    EXPECT_EQ(song.iconState, kIconNew);  // resting state while the countdown runs
    EXPECT_EQ(refreshed, std::vector<std::int32_t>{song.viewRow});
    EXPECT_EQ(song.playCount, 7);
    EXPECT_EQ(state.currentSong, 0);
    EXPECT_EQ(state.totals.plays, 2);

    // A countdown below 0 (aged at load) still rests on new; only 0 rests on normal.
    for (const auto& [newness, rest] : {std::pair{-500, kIconNew}, std::pair{0, kIconNormal}}) {
        song.iconState = kIconPlaying;
        song.newness = newness;
        play(u"C:\\a.mp3");
        EXPECT_EQ(song.iconState, rest) << newness;
    }
}

TEST_F(Registration, PathCompareIsExactCaseIncluded) {
    addSong(u"C:\\Song.mp3", u"Song", 1);
    play(u"C:\\song.mp3");  // missing on disk: a new record
    EXPECT_EQ(state.songs.count(), 2);
    EXPECT_EQ(state.currentSong, 1);
}

// The second search, after the path missed: size in KB and (cleaned) title, whatever the
// buffer holds.
TEST_F(Registration, SecondSearchBySizeAndTitle) {
    struct Case {
        const char* what;
        std::u16string storedTitle;
        std::int32_t storedKb;
        HostAnswer answer;
        bool found;
    };
    const std::vector<Case> cases{
        {"moved, same title", u"Title", 100, {0, u"3:45 - Artist - Title", 225}, true},
        {"size differs", u"Title", 101, {0, u"3:45 - Artist - Title", 225}, false},
        {"title differs in case", u"title", 100, {0, u"Title", 225}, false},
        {"failed request, buffer still holds the title", u"Title", 100, {1, u"Title", 0}, true},
        {"failed request, empty buffer, empty stored title", u"", 100, {1, u"", 0}, true},
    };
    for (const auto& c : cases) {
        PluginState fresh;
        std::swap(state.totals, fresh.totals);
        releaseSongs(state.songs);
        state.currentSong = -1;
        rebuilds = 0;
        addSong(u"C:\\Other\\x.mp3", u"Other", 100);
        addSong(u"C:\\Old\\song.mp3", c.storedTitle, c.storedKb);
        addFile(u"D:\\New\\song.mp3", 100 * 1024 + 1023, c.answer);
        play(u"D:\\New\\song.mp3");
        if (c.found) {
            EXPECT_EQ(state.songs.count(), 2) << c.what;
            EXPECT_EQ(state.currentSong, 1) << c.what;
            EXPECT_EQ(current().path, u"D:\\New\\song.mp3") << c.what;
            EXPECT_EQ(current().pathHash, PathHash(u"D:\\New\\song.mp3")) << c.what;
            EXPECT_EQ(current().playCount, 6) << c.what;
            EXPECT_EQ(current().title, c.storedTitle) << c.what;  // the title stays
            EXPECT_EQ(rebuilds, 0) << c.what;
        } else {
            EXPECT_EQ(state.songs.count(), 3) << c.what;
            EXPECT_EQ(state.currentSong, 2) << c.what;
            EXPECT_EQ(rebuilds, 1) << c.what;
        }
        EXPECT_EQ(state.totals.plays, 1) << c.what;
    }
}

TEST_F(Registration, SecondOfTwoFilesWithEqualSizeAndTitleTakesTheRecordOver) {
    addFile(u"C:\\a\\x.mp3", 5000, {0, u"Same", 60});
    addFile(u"C:\\b\\y.mp3", 5000, {0, u"Same", 61});
    play(u"C:\\a\\x.mp3");
    play(u"C:\\b\\y.mp3");
    ASSERT_EQ(state.songs.count(), 1);
    EXPECT_EQ(current().path, u"C:\\b\\y.mp3");
    EXPECT_EQ(current().playCount, 2);
    EXPECT_EQ(current().songLength, 60);
}

TEST_F(Registration, NewSongIsSeededFromHistoryOrMarkedNew) {
    songinfo known;
    known.playCount = 7;
    known.playLength = 1400;
    state.history.insert(u"C:\\known.mp3", known);
    state.history.insert(u"http://radio/known", known);
    addFile(u"C:\\known.mp3", 4'000'000, {0, u"Known", 200});
    addFile(u"C:\\fresh.mp3", 3'000'000, {0, u"Fresh", 180});

    struct Expect {
        std::u16string path;
        std::int32_t count, length, icon, newness, songLength, sizeKb;
        FileTime created, firstPlayed;
        std::u16string title;
    };
    const std::vector<Expect> cases{
        {u"C:\\known.mp3", 8, 1400, kIconNormal, 0, 200, 3906, kCreated, kCreated, u"Known"},
        {u"C:\\fresh.mp3", 1, 0, kIconNew, 3000, 180, 2929, kCreated, kNow, u"Fresh"},
        // Known to the history but gone from disk; a stream is no file either.
        {u"C:\\gone.mp3", 1, 0, kIconNew, 3000, 0, 0, kNow, kNow, u"C:\\gone.mp3"},
        {u"http://radio/known", 8, 1400, kIconNormal, 0, 0, 0, kNow, kNow, u"http://radio/known"},
    };
    for (const auto& c : cases) {
        const int requestsBefore = infoRequests;
        play(c.path);
        ASSERT_EQ(state.currentSong, state.songs.count() - 1);
        const SongRecord& r = current();
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.pathHash, PathHash(c.path));
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.playCount, c.count);
        EXPECT_EQ(r.playLength, c.length);
        EXPECT_EQ(r.iconState, c.icon);
        EXPECT_EQ(r.newness, c.newness);
        EXPECT_EQ(r.songLength, c.songLength);
        EXPECT_EQ(r.sizeKb, c.sizeKb);
        EXPECT_EQ(r.created, c.created);
        EXPECT_EQ(r.firstPlayed, c.firstPlayed);
        EXPECT_EQ(r.lastPlayed, kNow);
        EXPECT_EQ(r.rating, 0);
        EXPECT_EQ(r.listFileIndex, -1);
        EXPECT_EQ(r.dirty, 1);
        // Only a file on disk is asked about.
        EXPECT_EQ(infoRequests - requestsBefore, disk.count(c.path) ? 1 : 0);
    }
    EXPECT_EQ(rebuilds, 4);
    EXPECT_EQ(state.totals.plays, 4);
}

TEST_F(Registration, NewSongPutsThePreviousCurrentSongToRest) {
    SongRecord& old = addSong(u"C:\\old.mp3", u"Old", 1);
    play(u"C:\\old.mp3");
    old.iconState = kIconPlaying;
    old.newness = 0;
    play(u"C:\\new.mp3");
    EXPECT_EQ(old.iconState, kIconNormal);
    EXPECT_EQ(refreshed, std::vector<std::int32_t>{old.viewRow});
    EXPECT_EQ(state.currentSong, 1);
}

TEST_F(Registration, FailedInfoRequestTitlesWithThePath) {
    addFile(u"C:\\f.mp3", 2048, {5, u"Half written", 99});
    play(u"C:\\f.mp3");
    EXPECT_EQ(current().title, u"C:\\f.mp3");
    EXPECT_EQ(current().songLength, 0);
    EXPECT_EQ(current().sizeKb, 2);
    EXPECT_EQ(current().created, kCreated);

    // No request function at all counts as failed too.
    disk[u"C:\\g.mp3"] = FileFacts{4096, kCreated};
    setCurrentPath(state, u"C:\\g.mp3");
    RegistrationHooks bare;
    registerPlay(state, services(), bare);
    EXPECT_EQ(current().title, u"C:\\g.mp3");
}

TEST_F(Registration, SizeInKbFromTheLow32BitsOfTheByteSize) {
    const std::vector<std::pair<std::uint64_t, std::int32_t>> cases{
        {5'000'000'000ull, 688'508}, {1023, 0}, {1024, 1}, {0xFFFFFFFFull, 4'194'303}, {1ull << 32, 0},
    };
    for (auto [bytes, kb] : cases) {
        const std::u16string path = u"C:\\" + std::u16string(1, static_cast<char16_t>(u'a' + kb % 26)) +
                                    std::u16string(static_cast<std::size_t>(bytes % 7 + 1), u'z');
        addFile(path, bytes, {0, u"T" + path, 1});
        play(path);
        EXPECT_EQ(current().sizeKb, kb) << bytes;
    }
}

TEST_F(Registration, NewSongTakesTheCleanedTitleAndAtMost149Units) {
    addFile(u"C:\\t.mp3", 1, {0, u"3:45 - Artist - Song - Mix", 225});
    play(u"C:\\t.mp3");
    EXPECT_EQ(current().title, u"Song - Mix");

    addFile(u"C:\\long.mp3", 1, {0, std::u16string(200, u'L'), 1});  // host writes no NUL
    play(u"C:\\long.mp3");
    EXPECT_EQ(current().title, std::u16string(149, u'L'));
}

TEST_F(Registration, NoPathNoRegistration) {
    EXPECT_FALSE(setCurrentPath(state, nullptr));
    EXPECT_FALSE(state.currentPath);
    registerPlay(state, services(), hooks());
    EXPECT_EQ(state.totals.plays, 0);
    EXPECT_EQ(state.songs.count(), 0);

    ASSERT_TRUE(setCurrentPath(state, u"C:\\a.mp3"));
    EXPECT_FALSE(setCurrentPath(state, nullptr));
    EXPECT_EQ(state.currentPath, u"C:\\a.mp3");  // kept
}

TEST(CleanTitle, CutsHostFormattedTitles) {
    const std::vector<std::pair<std::u16string, std::u16string>> cases{
        {u"3:45 - Artist - Title", u"Title"},
        {u"3:45 - Artist - Song - Mix", u"Song - Mix"},
        {u"Artist - Title", u"Artist - Title"},
        {u"3:45 - Title", u"3:45 - Title"},  // no second '-': whole
        {u"3:45 - A -", u""},
        {u"3:45 - A -x", u""},                // ends one unit after the dash
        {u"3:45 - A -xy", u"y"},              // two units after the second '-'
        {u"3:45 -A- B", u"B"},
        {u"  12:3 -\tX - Y", u"Y"},           // blanks where the pattern allows them
        {u"-3:-4 - X - Y", u" - X - Y"},      // signs count: the second '-' is the minutes'
        {u"3:456 - A - B", u"3:456 - A - B"}, // three digits after the colon
        {u"3 :45 - A - B", u"3 :45 - A - B"}, // no blank before the colon
        {u"3:45 -  ", u"3:45 -  "},           // nothing after the dash
        {u"", u""},
    };
    for (const auto& [title, cleaned] : cases)
        EXPECT_EQ(cleanTitle(title), cleaned) << std::string(title.begin(), title.end());
}

// Blanks are the Windows C library's, the Unicode space separators included; digits are
// ASCII only.
TEST(CleanTitle, BlanksAndDigitsOfTheWindowsLibrary) {
    const std::vector<std::pair<std::u16string, bool>> cases{
        {u"3:45\u00a0-\u3000A - B", true}, {u"\u2003" u"3:\u202f" u"45 - A", true},
        {u"3:45\u2028-\u205fA", true},    {u"3:45\u1680- A", true},
        {u"3:45\u200b- A", false},         {u"3:45\ufeff- A", false}, {u"3:45\u0085- A", false},
        {u"\uff13:45 - A", false},         {u"\u0663:45 - A", false},  // non-ASCII digits
        {u"3:45 - \u3000", false},         // a blank is no title character
    };
    for (const auto& [title, matches] : cases)
        EXPECT_EQ(matchesTimePrefix(title), matches) << title.size() << " units";
    EXPECT_EQ(cleanTitle(u"3:45\u00a0-\u00a0A\u00a0-\u00a0B"), u"B");
}

// The platform's own formatted input as the oracle: natively glibc, under Wine the
// Windows C library, which alone also judges the non-ASCII blanks the plug-in meets there.
TEST(CleanTitle, AcceptsExactlyWhatFormattedInputAccepts) {
    std::vector<std::u16string> titles{
        u"3:45 - A", u"3:45 -A", u"3:45-A", u"3:45 - ", u"3:45 -", u"3:45", u"3:", u"3", u"",
        u"3:4 - A", u"3:456 - A", u"3:45  -  A", u"3:45\t-\nA", u" 3: 45 - A", u"3 :45 - A",
        u"+3:+4 - A", u"-3:-4 - A", u"3:+ - A", u"3:- - A", u"+:45 - A", u"-:45 - A", u"a:45 - A",
        u"3:45 : A", u"3:45 -- A", u"3:045 - A", u"3:4- A", u"99999999999:00 - A",
        u"3:45 - -", u"\uff13:45 - A", u"3:45 \v- \fA", u"3:\r45 - \rA",
        u"3:45x - A", u"3:+45 - A", u"00:00 - A", u"3:45 - \u00e9",
    };
#ifdef _WIN32
    for (char16_t blank : {u'\u00a0', u'\u1680', u'\u2000', u'\u200a', u'\u200b', u'\u2028',
                           u'\u202f', u'\u205f', u'\u3000', u'\u0085', u'\ufeff'}) {
        titles.push_back(u"3:45" + std::u16string(1, blank) + u"- A");
        titles.push_back(std::u16string(1, blank) + u"3:" + std::u16string(1, blank) + u"45 - A");
    }
#endif
    for (const auto& title : titles) {
        std::wstring wide(title.begin(), title.end());
        int minutes = 0, seconds = 0;
        wchar_t rest[16] = {};
        const int converted = std::swscanf(wide.c_str(), L"%d:%02d - %1ls", &minutes, &seconds, rest);
        EXPECT_EQ(matchesTimePrefix(title), converted == 3) << title.size() << " units";
    }
}

}  // namespace
