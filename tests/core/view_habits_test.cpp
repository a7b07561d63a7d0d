// The view's habits from other players: sorting by a column, undo of a clear, and the export
// texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/column_sort.h"
#include "view/column_table.h"
#include "view/export_text.h"
#include "view/row_actions.h"
#include "view/view_model.h"

namespace {

std::string narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

SongRecord* addSong(PluginState& state, std::u16string title, std::int32_t rating, std::uint64_t lastPlayed = 0) {
    auto r = std::make_unique<SongRecord>();
    r->title = std::move(title);
    r->path = u"C:\\Music\\" + r->title + u".mp3";
    r->pathHash = PathHash(r->path);
    r->rating = rating;
    r->lastPlayed = FileTime::from(lastPlayed);
    SongRecord* raw = r.get();
    state.songs.append(std::move(r));
    return raw;
}

std::string shown(const PluginState& state) {
    std::string titles;
    for (std::int32_t i = 0; i < state.view.viewList->count(); ++i) {
        if (i) titles += ' ';
        titles += narrow(state.view.viewList->get(i)->title);
    }
    return titles;
}

// Every column shown, so that position p is the kind of the column table's row p.
void everyColumn(PluginState& state) {
    ViewSettings& s = state.settings;
    s.showSize = s.showLength = s.showCreated = s.showLastPlayed = s.showFirstPlayed = s.showPlayLength =
        s.showPlayCount = s.showRating = true;
    mapColumns(s, state.columnMap);
}

std::int32_t positionOf(const PluginState& state, ColumnKind kind) {
    for (std::int32_t p = 0; p < kColumnCount; ++p)
        if (state.columnMap[static_cast<std::size_t>(p)] == kind) return p;
    return -1;
}

// Four songs whose values rise a little differently in every column: b (Alpha) and d (alpha)
// tie on every column but Rating, with the same last play, so only their ratings (set by each
// test) rank one before the other.
void fourSongs(PluginState& state) {
    everyColumn(state);
    const auto song = [&](const char16_t* title, std::int32_t rating, std::int32_t v) {
        SongRecord* r = addSong(state, title, rating, std::uint64_t(v) * 10);
        r->sizeKb = v;
        r->songLength = v;
        r->playCount = v;
        r->playLength = v;
        r->created = FileTime::from(0x2000000000000000ull * std::uint64_t(v));  // the high halves differ
        r->firstPlayed = FileTime::from(std::uint64_t(v) << 32);
    };
    song(u"delta", 9, 3);
    song(u"Alpha", 5, 1);
    song(u"charlie", 7, 2);
    song(u"alpha", 5, 1);
}

TEST(ColumnSort, EveryColumnBothWaysWithTiesInRankingOrder) {
    struct Case {
        ColumnKind kind;
        const char* ascending;
        const char* descending;
    };
    const Case cases[] = {
        {ColumnKind::Title, "Alpha alpha charlie delta", "delta charlie Alpha alpha"},
        {ColumnKind::Size, "Alpha alpha charlie delta", "delta charlie Alpha alpha"},
        {ColumnKind::Length, "Alpha alpha charlie delta", "delta charlie Alpha alpha"},
        {ColumnKind::Created, "Alpha alpha charlie delta", "delta charlie Alpha alpha"},
        {ColumnKind::PlayCount, "Alpha alpha charlie delta", "delta charlie Alpha alpha"},
        {ColumnKind::PlayLength, "Alpha alpha charlie delta", "delta charlie Alpha alpha"},
        {ColumnKind::FirstPlayed, "Alpha alpha charlie delta", "delta charlie Alpha alpha"},
        {ColumnKind::LastPlayed, "Alpha alpha charlie delta", "delta charlie Alpha alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        PluginState state;
        fourSongs(state);
        // Among the tied pair the ranking puts "Alpha" first: a better rating. (No Rating
        // case: there they do not tie.)
        state.songs.get(1)->rating = 6;
        state.settings.sortColumn = positionOf(state, c.kind);
        state.settings.sortDirection = kSortAscending;
        rebuildRows(state, u"");
        EXPECT_EQ(shown(state), c.ascending);
        state.settings.sortDirection = kSortDescending;
        ASSERT_TRUE(resortRows(state));
        EXPECT_EQ(shown(state), c.descending);
        for (std::int32_t i = 0; i < state.view.viewList->count(); ++i) {
            EXPECT_EQ(state.view.viewList->get(i)->viewRow, i);
            EXPECT_EQ(state.view.viewList->get(i)->sortPosition, i);
        }
        // The ranking breaks the tie the other way once "alpha" ranks better.
        state.songs.get(1)->rating = 4;
        ASSERT_TRUE(resortRows(state));
        EXPECT_EQ(shown(state), "delta charlie alpha Alpha");
    }
}

TEST(ColumnSort, TitlesFoldAsciiCaseRatingsCompareRaw) {
    PluginState state;
    everyColumn(state);
    addSong(state, u"beta", 2, 1);
    addSong(state, u"Alpha", -4, 1);
    addSong(state, u"\u00c9cole", 0, 1);  // outside ASCII: by its unit, after every ASCII letter
    addSong(state, u"alpha", 3, 1);       // ties "Alpha": the better ranking first
    addSong(state, u"", 1, 1);
    state.settings.sortDirection = kSortAscending;
    state.settings.sortColumn = 0;
    rebuildRows(state, u"");
    EXPECT_EQ(narrow(state.view.viewList->get(0)->title), "");
    EXPECT_EQ(narrow(state.view.viewList->get(1)->title), "alpha");
    EXPECT_EQ(narrow(state.view.viewList->get(2)->title), "Alpha");
    EXPECT_EQ(narrow(state.view.viewList->get(3)->title), "beta");
    EXPECT_EQ(state.view.viewList->get(4)->title, u"\u00c9cole");
    // Titles alike in their first units, and all with a start in common, still sort by the
    // units where they differ.
    PluginState alike;
    everyColumn(alike);
    for (const char16_t* t : {u"The song of songs, part two", u"The song of songs, part one", u"The song of songs",
                              u"The Song of songs, part one!"})
        addSong(alike, t, 1, 1);
    alike.settings.sortDirection = kSortDescending;
    rebuildRows(alike, u"");
    EXPECT_EQ(shown(alike), "The song of songs, part two The Song of songs, part one! The song of songs, part one The song of songs");

    // Rating sorts the raw value: -4 below 0, where the ranking counts both as 0.
    state.settings.sortColumn = positionOf(state, ColumnKind::Rating);
    ASSERT_TRUE(resortRows(state));
    EXPECT_EQ(narrow(state.view.viewList->get(0)->title), "Alpha");
    EXPECT_EQ(state.view.viewList->get(1)->title, u"\u00c9cole");
}

TEST(ColumnSort, SortValuesTheBuildDoesNotKnowMeanTheRankingAndStayAsRead) {
    struct Case {
        std::int32_t dir, col;
        bool column;
    };
    // Three columns shown: Title, Size, Length (positions 0 to 2).
    const Case cases[] = {
        {0, 0, false}, {0, 2, false}, {1, 0, true},  {2, 2, true},   {3, 1, false},
        {-1, 1, false}, {1, 3, false}, {1, -1, false}, {2, 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dir) + "," + std::to_string(c.col));
        PluginState state;
        state.settings.showCreated = state.settings.showLastPlayed = state.settings.showFirstPlayed =
            state.settings.showPlayLength = state.settings.showPlayCount = false;
        mapColumns(state.settings, state.columnMap);
        state.settings.sortDirection = c.dir;
        state.settings.sortColumn = c.col;
        addSong(state, u"b low", 1, 1)->sizeKb = 5;
        addSong(state, u"a high", 9, 1)->sizeKb = 1;
        rebuildRows(state, u"");
        EXPECT_EQ(columnOrder(state.settings, state.columnMap).has_value(), c.column);
        if (!c.column) {
            EXPECT_EQ(shown(state), "a high b low");
        }
        // Read, shown and never rewritten by the view.
        EXPECT_EQ(state.settings.sortDirection, c.dir);
        EXPECT_EQ(state.settings.sortColumn, c.col);
        const std::string line = *statusLine(state);
        EXPECT_EQ(line.rfind("Sorted by ", 0) == 0, c.column) << line;
    }
}

TEST(ColumnSort, HeaderClicksCycleAscendingDescendingRankingAndTheStatusLineSaysSo) {
    PluginState state;
    everyColumn(state);
    addSong(state, u"x", 1, 1);
    rebuildRows(state, u"");
    const std::int32_t length = positionOf(state, ColumnKind::Length);
    struct Step {
        std::int32_t click;
        std::int32_t dir, col;
        const char* prefix;
    };
    const Step steps[] = {
        {length, kSortAscending, length, "Sorted by Length, ascending. "},
        {length, kSortDescending, length, "Sorted by Length, descending. "},
        {length, kSortRanking, 0, ""},
        {0, kSortAscending, 0, "Sorted by Title, ascending. "},
        {length, kSortAscending, length, "Sorted by Length, ascending. "},  // another column starts over
        {9, kSortAscending, length, "Sorted by Length, ascending. "},       // no such header
        {-1, kSortAscending, length, "Sorted by Length, ascending. "},
    };
    for (const Step& s : steps) {
        clickColumnHeader(state.settings, s.click);
        EXPECT_EQ(state.settings.sortDirection, s.dir);
        EXPECT_EQ(state.settings.sortColumn, s.col);
        const std::string line = *statusLine(state);
        EXPECT_EQ(line.substr(0, std::string(s.prefix).size()), s.prefix);
        if (!*s.prefix) {
            EXPECT_EQ(line, " 1 song (0.0 MB) [0:00:00], 0 plays,  0:00:00 total playtime");
        }
    }
    // An unknown direction on the clicked column starts over at ascending.
    state.settings.sortDirection = 7;
    clickColumnHeader(state.settings, length);
    EXPECT_EQ(state.settings.sortDirection, kSortAscending);
}

// Undo of "Clear from list".
class UndoClear : public ::testing::Test {
protected:
    void SetUp() override {
        for (char c = 'a'; c <= 'f'; ++c) addSong(state, std::u16string(1, char16_t(c)), 100 - (c - 'a') * 10, c);
        rebuildRows(state, u"");
    }
    void clearRows(std::vector<int> rows) {
        ASSERT_TRUE(removeSelected(
            state, true, [rows](std::int32_t row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); },
            FileTime{}));
        rebuildRows(state, u"");
    }
    PluginState state;
};

TEST_F(UndoClear, SeveralClearsUndoInTurnWithEverythingTheSongsHad) {
    SongRecord* b = state.songs.get(1);
    b->playCount = 17;
    b->playLength = 321;
    b->songLength = 200;
    b->created = FileTime::from(0x01D9000012345678ull);
    b->listFileIndex = 1;
    b->baseRating = 90;
    b->iconState = kIconPlaying;
    const std::uint64_t serialB = b->serial;
    state.currentPath = b->path;
    state.currentSong = 1;
    clearRows({1, 3});  // b and d
    EXPECT_EQ(shown(state), "a c e f");
    EXPECT_EQ(state.currentSong, -1);
    clearRows({0});  // a
    EXPECT_EQ(shown(state), "c e f");
    EXPECT_EQ(state.cleared.batches.size(), 2u);
    EXPECT_EQ(state.listFileSync.cleared.size(), 3u) << "the merges' and a failed quit's record of the clears";

    EXPECT_EQ(undoLastClear(state), 1);
    rebuildRows(state, u"");
    EXPECT_EQ(shown(state), "a c e f");
    EXPECT_EQ(undoLastClear(state), 2);
    rebuildRows(state, u"");
    EXPECT_EQ(shown(state), "a b c d e f");  // their places in the ranking
    const SongRecord* back = state.songs.get(findSongByPath(state.songs, u"C:\\Music\\b.mp3"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->serial, serialB);  // the same record: the list file's bookkeeping knows it
    EXPECT_EQ(back->rating, 90);
    EXPECT_EQ(back->playCount, 17);
    EXPECT_EQ(back->playLength, 321);
    EXPECT_EQ(back->songLength, 200);
    EXPECT_EQ(back->created.value(), 0x01D9000012345678ull);
    EXPECT_EQ(back->baseRating, 90);
    EXPECT_EQ(back->listFileIndex, 1);
    EXPECT_EQ(back->dirty, 1);  // written whole: the file's group 1 may hold another song by now
    EXPECT_EQ(back->iconState, kIconNormal);
    // The playing song came back: it is the current song again.
    EXPECT_EQ(state.songs.get(state.currentSong), back);
    EXPECT_TRUE(state.listFileSync.cleared.empty()) << "undone clears are no clears any more";
    // Nothing left: nothing happens.
    EXPECT_EQ(undoLastClear(state), -1);
    EXPECT_EQ(state.songs.count(), 6);
    EXPECT_FALSE(state.cleared.canUndo());
}

TEST_F(UndoClear, ASongRegisteredAgainSinceItsClearIsNotBroughtBackTwice) {
    clearRows({0, 2});  // a and c
    // c is played again: registration makes a new record of the same path.
    SongRecord* again = addSong(state, u"c", 1, 99);
    EXPECT_EQ(undoLastClear(state), 1);
    rebuildRows(state, u"");
    EXPECT_EQ(shown(state), "a b d e f c");
    std::int32_t withPathC = 0;
    for (std::int32_t i = 0; i < state.songs.count(); ++i) withPathC += state.songs.get(i)->path == again->path;
    EXPECT_EQ(withPathC, 1);
    // a's clear is undone; c's stays on record for the merges (its new record is another song).
    ASSERT_EQ(state.listFileSync.cleared.size(), 1u);
    EXPECT_EQ(state.listFileSync.cleared[0].path, again->path);
    EXPECT_EQ(state.songs.get(findSongByPath(state.songs, again->path)), again);
}

TEST_F(UndoClear, UnderASearchOnlyTheClearedShownSongsComeBack) {
    rebuildRows(state, u"b");
    ASSERT_TRUE(removeSelected(state, true, [](std::int32_t row) { return row == 0; }, FileTime{}));
    rebuildRows(state, u"");
    EXPECT_EQ(shown(state), "a c d e f");
    EXPECT_EQ(undoLastClear(state), 1);
    rebuildRows(state, u"");
    EXPECT_EQ(shown(state), "a b c d e f");
}

TEST(CopyCellText, ACutNeverEndsInHalfACharacter) {
    struct Case {
        std::u16string text;
        std::int32_t capacity;
        std::u16string copied;
    };
    const std::u16string note = u"\U0001F3B5";          // a surrogate pair
    const std::u16string eAcute = u"e\u0301";           // e and a combining acute
    const std::u16string family = u"a\u200D\uFE0F";    // joiner and selector stay with theirs
    const Case cases[] = {
        {u"ab" + note, 4, u"ab"},           // the pair would be cut: it goes whole
        {u"ab" + note, 5, u"ab" + note},    // it fits
        {u"a" + eAcute + u"x", 3, u"a"},    // the mark would lose its letter
        {u"a" + eAcute + u"x", 4, u"a" + eAcute},
        {u"ab" + family, 4, u"ab"},
        {eAcute, 2, u""},                   // nothing left whole: empty, still terminated
        {u"abc", 3, u"ab"},                 // a plain cut as before
        {note, 1, u""},
    };
    for (const Case& c : cases) {
        char16_t buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        copyCellText(c.text, buffer, c.capacity);
        EXPECT_EQ(std::u16string(buffer), c.copied) << c.capacity;
    }
}

// The export texts.
SongList rowsOf(const PluginState& state) {
    SongList rows;
    for (std::int32_t i = 0; i < state.songs.count(); ++i) rows.append(state.songs.get(i));
    return rows;
}

void exportSongs(PluginState& state) {
    SongRecord* greek = addSong(state, u"\u039c\u03bf\u03c5\u03c3\u03b9\u03ba\u03ae \U0001F3B5", 12, 0);
    greek->path = u"C:\\\u039c\\\u65e5\u672c.mp3";
    greek->songLength = 215;
    greek->sizeKb = 4096;
    greek->playCount = 3;
    greek->playLength = 500;
    // 2024-02-29 13:05:09 local, in 100 ns units since 1601.
    greek->lastPlayed = FileTime::from(133'536'855'090'000'000ull);
    SongRecord* quoted = addSong(state, u"Say \"hi\", then\r\nleave", 6, 0);
    quoted->path = u"D:\\a,b\\c.mp3";
    SongRecord* untitled = addSong(state, u"", 7, 0);
    untitled->path = u"E:\\Tapes\\Side A.wav";
    SongRecord* broken = addSong(state, std::u16string(u"x") + char16_t(0xD800), 8, 0);
    broken->path = u"F:\\b.mp3";
    broken->songLength = 1;
}

TEST(ExportText, M3u8LinesWithNonAsciiLineBreaksAndUnknownLengths) {
    PluginState state;
    exportSongs(state);
    const std::string text = m3u8Text(ExportSnapshot(rowsOf(state)));
    EXPECT_EQ(text,
              "#EXTM3U\r\n"
              "#EXTINF:215,\xce\x9c\xce\xbf\xcf\x85\xcf\x83\xce\xb9\xce\xba\xce\xae \xf0\x9f\x8e\xb5\r\n"
              "C:\\\xce\x9c\\\xe6\x97\xa5\xe6\x9c\xac.mp3\r\n"
              "#EXTINF:-1,Say \"hi\", then  leave\r\n"
              "D:\\a,b\\c.mp3\r\n"
              "#EXTINF:-1,Side A.wav\r\n"
              "E:\\Tapes\\Side A.wav\r\n"
              "#EXTINF:1,x\xef\xbf\xbd\r\n"
              "F:\\b.mp3\r\n");
}

TEST(ExportText, CsvQuotesAsRfc4180WithMarkHeaderRawValuesAndIsoDates) {
    PluginState state;
    exportSongs(state);
    const std::string text = csvText(ExportSnapshot(rowsOf(state)));
    EXPECT_EQ(text,
              "\xEF\xBB\xBFTitle,Rating,Size (KB),Length (s),Created,Play count,Play length (s),Last played,"
              "First played,Path\r\n"
              "\xce\x9c\xce\xbf\xcf\x85\xcf\x83\xce\xb9\xce\xba\xce\xae \xf0\x9f\x8e\xb5,12,4096,215,,3,500,"
              "2024-02-29T13:05:09,,C:\\\xce\x9c\\\xe6\x97\xa5\xe6\x9c\xac.mp3\r\n"
              "\"Say \"\"hi\"\", then\r\nleave\",6,0,0,,0,0,,,\"D:\\a,b\\c.mp3\"\r\n"
              ",7,0,0,,0,0,,,E:\\Tapes\\Side A.wav\r\n"
              "x\xef\xbf\xbd,8,0,1,,0,0,,,F:\\b.mp3\r\n");
    struct Field {
        const char16_t* in;
        const char* out;
    };
    const Field fields[] = {{u"plain", "plain"}, {u"", ""}, {u"\"", "\"\"\"\""}, {u"a\nb", "\"a\nb\""},
                            {u"a\rb", "\"a\rb\""}, {u" lead", " lead"}, {u"x\"\"y,", "\"x\"\"\"\"y,\""},
                            {u"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""}, {u"+1", "'+1"},
                            {u"-Intro-", "'-Intro-"}, {u"@cmd", "'@cmd"}, {u"\t=1", "'\t=1"},
                            {u"\r=1", "\"'\r=1\""}, {u"a=b", "a=b"}, {u"1-2", "1-2"}};
    for (const Field& f : fields) {
        std::string out;
        appendCsvField(out, f.in);
        EXPECT_EQ(out, f.out) << f.out;
    }
}

TEST(ExportText, DatesInIsoFormEmptyWhenNeverSet) {
    struct Case {
        std::uint64_t value;
        const char* text;
    };
    const Case cases[] = {{0, ""}, {1, "1601-01-01T00:00:00"}, {133'536'855'090'000'000ull, "2024-02-29T13:05:09"},
                          {0x8000000000000000ull, ""}, {0x7FFFFFFFFFFFFFFFull, "30828-09-14T02:48:05"}};
    for (const Case& c : cases) {
        CellBuffer out;
        formatIsoDate(FileTime::from(c.value), out);
        EXPECT_EQ(narrow(out.view()), c.text);
    }
}

}  // namespace
