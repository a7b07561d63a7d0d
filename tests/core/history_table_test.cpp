#include "model/history_table.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host/recent_table_writer.h"
#include "model/recent_table.h"
#include "model/song_store.h"
#include "tests/fixtures/recent_table_golden.h"

namespace {

songinfo info(std::int32_t count, std::int32_t length = 0) {
    songinfo s;
    s.playCount = count;
    s.playLength = length;
    return s;
}

struct Visited {
    std::uint8_t key;
    std::u16string path;
    std::int32_t count;
    friend bool operator==(const Visited&, const Visited&) = default;
};

std::u16string num(int k) {
    const std::string digits = std::to_string(k);
    return std::u16string(digits.begin(), digits.end());
}

std::vector<Visited> layout(const HistoryTable& table) {
    std::vector<Visited> out;
    table.forEach([&](std::uint8_t key, std::u16string_view path, const songinfo& e) {
        out.push_back({key, std::u16string(path), e.playCount});
    });
    return out;
}

TEST(HistoryTable, BucketsByLowHashByteNewestHeadFirstNewNodesBehindTheHead) {
    // PathHash: a=97, b=98, ab=ba=195; U+0161 ('š') = 353 shares the key 97 with "a".
    ASSERT_EQ(PathHash(u"ab"), 195u);
    ASSERT_EQ(PathHash(u"\u0161"), 353u);
    HistoryTable table;
    EXPECT_TRUE(table.empty());
    table.insert(u"a", info(1));
    table.insert(u"ab", info(2));
    table.insert(u"\u0161", info(3));  // into bucket 97, right behind "a"
    table.insert(u"ba", info(4));      // into bucket 195, behind "ab"
    table.insert(u"b", info(5));       // new bucket, becomes the first head
    table.insert(u"\u0101", info(6));  // U+0101 = 257: key 1, new first head
    table.insert(u"\u00c0\u00a1", info(7));  // 192 + 161 = 353: key 97, behind "a" again

    const std::vector<Visited> expected{
        {1, u"\u0101", 6},  {98, u"b", 5},   {195, u"ab", 2}, {195, u"ba", 4},
        {97, u"a", 1},      {97, u"\u00c0\u00a1", 7}, {97, u"\u0161", 3},
    };
    EXPECT_EQ(layout(table), expected);

    // Each path finds its own entry within a shared bucket; case and look-alikes do not.
    const std::vector<std::pair<std::u16string, std::int32_t>> lookups{
        {u"a", 1}, {u"ab", 2}, {u"\u0161", 3}, {u"ba", 4}, {u"b", 5}, {u"\u00c0\u00a1", 7},
        {u"A", -1}, {u"AB", -1}, {u"aa", -1}, {u"", -1}, {u"\u00a1\u00c0", -1},
    };
    for (const auto& [path, count] : lookups) {
        const songinfo* found = table.lookup(path);
        EXPECT_EQ(found ? found->playCount : -1, count) << "path of " << path.size() << " units";
    }
}

TEST(HistoryTable, SamePathReplacesTheEntryInPlaceAndDestroyEmpties) {
    HistoryTable table;
    table.insert(u"x", info(1, 10));
    table.insert(u"y", info(2, 20));
    table.insert(u"x", info(3, 30));
    EXPECT_EQ(layout(table), (std::vector<Visited>{{121, u"y", 2}, {120, u"x", 3}}));
    EXPECT_EQ(*table.lookup(u"x"), info(3, 30));

    table.destroy();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.lookup(u"x"), nullptr);
    table.insert(u"z", info(1));  // usable again after destroy
    EXPECT_NE(table.lookup(u"z"), nullptr);
}

// Distinct paths that all have one PathHash: the two last units always sum to the same value.
std::u16string sameHashPath(int k) {
    std::u16string path = u"D:\\Music\\";
    path += static_cast<char16_t>(0x4E00 + k);
    path += static_cast<char16_t>(0x4E00 + 20'000 - k);
    return path;
}

TEST(HistoryTable, PathsThatAllShareOneHashKeepTheirAnswersAndTheChainOrder) {
    // Real libraries give thousands of paths one hash: each must still find its own entry,
    // a repeated path must replace its entry in place, and the one chain must keep the order
    // a chain walk gives: the first path as head, every later one right behind it.
    constexpr int kPaths = 3000;
    for (int k = 1; k < kPaths; ++k) ASSERT_EQ(PathHash(sameHashPath(k)), PathHash(sameHashPath(0)));
    HistoryTable table;
    std::vector<Visited> expected;
    for (int k = 0; k < kPaths; ++k) table.insert(sameHashPath(k), info(k));
    // Every third path again, later rows winning: 10000 + k, then 20000 + k for every ninth.
    for (int k = 0; k < kPaths; k += 3) table.insert(sameHashPath(k), info(10'000 + k));
    for (int k = 0; k < kPaths; k += 9) table.insert(sameHashPath(k), info(20'000 + k));

    const auto key = static_cast<std::uint8_t>(PathHash(sameHashPath(0)));
    const auto winner = [](int k) { return k % 9 == 0 ? 20'000 + k : k % 3 == 0 ? 10'000 + k : k; };
    expected.push_back({key, sameHashPath(0), winner(0)});
    for (int k = kPaths - 1; k >= 1; --k) expected.push_back({key, sameHashPath(k), winner(k)});
    EXPECT_EQ(layout(table), expected);

    for (int k = 0; k < kPaths; ++k) {
        const songinfo* found = table.lookup(sameHashPath(k));
        ASSERT_NE(found, nullptr) << k;
        EXPECT_EQ(found->playCount, winner(k)) << k;
    }
    // Same hash, never inserted.
    for (int k : {kPaths, kPaths + 1, 19'999}) EXPECT_EQ(table.lookup(sameHashPath(k)), nullptr) << k;
}

TEST(HistoryTable, PathsOfOneWholePathHashAreStillTwoPaths) {
    // These two paths collide in the index's own 32-bit hash of the whole path.
    HistoryTable table;
    table.insert(u"C:\\m\\0149599.mp3", info(1));
    EXPECT_EQ(table.lookup(u"C:\\m\\0312382.mp3"), nullptr);
    table.insert(u"C:\\m\\0312382.mp3", info(2));
    EXPECT_EQ(table.lookup(u"C:\\m\\0149599.mp3")->playCount, 1);
    EXPECT_EQ(table.lookup(u"C:\\m\\0312382.mp3")->playCount, 2);
}

// Nodes and paths live in blocks: paths on both sides of a block's end, one longer than a
// block, an empty one and many more nodes than a block holds each keep their own units.
TEST(HistoryTable, PathsKeepTheirUnitsAcrossTheTablesBlocks) {
    HistoryTable table;
    const std::u16string longPath = u"D:\\" + std::u16string(100'000, u'x') + u".mp3";
    std::vector<std::u16string> paths;
    for (int k = 0; k < 10'000; ++k) {
        paths.push_back(u"C:\\Music\\" + std::u16string(static_cast<std::size_t>(k % 97), u'a') + num(k) + u".mp3");
        if (k == 4000) paths.push_back(longPath);
        if (k == 6000) paths.push_back(u"");
    }
    for (std::size_t i = 0; i < paths.size(); ++i) table.insert(paths[i], info(static_cast<int>(i)));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const songinfo* found = table.lookup(paths[i]);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->playCount, static_cast<int>(i)) << i;
    }
    std::size_t walked = 0;
    table.forEach([&](std::uint8_t, std::u16string_view path, const songinfo& entry) {
        ++walked;
        EXPECT_EQ(path, paths[static_cast<std::size_t>(entry.playCount)]);
    });
    EXPECT_EQ(walked, paths.size());
}

// The import builds its table on a thread of its own and hands it over whole: the table
// taken answers and walks as the one built, and the one left behind is empty and a table of
// its own (nothing it gets afterwards shows up in the other).
TEST(HistoryTable, ATableHandedOverAnswersAsBuiltAndLeavesAnEmptyOneBehind) {
    HistoryTable built;
    for (int k = 0; k < 40; ++k) built.insert(sameHashPath(k), info(k));
    built.insert(u"a", info(100));
    const std::vector<Visited> expected = layout(built);

    HistoryTable taken(std::move(built));
    EXPECT_EQ(layout(taken), expected);
    EXPECT_TRUE(built.empty());
    EXPECT_EQ(built.lookup(u"a"), nullptr);

    HistoryTable replaced;
    replaced.insert(u"old", info(1));
    replaced = std::move(taken);
    EXPECT_EQ(layout(replaced), expected) << "the old rows are gone, the new ones all there";
    EXPECT_EQ(replaced.lookup(sameHashPath(7))->playCount, 7);
    EXPECT_TRUE(taken.empty());

    // Into the buckets of the rows that moved away: they stay where they went.
    built.insert(sameHashPath(50), info(50));
    built.insert(u"a", info(101));
    taken.insert(sameHashPath(51), info(51));
    EXPECT_EQ(layout(replaced), expected);
    EXPECT_EQ(replaced.lookup(u"a")->playCount, 100);
    EXPECT_EQ(replaced.lookup(sameHashPath(50)), nullptr);
    EXPECT_EQ(built.lookup(u"a")->playCount, 101);
    EXPECT_EQ(layout(taken).size(), 1u);
}

TEST(HistoryTable, LastPlayConvertsUnitAndEpochOnly) {
    const std::vector<std::pair<std::int32_t, std::uint64_t>> cases{
        {0, 116'444'736'000'000'000ull},
        {1'700'000'000, 133'444'736'000'000'000ull},
        {-1, 116'444'735'990'000'000ull},
        {INT32_MIN, (11'644'473'600ull - 2'147'483'648ull) * 10'000'000ull},
        {INT32_MAX, (11'644'473'600ull + 2'147'483'647ull) * 10'000'000ull},
    };
    for (auto [seconds, units] : cases)
        EXPECT_EQ(fileTimeFromUnixSeconds(seconds).value(), units) << seconds;
}

TEST(HistoryTable, RecentPathsAppendToADirectoryOfAnyLength) {
    EXPECT_EQ(recentDataPath("C:\\Data"), "C:\\Data\\Plugins\\ml\\recent.dat");
    EXPECT_EQ(recentIndexPath("C:\\Data"), "C:\\Data\\Plugins\\ml\\recent.idx");
    const std::string longDir = "C:\\" + std::string(400, 'd');
    EXPECT_EQ(recentDataPath(longDir), longDir + "\\Plugins\\ml\\recent.dat");
}

// The recent-plays table of a fake data directory, read by importHistory.
class ImportHistory : public ::testing::Test {
protected:
    void writeTable(const std::string& dir, const std::vector<RecentRow>& rows) {
        ASSERT_TRUE(writeRecentTable(rows, files[recentDataPath(dir)], files[recentIndexPath(dir)]));
    }
    void import(const char* dir) {
        Database database([this](const char* path, std::size_t maxBytes, std::string& bytes) {
            requested.push_back(path);
            auto it = files.find(path);
            if (it == files.end() || it->second.size() > maxBytes) return false;
            bytes = it->second;
            return true;
        });
        importHistory(database, [&] { ++directoryRequests; return dir; }, history);
    }

    std::map<std::string, std::string> files;
    std::vector<std::string> requested;
    int directoryRequests = 0;
    HistoryTable history;
};

TEST_F(ImportHistory, ReadsRowsWithAllFourFieldsLastRowOfAPathWins) {
    writeTable("D:\\W", {
        {u"C:\\a.mp3", 7, 200, 0},
        {u"C:\\b.mp3", 2, 10, 1'700'000'000},
        {u"C:\\c.mp3", std::nullopt, 10, 5},      // no play count
        {u"C:\\d.mp3", 3, std::nullopt, 5},       // no length
        {u"C:\\e.mp3", 3, 10, std::nullopt},      // no last play
        {std::nullopt, 3, 10, 5},                 // no file name
        {u"C:\\b.mp3", 4, 100, -1},               // the same path again
        {u"C:\\wrap.mp3", 65536, 65537, 0},       // 2^32 + 65536: wraps to 65536
        {u"C:\\neg.mp3", 3, -200, 0},             // -600, as 32-bit arithmetic gives
        {u"C:\\huge.mp3", 0x7FFFFFFF, 2, 0},      // wraps to -2
    });
    import("D:\\W");
    EXPECT_EQ(*history.lookup(u"C:\\a.mp3"), (songinfo{FileTime::from(116'444'736'000'000'000ull), 7, 1400}));
    EXPECT_EQ(*history.lookup(u"C:\\b.mp3"), (songinfo{FileTime::from(116'444'735'990'000'000ull), 4, 400}));
    for (const char16_t* skipped : {u"C:\\c.mp3", u"C:\\d.mp3", u"C:\\e.mp3", u""})
        EXPECT_EQ(history.lookup(skipped), nullptr);
    EXPECT_EQ(history.lookup(u"C:\\wrap.mp3")->playLength, 65536);
    EXPECT_EQ(history.lookup(u"C:\\neg.mp3")->playLength, -600);
    EXPECT_EQ(history.lookup(u"C:\\huge.mp3")->playLength, -2);
    EXPECT_EQ(history.lookup(u"C:\\A.MP3"), nullptr);
    EXPECT_EQ(requested, (std::vector<std::string>{"D:\\W\\Plugins\\ml\\recent.dat",
                                                   "D:\\W\\Plugins\\ml\\recent.idx"}));
    EXPECT_EQ(directoryRequests, 2) << "the host is asked once for each table path";
}

TEST_F(ImportHistory, DuplicatePathsOfOneHashTheLastRowWins) {
    // path (as an index into same-hash paths), play count; rows in table order.
    const std::vector<std::pair<int, std::int32_t>> rows{
        {0, 1}, {1, 2}, {2, 3}, {0, 4}, {3, 5}, {1, 6}, {0, 7}, {4, 8}, {4, 9}, {2, 10},
    };
    std::vector<RecentRow> table;
    for (auto [k, count] : rows) table.push_back({sameHashPath(k), count, 10, 0});
    writeTable("D:\\W", table);
    import("D:\\W");
    const std::vector<std::pair<int, std::int32_t>> answers{{0, 7}, {1, 6}, {2, 10}, {3, 5}, {4, 9}};
    for (auto [k, count] : answers) {
        const songinfo* found = history.lookup(sameHashPath(k));
        ASSERT_NE(found, nullptr) << k;
        EXPECT_EQ(*found, (songinfo{FileTime::from(116'444'736'000'000'000ull), count, 10 * count})) << k;
    }
    EXPECT_EQ(history.lookup(sameHashPath(5)), nullptr);
    std::vector<std::u16string> order;
    history.forEach([&](std::uint8_t, std::u16string_view path, const songinfo&) { order.emplace_back(path); });
    EXPECT_EQ(order, (std::vector<std::u16string>{sameHashPath(0), sameHashPath(4), sameHashPath(3),
                                                   sameHashPath(2), sameHashPath(1)}));
}

TEST_F(ImportHistory, HandWrittenTableImportsItsOneCompleteRow) {
    files[recentDataPath("D:\\W")] = goldenRecentData();
    files[recentIndexPath("D:\\W")] = goldenRecentIndex();
    import("D:\\W");
    // 1700000000 s after 1970, in 100 ns units after 1601; 3 plays of 215 s.
    const songinfo* found = history.lookup(kGoldenPath0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, (songinfo{FileTime::from(133'444'736'000'000'000ull), 3, 645}));
    EXPECT_EQ(history.lookup(kGoldenPath1), nullptr) << "no play count";
    EXPECT_EQ(history.lookup(u""), nullptr);
}

TEST_F(ImportHistory, NoDirectoryOrNoTableLeavesTheHistoryEmpty) {
    writeTable("D:\\W", {{u"C:\\a.mp3", 7, 200, 0}});
    import(nullptr);
    EXPECT_TRUE(requested.empty());
    import("D:\\Other");
    EXPECT_TRUE(history.empty());
    files[recentIndexPath("D:\\W")] = "garbage";
    import("D:\\W");
    EXPECT_TRUE(history.empty());
}

TEST_F(ImportHistory, LongDataDirectoryIsNotCut) {
    const std::string dir = "E:\\" + std::string(300, 'x');
    writeTable(dir, {{u"C:\\a.mp3", 1, 1, 0}});
    import(dir.c_str());
    EXPECT_NE(history.lookup(u"C:\\a.mp3"), nullptr);
}

}  // namespace
