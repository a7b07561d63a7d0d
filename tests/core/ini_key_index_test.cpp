#include "tests/oracle/ini_key_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lines are the names in the order they were filed.
class NameList final : public KeyNames {
public:
    std::u16string_view keyName(std::uint32_t line) const override { return names.at(line); }
    std::uint32_t file(KeyIndex& index, std::u16string name) {
        names.push_back(std::move(name));
        const auto line = static_cast<std::uint32_t>(names.size() - 1);
        index.add(names.back(), line, *this);
        return line;
    }
    std::vector<std::u16string> names;
};

std::u16string numbered(std::u16string_view prefix, std::uint32_t number, std::u16string_view suffix) {
    const std::string digits = std::to_string(number);
    return std::u16string(prefix) + std::u16string(digits.begin(), digits.end()) + std::u16string(suffix);
}

TEST(IniKeyIndex, NamesSplitAtTheirFirstDecimalNumber) {
    struct Case {
        const char16_t* name;
        bool numbered;
        std::uint32_t number, prefixLength, suffixOffset;
    };
    const std::vector<Case> cases{
        {u"song17title", true, 17, 4, 6},  {u"k0", true, 0, 1, 2},
        {u"7", true, 7, 0, 1},             {u"a1b2", true, 1, 1, 2},
        {u"song01title", false, 0, 0, 0},  {u"title", false, 0, 0, 0},
        {u"k2147483647", true, 2147483647u, 1, 11},
        {u"k2147483648", false, 0, 0, 0},  {u"k12345678901", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const KeyNameParts parts = splitKeyName(c.name);
        const std::string where(std::u16string_view(c.name).begin(), std::u16string_view(c.name).end());
        EXPECT_EQ(parts.numbered, c.numbered) << where;
        if (!c.numbered) continue;
        EXPECT_EQ(parts.number, c.number) << where;
        EXPECT_EQ(parts.prefixLength, c.prefixLength) << where;
        EXPECT_EQ(parts.suffixOffset, c.suffixOffset) << where;
    }
    // The hash ignores case and the number, and tells the split apart.
    EXPECT_EQ(splitKeyName(u"Song5TITLE").hash, splitKeyName(u"song99title").hash);
    EXPECT_NE(splitKeyName(u"so1ngtitle").hash, splitKeyName(u"song1title").hash);
    EXPECT_TRUE(splitsAtNumber(u"song", u"title"));
    EXPECT_FALSE(splitsAtNumber(u"song2", u"title"));
    EXPECT_FALSE(splitsAtNumber(u"song", u"2title"));
}

TEST(IniKeyIndex, ShapesFindTheFirstLineOfEachNumber) {
    KeyIndex index;
    NameList lines;
    const std::uint32_t a0 = lines.file(index, u"a0x");
    const std::uint32_t b0 = lines.file(index, u"b0x");
    const std::uint32_t a1 = lines.file(index, u"a1x");
    // After a1x the guess is the shape that followed a's last time: b's. c1x has its length.
    const std::uint32_t c1 = lines.file(index, u"c1x");
    const std::uint32_t a1Again = lines.file(index, u"A1X");
    const std::uint32_t title = lines.file(index, u"title");
    lines.file(index, u"TITLE");

    const std::uint32_t shapeA = index.findShape(u"a7x");
    const std::uint32_t shapeB = index.findShape(u"B0X");
    const std::uint32_t shapeC = index.findShape(u"c0x");
    ASSERT_NE(shapeA, KeyIndex::kNone);
    ASSERT_NE(shapeB, KeyIndex::kNone);
    ASSERT_NE(shapeC, KeyIndex::kNone);
    EXPECT_NE(shapeB, shapeC);
    EXPECT_EQ(index.shapeCount(), 3u);
    EXPECT_EQ(index.findShape(u"d0x"), KeyIndex::kNone);
    EXPECT_EQ(index.findShape(u"a0xy"), KeyIndex::kNone);
    EXPECT_EQ(index.findShape(u"title"), KeyIndex::kNone);

    EXPECT_EQ(index.findNumber(shapeA, 0), a0);
    EXPECT_EQ(index.findNumber(shapeA, 1), a1);  // the first of a1x and A1X
    EXPECT_NE(a1Again, a1);
    EXPECT_EQ(index.findNumber(shapeA, 2), KeyIndex::kNone);
    EXPECT_EQ(index.findNumber(shapeA, 1000000), KeyIndex::kNone);
    EXPECT_EQ(index.findNumber(shapeB, 0), b0);
    EXPECT_EQ(index.findNumber(shapeB, 1), KeyIndex::kNone);
    EXPECT_EQ(index.findNumber(shapeC, 1), c1);

    const std::vector<std::pair<const char16_t*, std::uint32_t>> byName{
        {u"A0X", a0}, {u"a1x", a1}, {u"b0x", b0}, {u"b1x", KeyIndex::kNone}, {u"c1x", c1},
        {u"a01x", KeyIndex::kNone}, {u"TiTlE", title}, {u"titles", KeyIndex::kNone},
        {u"d0x", KeyIndex::kNone}};
    for (const auto& [name, line] : byName) {
        const std::u16string_view n(name);
        EXPECT_EQ(index.find(n, lines), line) << std::string(n.begin(), n.end());
    }
}

// A number far beyond the shape's count goes to the name table; the first line of a name
// must win there and in the shape's array alike, whichever way the later lines come in.
TEST(IniKeyIndex, FarNumbersOverflowToTheNameTableAndTheFirstLineStillWins) {
    KeyIndex index;
    NameList lines;
    const std::uint32_t far = lines.file(index, u"k20");    // nothing of the shape yet: far
    const std::uint32_t farther = lines.file(index, u"k5000000");
    std::vector<std::uint32_t> inOrder;
    for (std::uint32_t n = 0; n < 20; ++n) inOrder.push_back(lines.file(index, numbered(u"k", n, u"")));
    lines.file(index, u"k20");       // now next in order, but k20 is known
    lines.file(index, u"K5000000");
    lines.file(index, u"k3");

    const std::uint32_t shape = index.findShape(u"k0");
    ASSERT_NE(shape, KeyIndex::kNone);
    EXPECT_FALSE(index.findNumber(shape, 20).has_value());  // ask by name
    EXPECT_EQ(index.find(u"k20", lines), far);
    EXPECT_EQ(index.find(u"k5000000", lines), farther);
    EXPECT_EQ(index.find(u"k5000001", lines), KeyIndex::kNone);
    for (std::uint32_t n = 0; n < 20; ++n) {
        EXPECT_EQ(index.find(numbered(u"k", n, u""), lines), inOrder[n]) << n;
        EXPECT_EQ(index.findNumber(shape, n), inOrder[n]) << n;
    }
}

}  // namespace
