#include "api/stats.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// What the stats read: the song store and the imported history.
struct Stores {
    SongStore songs;
    HistoryTable history;
};

SongRecord& addSong(Stores& state, const std::u16string& path) {
    auto r = std::make_unique<SongRecord>();
    r->path = path;
    r->pathHash = PathHash(path);
    return *state.songs.get(state.songs.append(std::move(r)));
}

TEST(QueryStats, StoreFirstThenHistoryCaseSensitive) {
    Stores state;
    SongRecord& song = addSong(state, u"C:\\Music\\a.mp3");
    song.playCount = 3;
    song.rating = 250;
    song.playLength = 600;
    song.lastPlayed = FileTime{0x10, 0x20};
    song.firstPlayed = FileTime{0x30, 0x40};
    songinfo old;
    old.playCount = 9;
    old.playLength = 900;
    old.lastPlay = FileTime{0x50, 0x60};
    state.history.insert(u"C:\\Music\\a.mp3", old);
    state.history.insert(u"C:\\Music\\b.mp3", old);

    struct Case {
        const char16_t* path;
        bool answered;
        SongStats expected;
    };
    const SongStats untouched{-7, -7, -7, 7, 7, 7, 7};
    const std::vector<Case> cases{
        {u"C:\\Music\\a.mp3", true, {3, 250, 600, 0x10, 0x20, 0x30, 0x40}},  // store wins
        {u"C:\\Music\\b.mp3", true, {9, 0, 900, 0x50, 0x60, 0, 0}},          // history only
        {u"C:\\MUSIC\\A.MP3", false, untouched},
        {u"C:\\Music\\c.mp3", false, untouched},
        {u"", false, untouched},
    };
    for (const auto& c : cases) {
        SongStats out = untouched;
        EXPECT_EQ(queryStats(state.songs, state.history, c.path, &out), c.answered);
        EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
    SongStats out = untouched;
    EXPECT_FALSE(queryStats(state.songs, state.history, nullptr, &out));
    EXPECT_FALSE(queryStats(state.songs, state.history, u"C:\\Music\\a.mp3", nullptr));
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
}

TEST(RewriteStoredPaths, ModesAndTheirExamples) {
    struct Case {
        const char* what;
        std::u16string path;
        const char16_t* search;
        const char16_t* replacement;
        std::int32_t mode;
        std::u16string expected;
    };
    const std::vector<Case> cases{
        {"keep file", u"C:\\Music\\Old\\a.mp3", u"C:\\Music\\Old", u"D:\\New", -6, u"D:\\New\\a.mp3"},
        {"keep folder", u"C:\\Music\\Old\\a.mp3", u"C:\\Music\\Old", u"D:\\New", 1, u"D:\\New\\Old\\a.mp3"},
        {"whole", u"C:\\Music\\Old\\a.mp3", u"C:\\Music\\Old\\a.mp3", u"C:\\Music\\Old\\b.mp3", -5, u"C:\\Music\\Old\\b.mp3"},
        {"other", u"C:\\Music\\Old\\a.mp3", u"C:\\Music\\Old\\a.mp3", u"D:\\New", 0, u"D:\\New\\a.mp3"},
        {"sub-folder dropped, -6", u"C:\\Music\\Old\\Sub\\c.mp3", u"C:\\Music\\Old", u"D:\\New", -6, u"D:\\New\\c.mp3"},
        {"sub-folder dropped, 1", u"C:\\Music\\Old\\Sub\\c.mp3", u"C:\\Music\\Old", u"D:\\New", 1, u"D:\\New\\Old\\c.mp3"},
        {"prefix kept", u"X:\\C:\\Music\\Old\\a.mp3", u"C:\\Music\\Old", u"D:\\New", -6, u"X:\\D:\\New\\a.mp3"},
        {"empty search, whole", u"C:\\a.mp3", u"", u"Z", -5, u"Z"},
        {"empty search, keep file", u"C:\\d\\a.mp3", u"", u"Z:", -6, u"Z:\\a.mp3"},
        {"occurrence after the last backslash", u"C:\\d\\song.mp3", u"song", u"tune", -6, u"C:\\d\\tune"},
        {"no backslash in search", u"C:\\d\\song.mp3", u"song", u"tune", 1, u"C:\\d\\tune"},
        {"no occurrence", u"C:\\Music\\a.mp3", u"D:\\", u"E:\\", -6, u"C:\\Music\\a.mp3"},
        {"case counts", u"C:\\Music\\a.mp3", u"c:\\music", u"E:", -6, u"C:\\Music\\a.mp3"},
    };
    for (const auto& c : cases) {
        Stores state;
        SongRecord& song = addSong(state, c.path);
        song.title = u"kept";
        rewriteStoredPaths(state.songs, c.search, c.replacement, c.mode);
        EXPECT_EQ(song.path, c.expected) << c.what;
        EXPECT_EQ(song.pathHash, PathHash(c.expected)) << c.what;
        EXPECT_EQ(song.dirty, c.expected != c.path ? 1 : 0) << c.what;
        EXPECT_EQ(song.title, u"kept");
    }
}

TEST(RewriteStoredPaths, StopModesRewriteOnlyTheFirstMatchAndNullsDoNothing) {
    for (std::int32_t mode : {-6, 1, -5, 0, 7}) {
        Stores state;
        addSong(state, u"C:\\x\\0.mp3");
        addSong(state, u"C:\\Old\\1.mp3");
        addSong(state, u"C:\\Old\\2.mp3");
        rewriteStoredPaths(state.songs, u"C:\\Old", u"D:", mode);
        const bool every = mode == -6 || mode == 1;
        EXPECT_EQ(state.songs.get(0)->dirty, 0) << mode;
        EXPECT_EQ(state.songs.get(1)->dirty, 1) << mode;
        EXPECT_EQ(state.songs.get(2)->dirty, every ? 1 : 0) << mode;
        // The rewritten record is found under its new path.
        SongStats out{};
        EXPECT_TRUE(queryStats(state.songs, state.history, state.songs.get(1)->path.c_str(), &out)) << mode;
    }
    Stores state;
    addSong(state, u"C:\\a.mp3");
    rewriteStoredPaths(state.songs, nullptr, u"D:", -6);
    rewriteStoredPaths(state.songs, u"C:", nullptr, -6);
    EXPECT_EQ(state.songs.get(0)->path, u"C:\\a.mp3");
    EXPECT_EQ(state.songs.get(0)->dirty, 0);
    Stores empty;
    rewriteStoredPaths(empty.songs, u"", u"D:", -5);  // an empty store: nothing to do
    EXPECT_EQ(empty.songs.count(), 0);
}

}  // namespace
