// Which rows show the noted songs after the rows changed: by record serial, so that a record
// that left the store is never found again, even in memory a new record took over.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "view/selection_mirror.h"
#include "view/song_selection.h"

namespace {

struct Rows {
    std::vector<std::unique_ptr<SongRecord>> records;
    SongList list;
    SongRecord* add() {
        records.push_back(std::make_unique<SongRecord>());
        list.append(records.back().get());
        return records.back().get();
    }
};

TEST(SongSelection, TheNotedSongsAreFoundWhereverTheyStandAndTheFocusFallsBackToItsRow) {
    Rows before;
    for (int i = 0; i < 5; ++i) before.add();
    const SongSelection noted = songsAt(&before.list, RowStates{{1, 3, 7}, 3});  // row 7 is no song
    ASSERT_EQ(noted.songs.size(), 2u);

    struct Case {
        const char* what;
        std::vector<int> order;  // indices into before.records; -1 a new record
        std::vector<std::int32_t> selected;
        std::int32_t focused;
    } cases[] = {
        {"reversed", {4, 3, 2, 1, 0}, {1, 3}, 1},
        {"the focused song left: its row, unselected", {0, 1, 2, 4}, {1}, 3},
        {"shorter than the focus row: the last row", {1, 0}, {0}, 1},
        {"a new record in between", {-1, 1, -1, 3}, {1, 3}, 3},
        {"empty: no focus", {}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rows after;
        SongList rows;
        for (int i : c.order) rows.append(i < 0 ? after.add() : before.records[static_cast<std::size_t>(i)].get());
        const RowStates states = rowsOf(&rows, noted);
        EXPECT_EQ(states.selected, c.selected);
        EXPECT_EQ(states.focused, c.focused);
    }
}

TEST(SongSelection, ARecordInTheMemoryOfAClearedOneIsNotTakenForIt) {
    Rows before;
    before.add();
    SongRecord* cleared = before.add();
    SongSelection noted = songsAt(&before.list, RowStates{{1}, 1});
    forgetSelectedSongs(noted, RowStates{{1}, 1});
    EXPECT_TRUE(noted.songs.empty()) << "nothing stays selected after a clear";
    EXPECT_EQ(noted.focusedSong, 0u) << "the focused song was cleared";

    // A new record with the cleared one's serial would be a copy; a new one has its own.
    SongSelection kept = songsAt(&before.list, RowStates{{0, 1}, 0});
    *cleared = SongRecord{};  // a new record in the same memory
    const RowStates states = rowsOf(&before.list, kept);
    EXPECT_EQ(states.selected, std::vector<std::int32_t>{0});
    EXPECT_EQ(states.focused, 0);
}

// The view's copy of the list's selection is trusted only while its count agrees with the
// list's: a count that drifts from its rows would have it trusted when wrong.
TEST(SelectionMirror, TheCountFollowsTheRowsThroughRangesClippingAndNewRowCounts) {
    SelectionMirror mirror;
    mirror.reset(10);
    mirror.select(2, 5, true);
    mirror.select(4, 4, true);    // already selected
    mirror.select(8, 40, true);   // clipped to rows 8 and 9
    mirror.select(-3, -1, true);  // no row
    EXPECT_EQ(mirror.selectedRows(), (std::vector<std::int32_t>{2, 3, 4, 5, 8, 9}));
    EXPECT_EQ(mirror.selectedCount(), 6);
    mirror.select(3, 3, false);
    mirror.resize(5);  // rows 5, 8 and 9 go without a word from the list
    EXPECT_EQ(mirror.selectedRows(), (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(mirror.selectedCount(), 2);
    mirror.resize(7);  // new rows come unselected
    EXPECT_EQ(mirror.selectedCount(), 2);
    mirror.selectAll(true);
    EXPECT_EQ(mirror.selectedCount(), 7);
    mirror.select(0, 6, false);
    EXPECT_EQ(mirror.selectedCount(), 0);
    EXPECT_TRUE(mirror.selectedRows().empty());
}

}  // namespace
