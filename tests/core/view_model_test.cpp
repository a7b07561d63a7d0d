#include "view/column_table.h"
#include "view/view_model.h"

#include <gtest/gtest.h>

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

std::vector<std::string> shownTitles(const PluginState& state) {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < state.view.viewList->count(); ++i) titles.push_back(narrow(state.view.viewList->get(i)->title));
    return titles;
}

TEST(RebuildRows, FiltersRanksNumbersAndSums) {
    PluginState state;
    SongRecord* day = addSong(state, u"Lovely Day", 5, 10);
    SongRecord* hidden = addSong(state, u"Other", 99, 10);
    addSong(state, u"Love Song", 12, 1);
    addSong(state, u"love me, Song", -3, 7);
    addSong(state, u"song of love", 0, 8);
    hidden->path = u"C:\\love\\song.mp3";  // only the title is searched
    for (std::int32_t i = 0; i < state.songs.count(); ++i) {
        state.songs.get(i)->songLength = 100 + i;
        state.songs.get(i)->sizeKb = 1000 * (i + 1);
    }

    rebuildRows(state, u"LOVE song");
    EXPECT_EQ(shownTitles(state), (std::vector<std::string>{"Love Song", "song of love", "love me, Song"}));
    EXPECT_EQ(state.view.totals.matchCount, 3);
    EXPECT_EQ(state.view.totals.totalLength, 102 + 103 + 104);
    EXPECT_EQ(state.view.totals.sizeSumKb, 3000 + 4000 + 5000);
    EXPECT_DOUBLE_EQ(state.view.totals.sizeMb, 12.0);
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(state.view.viewList->get(i)->viewRow, i);
        EXPECT_EQ(state.view.viewList->get(i)->sortPosition, i);
    }
    day->viewRow = 77;

    rebuildRows(state, u"   ");
    EXPECT_EQ(shownTitles(state), (std::vector<std::string>{"Other", "Love Song", "Lovely Day", "song of love", "love me, Song"}));
    EXPECT_EQ(day->viewRow, 2);

    rebuildRows(state, u"nothing like it");
    EXPECT_EQ(state.view.viewList->count(), 0);
    EXPECT_EQ(state.view.totals.matchCount, 0);
    EXPECT_EQ(state.view.totals.sizeMb, 0.0);
    EXPECT_EQ(day->viewRow, 2) << "records left out keep their last row";
}

TEST(RebuildRows, SearchTextBeyond255UnitsIsCut) {
    PluginState state;
    const std::u16string title(300, u'a');
    addSong(state, title, 1);
    rebuildRows(state, std::u16string(255, u'a'));
    EXPECT_EQ(state.view.viewList->count(), 1);
    // The 256th unit would rule the song out; it takes no part.
    rebuildRows(state, std::u16string(255, u'a') + u'b');
    EXPECT_EQ(state.view.viewList->count(), 1);
    rebuildRows(state, std::u16string(254, u'a') + u'b');
    EXPECT_EQ(state.view.viewList->count(), 0);
}

TEST(RebuildRows, FindsTheCurrentSongAgainByPath) {
    PluginState state;
    addSong(state, u"A", 1);
    addSong(state, u"B", 2);
    state.currentPath = u"C:\\Music\\B.mp3";
    state.currentSong = 0;  // stale: the store changed under it
    rebuildRows(state, u"A");
    EXPECT_EQ(state.currentSong, 1) << "found in the store, even though the filter hides it";
    state.currentPath = u"C:\\Music\\gone.mp3";
    rebuildRows(state, u"");
    EXPECT_EQ(state.currentSong, -1);
    state.currentPath.reset();
    state.currentSong = 1;
    rebuildRows(state, u"");
    EXPECT_EQ(state.currentSong, -1);
}

TEST(RebuildRows, EmptyStore) {
    PluginState state;
    rebuildRows(state, u"x");
    ASSERT_TRUE(state.view.viewList);
    EXPECT_EQ(state.view.viewList->count(), 0);
    EXPECT_EQ(state.view.viewList->storageSize(), 0);
}

TEST(StatusLine, TheExamples) {
    struct Case {
        int stored, shown, sizeKb;
        bool lengthShown;
        int totalLength, plays, playTime;
        const char* line;
    };
    const Case cases[] = {
        {120, 120, 5123, true, 30000, 4567, 100000, " 120 songs (5.1 MB) [8:20:00], 4567 plays,  27:46:40 total playtime"},
        {120, 1, 3891, false, 0, 4567, 100000, "Found: 1 song (3.9 MB)"},
        {120, 14, 6031, true, 3725, 4567, 100000, "Found: 14 songs (6.0 MB) [1:02:05]"},
        {0, 0, 0, true, 0, 0, 0, " 0 songs (0.0 MB) [0:00:00], 0 plays,  0:00:00 total playtime"},
        {1, 1, 50, false, 0, 1, 59, " 1 song (0.1 MB), 1 plays,  0:00:59 total playtime"},
    };
    for (const Case& c : cases) {
        PluginState state;
        for (int i = 0; i < c.stored; ++i) addSong(state, u"Song", 0);
        state.view.viewList.emplace();
        for (int i = 0; i < c.shown; ++i) state.view.viewList->append(state.songs.get(i));
        state.view.totals.matchCount = c.shown;
        state.view.totals.sizeSumKb = c.sizeKb;
        state.view.totals.sizeMb = c.sizeKb / 1000.0;
        state.view.totals.totalLength = c.totalLength;
        state.totals.plays = c.plays;
        state.totals.playTime = c.playTime;
        state.settings.showLength = c.lengthShown;
        EXPECT_EQ(statusLine(state), c.line);
    }
    PluginState noView;
    EXPECT_FALSE(statusLine(noView));
}

TEST(StatusLine, FollowsARebuild) {
    PluginState state;
    addSong(state, u"Lovely Day", 1)->sizeKb = 3891;
    addSong(state, u"Other", 1);
    state.settings.showLength = false;
    rebuildRows(state, u"day");
    EXPECT_EQ(statusLine(state), "Found: 1 song (3.9 MB)");
    rebuildRows(state, u"o");  // both match: nothing hidden
    EXPECT_EQ(statusLine(state), " 2 songs (3.9 MB), 0 plays,  0:00:00 total playtime");
}

TEST(CellAt, RowsAndPositionsOutsideTheListFillNothing) {
    PluginState state;
    SongRecord* song = addSong(state, u"Title", 42);
    song->iconState = kIconPlaying;
    // On the heap, where a read past the map's end lands in the sanitizer's red zone.
    const auto heapMap = std::make_unique<ColumnMap>();
    ColumnMap& map = *heapMap;
    map[1] = ColumnKind::Rating;
    CellBuffer scratch;
    EXPECT_FALSE(cellAt(state.view.viewList, map, 0, 0, scratch)) << "no view list";
    rebuildRows(state, u"");
    const auto title = cellAt(state.view.viewList, map, 0, 0, scratch);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->image, kIconPlaying);
    EXPECT_EQ(narrow(title->text), "Title");
    EXPECT_EQ(narrow(cellAt(state.view.viewList, map, 0, 1, scratch)->text), "42");
    EXPECT_FALSE(cellAt(state.view.viewList, map, 1, 0, scratch)) << "the row equal to the count";
    EXPECT_FALSE(cellAt(state.view.viewList, map, -1, 0, scratch));
    for (std::int32_t subItem : {9, 100, -1}) {
        const auto past = cellAt(state.view.viewList, map, 0, subItem, scratch);
        ASSERT_TRUE(past) << subItem;
        EXPECT_EQ(past->text, u"") << subItem;
    }
}

TEST(AccessibleRowName, TheTitleWithWhatTheIconShows) {
    PluginState state;
    SongRecord* fresh = addSong(state, u"Fresh", 30);
    fresh->newness = 3;
    SongRecord* heard = addSong(state, u"Heard", 20);
    SongRecord* both = addSong(state, u"Both", 10);
    both->newness = 1;
    EXPECT_EQ(accessibleRowName(state.view.viewList, 0, nullptr), u"") << "no view list";
    rebuildRows(state, u"");
    const struct {
        const SongRecord* playing;
        std::int32_t row;
        std::u16string name;
    } cases[] = {
        {nullptr, 0, u"Fresh, new"},         {nullptr, 1, u"Heard"},     {heard, 1, u"Heard, playing"},
        {both, 2, u"Both, playing, new"},   {heard, 2, u"Both, new"},   {nullptr, 3, u""},
        {nullptr, -1, u""},
    };
    for (const auto& c : cases) EXPECT_EQ(accessibleRowName(state.view.viewList, c.row, c.playing), c.name) << c.row;
    // An icon mid-blink does not change what is said: the playing song is named as such.
    heard->iconState = kIconNormal;
    EXPECT_EQ(accessibleRowName(state.view.viewList, 1, heard), u"Heard, playing");
}

TEST(CopyCellText, CutToCapacityAndTerminated) {
    char16_t buffer[6];
    const struct {
        std::int32_t capacity;
        std::u16string expected;
    } cases[] = {{6, u"hello"}, {5, u"hell"}, {1, u""}};
    for (const auto& c : cases) {
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        copyCellText(u"hello", buffer, c.capacity);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.capacity;
        EXPECT_EQ(buffer[c.capacity - 1], u'\0');
        if (c.capacity < 6) {
            EXPECT_EQ(buffer[c.capacity], u'#') << "nothing past the capacity";
        }
    }
    buffer[0] = u'#';
    copyCellText(u"hello", buffer, 0);
    copyCellText(u"hello", buffer, -4);
    EXPECT_EQ(buffer[0], u'#');
    copyCellText(u"hello", nullptr, 10);
}

class FindRow : public ::testing::Test {
protected:
    void songs(std::initializer_list<std::pair<std::u16string, std::int32_t>> titlesAndLengths) {
        std::int32_t rating = 1000;
        for (const auto& [title, length] : titlesAndLengths) addSong(state, title, rating--)->songLength = length;
        rebuildRows(state, u"");
        mapColumns(state.settings, map);
    }
    std::int32_t find(std::int32_t start, std::uint32_t flags, std::u16string_view typed) {
        return findRow(state.view.viewList, map, state.settings.sortColumn, start, flags, typed);
    }
    PluginState state;
    ColumnMap map{};
};

TEST_F(FindRow, TitleSkipsOneArticleThenBlanks) {
    songs({{u"Alpha", 0}, {u"The   Beatles", 0}, {u"Theory", 0}, {u"The", 0}, {u"the the end", 0}, {u" the x", 0}, {u"", 0}});
    const std::uint32_t partialWrap = kFindPartial | kFindWrap;
    const struct {
        std::int32_t start;
        std::uint32_t flags;
        std::u16string typed;
        std::int32_t row;
    } cases[] = {
        {0, partialWrap, u"bea", 1},
        {0, partialWrap, u"BEAT", 1},
        {0, partialWrap, u"theo", 2},   // "the" followed by a letter is no article
        {0, partialWrap, u"the", 2},    // ... nor "the" alone: found from its first letter
        {3, partialWrap, u"the", 3},
        {0, partialWrap, u"the e", 4},  // only one article goes
        {0, partialWrap, u"the x", 5},  // blanks before an article: the article stays
        {0, partialWrap, u"z", -1},
        {0, kFindSubstring, u"alp", 0},  // substring searches as a prefix
        {0, kFindSubstring, u"lph", -1},
        {0, kFindString, u"theory", 2},  // whole text, any case
        {0, kFindString, u"theor", -1},
        {0, kFindString, u"beatles", 1},
        {0, kFindWrap, u"alpha", -1},  // no match kind: nothing
        {0, 0, u"alpha", -1},
        {0, kFindString, u"", 6},  // the empty title equals the empty text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find(c.start, c.flags, c.typed), c.row) << narrow(c.typed) << " from " << c.start;
    }
}

TEST_F(FindRow, StartWrapAndEmptyView) {
    EXPECT_EQ(find(0, kFindPartial | kFindWrap, u""), -1) << "no view list";
    rebuildRows(state, u"");
    EXPECT_EQ(find(0, kFindPartial | kFindWrap, u""), -1) << "an empty view";
    state.songs.destroyAt(0);

    songs({{u"apple", 0}, {u"banana", 0}, {u"avocado", 0}, {u"berry", 0}});
    const struct {
        std::int32_t start;
        std::uint32_t flags;
        std::int32_t row;
    } cases[] = {
        {1, kFindPartial | kFindWrap, 2},
        {3, kFindPartial | kFindWrap, 0},  // wraps after the last row
        {3, kFindPartial, -1},             // without the wrap flag it stops there
        {4, kFindPartial, 0},              // at or past the count: from row 0
        {99, kFindPartial, 0},
        {-3, kFindPartial, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(find(c.start, c.flags, u"a"), c.row) << c.start << " flags " << c.flags;
}

TEST_F(FindRow, LengthAndOtherKinds) {
    state.settings.showSize = false;  // Length at position 1
    songs({{u"a", 100}, {u"b", 0}, {u"c", 185}, {u"d", 239}, {u"e", 240}});
    state.settings.sortColumn = 1;
    EXPECT_EQ(find(0, kFindPartial | kFindWrap, u"3:"), 2);
    EXPECT_EQ(find(3, kFindPartial | kFindWrap, u"3:"), 3);
    EXPECT_EQ(find(4, kFindPartial | kFindWrap, u"3:"), 2);
    EXPECT_EQ(find(0, kFindPartial | kFindWrap, u"0:0"), 1) << "a length of 0 reads 0:00";
    EXPECT_EQ(find(0, kFindString, u"4:00"), 4);

    state.settings.sortColumn = 2;  // Created
    EXPECT_EQ(map[2], ColumnKind::Created);
    EXPECT_EQ(find(0, kFindPartial | kFindWrap, u"0"), -1);
    EXPECT_EQ(find(2, kFindPartial | kFindWrap, u""), 2) << "only an empty search matches the empty text";
    for (std::int32_t outside : {9, -1, 1000}) {
        state.settings.sortColumn = outside;
        EXPECT_EQ(find(0, kFindPartial | kFindWrap, u"a"), -1) << outside;
    }
}

TEST(CaptureColumnWidths, PositiveChangedWidthsOnly) {
    ViewSettings settings;
    settings.widths = {300, 54, 45, 100, 62, 64, 100, 100, 100};
    settings.widthsDirty = false;
    EXPECT_FALSE(captureColumnWidths(settings, {300, 54, 45, 100, 62, 64, 100, 100, 100}));
    EXPECT_FALSE(captureColumnWidths(settings, {0, 0, 0, 0, 0, 0, 0, 0, 0})) << "missing columns";
    EXPECT_FALSE(captureColumnWidths(settings, {-5, 54, 45, 100, 62, 64, 100, 100, 100}));
    EXPECT_FALSE(settings.widthsDirty);
    EXPECT_TRUE(captureColumnWidths(settings, {300, 80, 0, 100, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(settings.widthsDirty);
    const std::array<std::int32_t, kColumnCount> expected{300, 80, 45, 100, 62, 64, 100, 100, 100};
    EXPECT_EQ(settings.widths, expected);
}

}  // namespace
