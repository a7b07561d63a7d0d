#include <gtest/gtest.h>

#include "view/ranking.h"
#include "view/search_text.h"

namespace {

using Tokens = std::vector<std::u16string>;

TEST(SplitSearchText, BlanksQuotesAndTheFirstEmptyToken) {
    const struct {
        std::u16string text;
        Tokens tokens;
    } cases[] = {
        {u"", {}},
        {u"  \t ", {}},
        {u"love  song", {u"love", u"song"}},
        {u"Love \"the end\"", {u"Love", u"the end"}},
        {u"ab\"cd ef\"", {u"abcd ef"}},
        {u"\"ab\"cd", {u"ab", u"cd"}},
        {u"a \"\" b", {u"a"}},
        {u"\"\"", {}},
        {u"\"new york", {u"new york"}},
        {u"\t x\ty ", {u"x", u"y"}},
        {u"\" a \"", {u" a "}},
        {u"\"x\"\"y\"", {u"x", u"y"}},
        {u"a\"b\"c", {u"ab", u"c"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitSearchText(c.text), c.tokens) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(TitleContains, AsciiCaseOnlyAndEmptyCases) {
    const struct {
        std::u16string title, token;
        bool contained;
    } cases[] = {
        {u"Lovely Day", u"LOVE", true},
        {u"Lovely Day", u"day", true},
        {u"Lovely Day", u"y D", true},
        {u"Lovely Day", u"Days", false},
        {u"", u"", true},
        {u"anything", u"", true},
        {u"", u"a", false},
        {u"Über", u"über", false},  // outside ASCII only the same case matches
        {u"Über", u"Üb", true},
        {u"éa", u"ÉA", false},
        {u"Say \"hi\"", u"\"HI\"", true},
        {u"aaab", u"aab", true},  // a partial match must not skip the real one
        {u"[@`{", u"[@`{", true},  // the neighbours of A-Z and a-z are not letters
        {u"@", u"`", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titleContains(c.title, c.token), c.contained)
            << std::string(c.title.begin(), c.title.end()) << " / " << std::string(c.token.begin(), c.token.end());
    }
    const std::u16string longTitle = std::u16string(1999, u'x') + u'Y';
    EXPECT_TRUE(titleContains(longTitle, u"xy"));
    EXPECT_FALSE(titleContains(longTitle, u"yx"));
}

SongRecord rated(std::int32_t rating, std::uint64_t lastPlayed) {
    SongRecord r;
    r.rating = rating;
    r.lastPlayed = FileTime::from(lastPlayed);
    return r;
}

TEST(CompareRank, RatingThenLatestPlayNegativesAsZero) {
    const struct {
        SongRecord a, b;
        int sign;
    } cases[] = {
        {rated(12, 1), rated(5, 9), -1},
        {rated(5, 9), rated(12, 1), 1},
        {rated(-3, 5), rated(0, 4), -1},  // -3 counts as 0: the later play first
        {rated(0, 4), rated(-3, 5), 1},
        {rated(7, 3), rated(7, 3), 0},
        {rated(-1, 3), rated(-9, 3), 0},
        // Times compare as unsigned 64-bit values: the top bit makes a time the latest.
        {rated(1, 0x8000000000000000ull), rated(1, 0x7FFFFFFFFFFFFFFFull), -1},
        {rated(1, 0x0000000100000000ull), rated(1, 0x00000000FFFFFFFFull), -1},
    };
    for (const auto& c : cases) {
        const int got = compareRank(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a.rating << " vs " << c.b.rating;
    }
}

TEST(RankRows, BestFirstWithSortPositions) {
    SongRecord songs[] = {rated(5, 1), rated(-3, 7), rated(0, 2), rated(12, 3)};
    SongList rows;
    for (SongRecord& s : songs) rows.append(&s);
    rankRows(rows);
    const SongRecord* expected[] = {&songs[3], &songs[0], &songs[1], &songs[2]};
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rows.get(i), expected[i]) << i;
        EXPECT_EQ(rows.get(i)->sortPosition, i);
    }
    SongList empty;
    rankRows(empty);
    EXPECT_EQ(empty.count(), 0);
}

}  // namespace
