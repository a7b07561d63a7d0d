// The host's recent-plays writer, held to the hand-written pair.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/recent_table_writer.h"
#include "tests/fixtures/recent_table_golden.h"

namespace {

// The first differing byte, so a failure names the place instead of two binary strings.
std::string firstDifference(const std::string& got, const std::string& want) {
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] == want[i]) continue;
        char text[96];
        std::snprintf(text, sizeof text, "byte 0x%zX: 0x%02X, want 0x%02X", i, static_cast<unsigned char>(got[i]),
                      static_cast<unsigned char>(want[i]));
        return text;
    }
    return got.size() == want.size() ? "same" : "size " + std::to_string(got.size()) + ", want " + std::to_string(want.size());
}

TEST(RecentTableWriter, WritesTheHandWrittenPairByteForByte) {
    const std::vector<RecentRow> rows{
        {kGoldenPath0, 3, 215, 1'700'000'000},
        {kGoldenPath1, std::nullopt, 0, -1},
        {u"", 2'147'483'647, std::nullopt, std::nullopt},
        {},
    };
    std::string data;
    std::string index;
    ASSERT_TRUE(writeRecentTable(rows, data, index));
    EXPECT_EQ(firstDifference(data, goldenRecentData()), "same");
    EXPECT_EQ(firstDifference(index, goldenRecentIndex()), "same");

    std::vector<RecentRow> back;
    ASSERT_TRUE(readRecentTable(goldenRecentData(), goldenRecentIndex(), back));
    EXPECT_EQ(back, rows);
}

TEST(RecentTableWriter, RefusesATableTheReaderWouldNotOpen) {
    // One path of 32 Mi units is 64 MiB of text: with the header the data file passes the
    // largest size the reader opens.
    std::vector<RecentRow> rows{{std::u16string(kRecentTableMaxBytes / 2, u'x'), 1, 1, 1}};
    std::string data = "untouched";
    std::string index = "untouched";
    EXPECT_FALSE(writeRecentTable(rows, data, index));
    EXPECT_EQ(data, "untouched");
    // A long path well inside the bound is written whole.
    rows[0].filename->resize(1 << 20);
    ASSERT_TRUE(writeRecentTable(rows, data, index));
    EXPECT_EQ(data.size(), 51u + 4 + 5 + (2u << 20) + 3 * 5);
}

}  // namespace
