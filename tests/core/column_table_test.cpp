#include "view/column_table.h"

#include <gtest/gtest.h>

namespace {

ViewSettings allVisible() {
    ViewSettings s;
    s.showSize = s.showLength = s.showCreated = s.showLastPlayed = s.showFirstPlayed =
        s.showPlayLength = s.showPlayCount = s.showRating = true;
    return s;
}

ViewSettings noneVisible() {
    ViewSettings s;
    s.showSize = s.showLength = s.showCreated = s.showLastPlayed = s.showFirstPlayed =
        s.showPlayLength = s.showPlayCount = s.showRating = false;
    return s;
}

TEST(MapColumns, TitleThenVisibleKindsInFixedOrder) {
    ColumnMap map{};
    mapColumns(allVisible(), map);
    const ColumnMap all{ColumnKind::Title,     ColumnKind::Rating,     ColumnKind::Size,
                        ColumnKind::Length,    ColumnKind::Created,    ColumnKind::PlayCount,
                        ColumnKind::PlayLength, ColumnKind::LastPlayed, ColumnKind::FirstPlayed};
    EXPECT_EQ(map, all);

    // A narrower mapping rewrites only its own positions; the rest keep the wider one.
    ViewSettings some = noneVisible();
    some.showLength = some.showFirstPlayed = true;
    mapColumns(some, map);
    EXPECT_EQ(map[0], ColumnKind::Title);
    EXPECT_EQ(map[1], ColumnKind::Length);
    EXPECT_EQ(map[2], ColumnKind::FirstPlayed);
    EXPECT_EQ(map[3], ColumnKind::Length) << "left from the earlier mapping";
    EXPECT_EQ(map[8], ColumnKind::FirstPlayed);
}

TEST(ResetColumnWidths, DefaultsByPositionAndTitleTakesTheRest) {
    struct Case {
        ViewSettings settings;
        std::uint32_t clientWidth;
        std::int32_t title;
    };
    const Case cases[] = {
        {allVisible(), 600, 250},    // others add up to 579
        {allVisible(), 1000, 401},
        {noneVisible(), 1000, 980},
        {noneVisible(), 0, 250},     // before the first size message
        {allVisible(), 0, 250},      // unsigned wrap must not give a huge width
        {noneVisible(), 269, 250},
        {noneVisible(), 271, 251},
    };
    for (const Case& c : cases) {
        ViewSettings s = c.settings;
        s.widthsDirty = false;
        resetColumnWidths(s, c.clientWidth);
        EXPECT_TRUE(s.widthsDirty);
        EXPECT_EQ(s.widths[0], c.title) << "client width " << c.clientWidth;
    }

    ViewSettings all = allVisible();
    resetColumnWidths(all, 0);
    const std::array<std::int32_t, kColumnCount> expected{250, 54, 54, 45, 100, 62, 64, 100, 100};
    EXPECT_EQ(all.widths, expected);

    // Past the last visible column the table keeps what it had.
    ViewSettings two = noneVisible();
    two.widths = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    two.showPlayCount = two.showRating = true;
    resetColumnWidths(two, 500);
    const std::array<std::int32_t, kColumnCount> kept{364, 54, 62, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(two.widths, kept);
}

}  // namespace
