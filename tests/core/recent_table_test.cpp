#include "model/recent_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "host/recent_table_writer.h"
#include "tests/fixtures/recent_table_golden.h"

namespace {

// Files by 8-bit path, as the shell's reader would see them on disk.
struct FakeFiles {
    std::map<std::string, std::string> files;
    TableByteSource source() {
        return [this](const char* path, std::size_t maxBytes, std::string& bytes) {
            auto it = files.find(path);
            if (it == files.end() || it->second.size() > maxBytes) return false;
            bytes = it->second;
            return true;
        };
    }
};

}  // namespace

void PrintTo(const RecentRow& row, std::ostream* os) {
    *os << "{" << (row.filename ? std::to_string(row.filename->size()) + " units" : "-") << ", "
        << (row.playCount ? std::to_string(*row.playCount) : "-") << ", "
        << (row.length ? std::to_string(*row.length) : "-") << ", "
        << (row.lastPlay ? std::to_string(*row.lastPlay) : "-") << "}";
}

namespace {

std::vector<RecentRow> sampleRows() {
    return {
        {u"C:\\Music\\a.mp3", 7, 200, 1'700'000'000},
        {u"C:\\M\u00fcsik\\\u6771\u4eac.flac", 1, 0, -1},  // non-ASCII survives
        {u"", 0, -5, 0},                                    // empty string, negative length
        {u"x", std::nullopt, 3, 4},                         // a field left out
    };
}

// Same FNV-1a the index carries, to build files whose checksum is right but whose rows are not.
std::uint32_t fnv(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}
void putU32At(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t getU32At(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
    return v;
}
// Makes the index agree with (possibly edited) data again: size and checksum.
void resealIndex(const std::string& data, std::string& index) {
    putU32At(index, 8, static_cast<std::uint32_t>(data.size()));
    putU32At(index, 12, fnv(data));
}

std::vector<RecentRow> scanAll(Database& db, const char* data, const char* index, bool& opened) {
    std::vector<RecentRow> rows;
    Table* table = db.OpenTable(data, index, 0, 0);
    opened = table != nullptr;
    if (!table) return rows;
    Scanner* scanner = table->NewScanner(0);
    for (scanner->First(nullptr); !scanner->Eof(); scanner->Next(1, nullptr)) {
        RecentRow row;
        if (auto* f = scanner->GetFieldByName("filename"))
            row.filename = std::u16string(f->asString()->GetStringW());
        if (auto* f = scanner->GetFieldByName("playcount")) row.playCount = f->asInteger()->GetValue();
        if (auto* f = scanner->GetFieldByName("length")) row.length = f->asInteger()->GetValue();
        if (auto* f = scanner->GetFieldByName("lastplay")) row.lastPlay = f->asInteger()->GetValue();
        EXPECT_EQ(scanner->GetFieldByName("nosuchfield"), nullptr);
        rows.push_back(row);
    }
    table->DeleteScanner(scanner);
    db.CloseTable(table);
    return rows;
}

TEST(RecentTable, HandWrittenPairReadsThroughTheDatabase) {
    FakeFiles disk;
    disk.files["d"] = goldenRecentData();
    disk.files["i"] = goldenRecentIndex();
    Database db(disk.source());
    bool opened = false;
    const std::vector<RecentRow> expected{
        {kGoldenPath0, 3, 215, 1'700'000'000},
        {kGoldenPath1, std::nullopt, 0, -1},
        {u"", 2'147'483'647, std::nullopt, std::nullopt},
        {},
    };
    EXPECT_EQ(scanAll(db, "d", "i", opened), expected);
    EXPECT_TRUE(opened);
    Table* table = db.OpenTable("d", "i", 0, 0);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columns().size(), 4u);
    const std::pair<const char*, Field::Kind> columns[] = {{"filename", Field::Kind::String},
                                                          {"playcount", Field::Kind::Integer},
                                                          {"length", Field::Kind::Integer},
                                                          {"lastplay", Field::Kind::Integer}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table->columns()[i].name, columns[i].first);
        EXPECT_EQ(table->columns()[i].kind, columns[i].second);
    }
}

TEST(RecentTable, WriterOutputReadsBackThroughTheDatabase) {
    FakeFiles disk;
    ASSERT_TRUE(writeRecentTable(sampleRows(), disk.files["d"], disk.files["i"]));
    Database db(disk.source());
    bool opened = false;
    EXPECT_EQ(scanAll(db, "d", "i", opened), sampleRows());
    EXPECT_TRUE(opened);

    std::vector<RecentRow> rows;
    ASSERT_TRUE(readRecentTable(disk.files["d"], disk.files["i"], rows));
    EXPECT_EQ(rows, sampleRows());

    // An empty table opens and scans nothing.
    ASSERT_TRUE(writeRecentTable({}, disk.files["d0"], disk.files["i0"]));
    EXPECT_TRUE(scanAll(db, "d0", "i0", opened).empty());
    EXPECT_TRUE(opened);
}

TEST(RecentTable, OpensAsNoneWithoutFilesOrSource) {
    FakeFiles disk;
    ASSERT_TRUE(writeRecentTable(sampleRows(), disk.files["d"], disk.files["i"]));
    Database noSource;
    EXPECT_EQ(noSource.OpenTable("d", "i", 0, 0), nullptr);
    Database db(disk.source());
    EXPECT_EQ(db.OpenTable("d", "missing", 0, 0), nullptr);
    EXPECT_EQ(db.OpenTable("missing", "i", 0, 0), nullptr);
    EXPECT_EQ(db.OpenTable(nullptr, "i", 0, 0), nullptr);
    // Data and index swapped.
    EXPECT_EQ(db.OpenTable("i", "d", 0, 0), nullptr);
}

TEST(RecentTable, EveryTruncationOpensAsNone) {
    std::string data, index;
    ASSERT_TRUE(writeRecentTable(sampleRows(), data, index));
    for (std::size_t n = 0; n < data.size(); ++n)
        EXPECT_EQ(Table::fromBytes(data.substr(0, n), index), nullptr) << "data cut at " << n;
    for (std::size_t n = 0; n < index.size(); ++n)
        EXPECT_EQ(Table::fromBytes(data, std::string_view(index).substr(0, n)), nullptr)
            << "index cut at " << n;
}

TEST(RecentTable, IndexThatDoesNotFitTheDataOpensAsNone) {
    std::string data, index;
    ASSERT_TRUE(writeRecentTable(sampleRows(), data, index));
    const std::uint32_t rows = getU32At(index, 16);
    const std::uint32_t first = getU32At(index, 20), second = getU32At(index, 24);
    struct Case {
        const char* what;
        std::function<void(std::string& d, std::string& i)> edit;
    };
    const std::vector<Case> cases{
        {"data rewritten, same size", [](std::string& d, std::string&) { d.back() ^= 1; }},
        {"stale data size", [](std::string&, std::string& i) { putU32At(i, 8, getU32At(i, 8) + 1); }},
        {"one row too many", [&](std::string&, std::string& i) { putU32At(i, 16, rows + 1); }},
        {"one row too few", [&](std::string&, std::string& i) { putU32At(i, 16, rows - 1); }},
        {"huge row count", [](std::string&, std::string& i) { putU32At(i, 16, 0xFFFFFFFFu); }},
        {"trailing index byte", [](std::string&, std::string& i) { i.push_back('\0'); }},
        {"first row not after the columns", [&](std::string&, std::string& i) { putU32At(i, 20, first + 1); }},
        {"offsets not rising", [&](std::string&, std::string& i) { putU32At(i, 24, first); }},
        {"offsets swapped", [&](std::string&, std::string& i) { putU32At(i, 20, second); putU32At(i, 24, first); }},
        {"offset past the end", [](std::string& d, std::string& i) { putU32At(i, 28, static_cast<std::uint32_t>(d.size())); }},
        {"index magic", [](std::string&, std::string& i) { i[0] = 'X'; }},
        {"index version", [](std::string&, std::string& i) { putU32At(i, 4, 2); }},
    };
    for (const auto& c : cases) {
        std::string d = data, i = index;
        c.edit(d, i);
        EXPECT_EQ(Table::fromBytes(d, i), nullptr) << c.what;
    }
}

TEST(RecentTable, BadDataHeaderOpensAsNoneEvenWithAMatchingIndex) {
    std::string data, index;
    ASSERT_TRUE(writeRecentTable(sampleRows(), data, index));
    // Column list: at 12 kind, 13 name length, 14.. "filename".
    const std::vector<std::pair<const char*, std::function<void(std::string&)>>> cases{
        {"data magic", [](std::string& d) { d[1] = 'x'; }},
        {"data version", [](std::string& d) { putU32At(d, 4, 0); }},
        {"no columns", [](std::string& d) { putU32At(d, 8, 0); }},
        {"too many columns", [](std::string& d) { putU32At(d, 8, 65); }},
        {"unknown kind", [](std::string& d) { d[12] = 3; }},
        {"empty name", [](std::string& d) { d[13] = 0; }},
        {"blank in name", [](std::string& d) { d[14] = ' '; }},
        {"duplicate name", [](std::string& d) { d.replace(14 + 8 + 2, 8, "filename"); d[23] = 8; }},
    };
    for (const auto& [what, edit] : cases) {
        std::string d = data, i = index;
        edit(d);
        resealIndex(d, i);
        EXPECT_EQ(Table::fromBytes(d, i), nullptr) << what;
    }
}

TEST(RecentTable, MalformedRowStopsTheScanAfterTheGoodOnes) {
    std::string data, index;
    ASSERT_TRUE(writeRecentTable(sampleRows(), data, index));
    const std::size_t row2 = getU32At(index, 20 + 2 * 4);  // the third row: {"", 0, -5, 0}
    const std::size_t row3 = getU32At(index, 20 + 3 * 4);
    const std::vector<std::pair<const char*, std::function<void(std::string&, std::string&)>>>
        cases{
            {"more fields than columns", [&](std::string& d, std::string&) { putU32At(d, row2, 5); }},
            {"fewer fields than bytes", [&](std::string& d, std::string&) { putU32At(d, row2, 3); }},
            {"column out of range", [&](std::string& d, std::string&) { d[row2 + 4] = 9; }},
            {"column twice", [&](std::string& d, std::string&) { d[row2 + 9] = 0; }},
            {"string longer than the row",
             [&](std::string& d, std::string&) { putU32At(d, row2 + 5, 0x7FFFFFFFu); }},
            {"field cut by the next row",
             [&](std::string&, std::string& i) {
                 putU32At(i, 20 + 3 * 4, static_cast<std::uint32_t>(row3 - 1));
             }},
        };
    for (const auto& [what, edit] : cases) {
        std::string d = data, i = index;
        edit(d, i);
        resealIndex(d, i);
        std::vector<RecentRow> rows;
        ASSERT_TRUE(readRecentTable(d, i, rows)) << what;
        const std::vector<RecentRow> all = sampleRows();
        EXPECT_EQ(rows, std::vector<RecentRow>(all.begin(), all.begin() + 2)) << what;
    }
}

TEST(RecentTable, ForeignOrRandomFilesOpenAsNone) {
    std::string data, index;
    ASSERT_TRUE(writeRecentTable(sampleRows(), data, index));
    // Some other database's files: a different header of plausible shape.
    std::string foreignData = "DBTABLE1" + std::string(200, '\x01');
    std::string foreignIndex = "DBINDEX1" + std::string(64, '\0');
    EXPECT_EQ(Table::fromBytes(foreignData, foreignIndex), nullptr);
    EXPECT_EQ(Table::fromBytes(data, foreignIndex), nullptr);
    EXPECT_EQ(Table::fromBytes(foreignData, index), nullptr);

    std::mt19937 random(4);
    for (int round = 0; round < 200; ++round) {
        std::string d(random() % 300, '\0'), i(random() % 100, '\0');
        for (char& c : d) c = static_cast<char>(random());
        for (char& c : i) c = static_cast<char>(random());
        if (round % 2) d.replace(0, std::min<std::size_t>(4, d.size()), "RQTD");
        EXPECT_EQ(Table::fromBytes(d, i), nullptr);
    }
}

TEST(RecentTable, ScannerAndTableCleanUpAndIgnoreForeignPointers) {
    FakeFiles disk;
    ASSERT_TRUE(writeRecentTable(sampleRows(), disk.files["d"], disk.files["i"]));
    Database db(disk.source());
    Table* a = db.OpenTable("d", "i", 0, 0);
    Table* b = db.OpenTable("d", "i", 0, 0);
    ASSERT_TRUE(a && b);
    Scanner* s = a->NewScanner(0);
    b->DeleteScanner(s);  // not b's: ignored, s still usable
    s->First(nullptr);
    EXPECT_EQ(s->Eof(), 0);
    EXPECT_EQ(s->Next(2, nullptr), 0);  // only single steps forward
    EXPECT_NE(s->Eof(), 0);
    EXPECT_EQ(s->GetFieldByName("filename"), nullptr);
    db.CloseTable(nullptr);
    db.CloseTable(a);  // with its scanner
    // b is still open and closed by the database's destructor (ASan checks the leak).
}

}  // namespace
