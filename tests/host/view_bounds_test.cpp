// What the host reads and computes from a plug-in's view: name lists read within their bounds,
// and anchored edges that survive any table.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "host/anchor_layout.h"
#include "host/name_list.h"

namespace {

// The list in a heap block of exactly its length, so that a read past it is caught.
std::unique_ptr<char16_t[]> exactBlock(const std::u16string& units) {
    auto block = std::make_unique<char16_t[]>(units.size());
    std::copy(units.begin(), units.end(), block.get());
    return block;
}

TEST(NameList, ReadsNamesUpToTheEmptyOneAndNeverPastItsBounds) {
    const struct {
        const char* what;
        std::u16string units;
        std::size_t maxNames, maxChars;
        std::vector<std::u16string> names;
    } cases[] = {
        {"two names", std::u16string(u"a\0bc\0\0", 6), 10, 10, {u"a", u"bc"}},
        {"empty list", std::u16string(u"\0", 1), 10, 10, {}},
        {"one name, no list end: single string read", std::u16string(u"path\0", 5), 1, 10, {u"path"}},
        {"a name as long as the bound, no NUL within it", std::u16string(u"abcde", 5), 10, 5, {}},
        {"a name one shorter than the bound", std::u16string(u"abcd\0\0", 6), 10, 5, {u"abcd"}},
        {"the second name runs out of bound", std::u16string(u"ab\0cdefg", 8), 10, 5, {u"ab"}},
        {"non-ASCII", std::u16string(u"\u03a9\u65e5\0\0", 4), 10, 10, {u"\u03a9\u65e5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto block = exactBlock(c.units);
        EXPECT_EQ(readNameList(block.get(), c.maxNames, c.maxChars), c.names);
    }
    EXPECT_TRUE(readNameList(nullptr, 10, 10).empty());
    EXPECT_EQ(makeNameList({u"a", u"bc"}), std::u16string(u"a\0bc\0\0", 6));
}

// Every combination of the four edge digits: captured and placed at the same size, a control
// stays where it was; grown, exactly the edges whose digit is set move by the growth.
TEST(AnchorLayout, EachEdgeFollowsItsDigit) {
    const EdgeBox control{10, 20, 110, 70};
    for (std::uint32_t bits = 0; bits < 16; ++bits) {
        const std::uint32_t anchor = (bits & 8 ? 0x1000 : 0) | (bits & 4 ? 0x100 : 0) | (bits & 2 ? 0x10 : 0) | (bits & 1 ? 1 : 0);
        SCOPED_TRACE(anchor);
        const EdgeBox kept = captureAnchoredEdges(anchor, control, 300, 200);
        const EdgeBox same = placeAnchoredEdges(anchor, kept, 300, 200);
        EXPECT_EQ(same.left, control.left);
        EXPECT_EQ(same.top, control.top);
        EXPECT_EQ(same.right, control.right);
        EXPECT_EQ(same.bottom, control.bottom);
        const EdgeBox grown = placeAnchoredEdges(anchor, kept, 340, 260);
        if (bits & 4 && !(bits & 1)) continue;  // the top would pass the bottom: checked below
        EXPECT_EQ(grown.left, control.left + (bits & 8 ? 40 : 0));
        EXPECT_EQ(grown.top, control.top + (bits & 4 ? 60 : 0));
        EXPECT_EQ(grown.right, control.right + (bits & 2 ? 40 : 0));
        EXPECT_EQ(grown.bottom, control.bottom + (bits & 1 ? 60 : 0));
    }
}

TEST(AnchorLayout, NeverInvertedAndBoundedWhateverTheTableHolds) {
    // Left follows the right edge, right stays: growing pushes the left past the right.
    const EdgeBox kept = captureAnchoredEdges(0x1000, {10, 0, 110, 20}, 300, 200);
    const EdgeBox pushed = placeAnchoredEdges(0x1000, kept, 600, 200);
    EXPECT_EQ(pushed.right, pushed.left) << "zero width, not negative";
    // A list squeezed below its height keeps its top.
    const EdgeBox list = placeAnchoredEdges(0x0011, captureAnchoredEdges(0x0011, {0, 40, 280, 250}, 300, 270), 100, 30);
    EXPECT_EQ(list.top, 40);
    EXPECT_EQ(list.bottom, 40);
    // Garbage that was never captured: far past the right and bottom, not wrapped round to the
    // left, and within a window's range.
    const EdgeBox garbage = placeAnchoredEdges(0x1111, {INT_MIN, INT_MIN, INT_MIN, INT_MIN}, 1000, 1000);
    for (std::int32_t edge : {garbage.left, garbage.top, garbage.right, garbage.bottom}) {
        EXPECT_GT(edge, 1000);
        EXPECT_LE(edge, 1 << 24);
    }
}

}  // namespace
