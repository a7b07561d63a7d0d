#include "view/row_actions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/stats.h"
#include "tracking/play_tick.h"
#include "tracking/registration.h"

namespace {

std::u16string pathOf(char name) { return std::u16string(u"C:\\Music\\") + char16_t(name) + u".mp3"; }

// The songs a..(a+n-1) in the store, in that order. The view list, when a test makes one,
// holds them in another order, as the ranking would.
class RowActions : public ::testing::Test {
protected:
    void store(int songs) {
        for (int i = 0; i < songs; ++i) {
            auto r = std::make_unique<SongRecord>();
            r->path = pathOf(char('a' + i));
            r->pathHash = PathHash(r->path);
            r->title = r->path.substr(9, 1);
            r->rating = 10 * i;
            state.songs.append(std::move(r));
        }
    }
    // The view shows these store songs (by letter), top row first.
    void view(const std::string& rows) {
        state.view.viewList.emplace();
        for (char c : rows) state.view.viewList->append(state.songs.get(findSongByPath(state.songs, pathOf(c))));
    }
    // Rows of the list control that are selected.
    RowSelected selecting(std::set<int> rows) {
        return [this, rows](std::int32_t row) {
            ++selectionQueries;
            return rows.count(row) > 0;
        };
    }
    std::string storeOrder() const {
        std::string letters;
        for (int i = 0; i < state.songs.count(); ++i) letters += char(state.songs.get(i)->path[9]);
        return letters;
    }
    static std::string letters(const SelectionList& list) {
        std::string out;
        for (int i = 0; i < list.count(); ++i) out += char(list.path(i)[9]);
        return out;
    }

    PluginState state;
    int selectionQueries = 0;
};

TEST(SelectionList, EntriesEndInTwoNulsAndCapacityGrowsToNeededPlus256) {
    SelectionList list;
    EXPECT_EQ(list.capacity(), 0);
    const std::u16string greek = u"C:\\\u039c\u03bf\u03c5\u03c3\u03b9\u03ba\u03ae\\\u65e5\u672c.mp3";
    const std::u16string longPath = u"D:\\" + std::u16string(997, u'x');
    ASSERT_TRUE(list.append(greek));
    EXPECT_EQ(list.capacity(), 257);  // the first entry needed 1
    ASSERT_TRUE(list.append(longPath));
    ASSERT_TRUE(list.append(u""));
    for (int i = 0; i < 3; ++i) {
        const std::u16string_view path = list.path(i);
        const char16_t* entry = list.entry(i);
        EXPECT_EQ(std::u16string_view(entry, path.size()), path);
        EXPECT_EQ(entry[path.size()], u'\0');
        EXPECT_EQ(entry[path.size() + 1], u'\0');
    }
    EXPECT_EQ(list.path(0), greek);
    EXPECT_EQ(list.path(1).size(), 1000u);
    EXPECT_EQ(list.entry(3), nullptr);
    EXPECT_EQ(list.entry(-1), nullptr);

    while (list.count() < 256) ASSERT_TRUE(list.append(u"p"));
    EXPECT_EQ(list.capacity(), 257);
    ASSERT_TRUE(list.append(u"q"));  // needed 257 reaches the capacity
    EXPECT_EQ(list.capacity(), 513);
    EXPECT_EQ(list.path(0), greek) << "growth keeps the entries collected";
    EXPECT_EQ(list.path(256), u"q");

    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.capacity(), 513);
    ASSERT_TRUE(list.append(u"r"));
    EXPECT_EQ(list.path(0), u"r");
}

TEST(SelectionList, AFailedGrowthKeepsWhatWasCollected) {
    SelectionList list(300);  // room for 257, not for 513
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(list.append(u"song" + std::u16string(1, char16_t(u'A' + i % 26))));
    EXPECT_FALSE(list.append(u"one too many"));
    EXPECT_EQ(list.count(), 256);
    EXPECT_EQ(list.capacity(), 257);
    EXPECT_EQ(list.path(0), u"songA");
    EXPECT_EQ(list.path(255), u"songV");
}

TEST_F(RowActions, CollectTakesSelectedRowsInViewOrderOrEveryRowOfWhatExists) {
    store(6);
    struct Case {
        const char* name;
        bool viewExists;
        bool viewList;
        bool all;
        std::set<int> selected;
        std::string expected;
    } cases[] = {
        {"selected rows, top first", true, true, false, {1, 3}, "ce"},
        {"all rows of the view", true, true, true, {1}, "fcbe"},
        {"nothing selected", true, true, false, {}, ""},
        {"selection past the rows", true, true, false, {4, 9}, ""},
        {"no view list: the whole store", true, false, false, {1}, "abcdef"},
        {"no view window: the whole store", false, true, false, {1}, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.view.viewList.reset();
        if (c.viewList) view("fcbe");
        SelectionList list;
        ASSERT_TRUE(list.append(u"left over"));
        collectSelection(list, state, c.viewExists, c.all, selecting(c.selected));
        EXPECT_EQ(letters(list), c.expected);
    }
}

TEST_F(RowActions, CollectStopsWhereTheListCannotGrowAndKeepsTheFirstPaths) {
    store(26);
    for (int i = 26; i < 400; ++i) {
        auto r = std::make_unique<SongRecord>();
        r->path = u"Z:\\" + std::u16string(1, char16_t(u'0' + i % 10));
        state.songs.append(std::move(r));
    }
    SelectionList list(300);
    collectSelection(list, state, false, true, {});
    ASSERT_EQ(list.count(), 256);
    EXPECT_EQ(list.path(0), pathOf('a'));
    EXPECT_EQ(list.path(255), state.songs.get(255)->path);
}

TEST_F(RowActions, PlaySendsTheFirstAnewAndAppendsTheRestEnqueueAppendsAll) {
    store(5);
    view("edcba");
    struct Sent {
        std::u16string names;  // up to and with the empty name that ends the list
        std::int32_t enqueue;
    };
    for (const std::int32_t flag : {0, 1}) {
        SCOPED_TRACE(flag);
        std::vector<Sent> sent;
        const std::int32_t count = sendSelectionToPlayer(
            state, true, flag, false, selecting({0, 2, 4}), [&](const char16_t* names, std::int32_t enqueue) {
                const std::u16string first(names);
                sent.push_back({first + u'\0' + std::u16string(names + first.size() + 1), enqueue});
            });
        EXPECT_EQ(count, 3);
        ASSERT_EQ(sent.size(), 3u);
        const std::int32_t expectedFlags[3] = {flag, 1, 1};
        const char order[3] = {'e', 'c', 'a'};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(sent[i].enqueue, expectedFlags[i]);
            EXPECT_EQ(sent[i].names, pathOf(order[i]) + u'\0') << "one name, then the empty one";
        }
    }
    int sends = 0;
    EXPECT_EQ(sendSelectionToPlayer(state, true, 0, false, selecting({}), [&](const char16_t*, std::int32_t) { ++sends; }),
              0);
    EXPECT_EQ(sends, 0);
}

TEST_F(RowActions, ClearWithRowsTwoAndFiveOfTenLeavesEightInTheViewsOrder) {
    store(10);
    view("jihgfedcba");  // ranked best first: the reverse of the store
    ASSERT_TRUE(removeSelected(state, true, selecting({1, 4}), FileTime{}));  // the 2nd and 5th rows: i and f
    EXPECT_EQ(storeOrder(), "jhgedcba");
    EXPECT_FALSE(state.view.viewList) << "the view list is discarded for the rebuild";
    EXPECT_EQ(findSongByPath(state.songs, pathOf('i')), -1);
    EXPECT_EQ(findSongByPath(state.songs, pathOf('f')), -1);
}

TEST_F(RowActions, ClearUnderASearchKeepsTheHiddenSongsAfterTheShownOnes) {
    store(8);
    view("gdb");  // the search shows three; a, c, e, f and h are hidden
    ASSERT_TRUE(removeSelected(state, true, selecting({1}), FileTime{}));
    EXPECT_EQ(storeOrder(), "gbacefh");
    // Every row of the filtered view at once: only the hidden songs are left.
    view("gb");
    ASSERT_TRUE(removeSelected(state, true, selecting({0, 1}), FileTime{}));
    EXPECT_EQ(storeOrder(), "acefh");
}

TEST_F(RowActions, ClearThatCannotActChangesNothing) {
    store(4);
    struct Case {
        const char* name;
        bool viewExists;
        bool viewList;
        std::set<int> selected;
    } cases[] = {
        {"no selection", true, true, {}},
        {"no view window", false, true, {0}},
        {"no view list (a second clear before the rebuild)", true, false, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.view.viewList.reset();
        if (c.viewList) view("dcba");
        EXPECT_FALSE(removeSelected(state, c.viewExists, selecting(c.selected), FileTime{}));
        EXPECT_EQ(storeOrder(), "abcd") << "not even reordered";
        EXPECT_EQ(bool(state.view.viewList), c.viewList);
    }
}

TEST_F(RowActions, AllRowsWithoutASearchEmptiesTheStore) {
    store(5);
    view("edcba");
    ASSERT_TRUE(removeSelected(state, true, selecting({0, 1, 2, 3, 4}), FileTime{}));
    EXPECT_EQ(state.songs.count(), 0);
}

TEST_F(RowActions, ARowThatChangesWhileTheSelectionIsReadRemovesNothing) {
    store(4);
    view("dcba");
    // The list control's answer leads to a rebuild that drops the view list.
    const RowSelected reentrant = [this](std::int32_t row) {
        if (row == 2) state.view.viewList.reset();
        return true;
    };
    EXPECT_FALSE(removeSelected(state, true, reentrant, FileTime{}));
    EXPECT_EQ(storeOrder(), "abcd");
}

TEST_F(RowActions, ClearingThePlayingSongLeavesNoCurrentSongAndNothingPointsAtIt) {
    store(4);
    state.history.insert(u"C:\\elsewhere.mp3", songinfo{});
    state.currentPath = pathOf('b');
    state.currentSong = 1;
    state.totals.playTime = 7;
    view("dcba");
    ASSERT_TRUE(removeSelected(state, true, selecting({2}), FileTime{}));  // b
    EXPECT_EQ(state.currentSong, -1);

    // The tick credits nothing, the stats table knows nothing of it, and the path the host
    // reported is still there for the next registration.
    EXPECT_FALSE(creditPlayingSecond(state, true, TickHooks{}));
    EXPECT_EQ(state.totals.playTime, 7);
    SongStats stats{};
    EXPECT_FALSE(queryStats(state.songs, state.history, pathOf('b').c_str(), &stats));
    EXPECT_EQ(*state.currentPath, pathOf('b'));

    // A registration that was pending for it counts a play of a new record.
    registerPlay(state, Services{}, RegistrationHooks{});
    ASSERT_EQ(state.songs.count(), 4);
    EXPECT_EQ(state.currentSong, 3);
    EXPECT_EQ(state.songs.get(3)->playCount, 1);
}

TEST_F(RowActions, ACurrentSongThatStaysIsFoundAtItsNewIndex) {
    store(4);
    state.currentPath = pathOf('a');
    state.currentSong = 0;
    view("dcba");
    ASSERT_TRUE(removeSelected(state, true, selecting({0}), FileTime{}));  // d
    ASSERT_EQ(storeOrder(), "cba");
    EXPECT_EQ(state.currentSong, 2);
    // The tick now credits the right record.
    ASSERT_TRUE(creditPlayingSecond(state, true, TickHooks{}));
    EXPECT_EQ(state.songs.get(2)->rating, 1);
}

TEST(SongStoreKeepOnly, KeepsOnlyItsOwnRecordsOnceAndDestroysTheRest) {
    SongStore store;
    for (int i = 0; i < 4; ++i) {
        auto r = std::make_unique<SongRecord>();
        r->rating = i;
        store.append(std::move(r));
    }
    SongRecord foreign;
    SongList order;
    order.append(store.get(3));
    order.append(&foreign);
    order.append(store.get(1));
    order.append(store.get(3));
    store.keepOnly(std::move(order));
    ASSERT_EQ(store.count(), 2);
    EXPECT_EQ(store.get(0)->rating, 3);
    EXPECT_EQ(store.get(1)->rating, 1);
}

}  // namespace
