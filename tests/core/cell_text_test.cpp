#include "view/cell_text.h"

#include <gtest/gtest.h>

namespace {

std::string narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// 2024-02-29 13:07 as a FILETIME: days from 1601 times a day, plus the minutes.
constexpr std::uint64_t kLeapDay = (154'556ull * 1440 + 13 * 60 + 7) * 600'000'000ull;

TEST(CellText, LengthsAndDates) {
    const struct {
        std::int32_t seconds;
        const char* text;
    } lengths[] = {{0, "0:00"}, {59, "0:59"}, {60, "1:00"}, {4500, "75:00"}, {3725, "62:05"}, {-5, "0:-5"}, {-65, "-1:-5"},
                   {2147483647, "35791394:07"}};
    CellBuffer out;
    for (const auto& c : lengths) {
        formatMinutesSeconds(c.seconds, out);
        EXPECT_EQ(narrow(out.view()), c.text) << c.seconds;
    }

    const struct {
        std::uint64_t value;
        const char* text;
    } dates[] = {
        {0, "01/01/1601  00:00"},
        {kLeapDay, "02/29/2024  13:07"},
        {kLeapDay + 600'000'000ull * 60 * 11 - 1, "03/01/2024  00:06"},  // seconds are cut, not rounded
        {116'444'736'000'000'000ull, "01/01/1970  00:00"},
        {0x7FFFFFFFFFFFFFFFull, "09/14/30828  02:48"},
        {0x8000000000000000ull, ""},  // no calendar time: empty
    };
    for (const auto& c : dates) {
        formatDate(FileTime::from(c.value), out);
        EXPECT_EQ(narrow(out.view()), c.text) << c.value;
    }
}

TEST(CellText, EveryKindOfOneRecord) {
    SongRecord r;
    r.title = u"Song";
    r.sizeKb = 5123;
    r.songLength = 4500;
    r.created = FileTime::from(0);
    r.rating = -7;
    r.playCount = 3;
    r.playLength = 0;
    r.lastPlayed = FileTime::from(kLeapDay);
    r.firstPlayed = FileTime::from(116'444'736'000'000'000ull);
    const struct {
        ColumnKind kind;
        const char* cell;
        const char* typeAhead;
    } cases[] = {
        {ColumnKind::Title, "Song", "Song"},
        {ColumnKind::Size, "5123", ""},
        {ColumnKind::Length, "75:00", "75:00"},
        {ColumnKind::Created, "01/01/1601  00:00", ""},
        {ColumnKind::Rating, "-7", ""},
        {ColumnKind::PlayCount, "3", ""},
        {ColumnKind::PlayLength, "0:00", ""},
        {ColumnKind::LastPlayed, "02/29/2024  13:07", ""},
        {ColumnKind::FirstPlayed, "01/01/1970  00:00", ""},
        {static_cast<ColumnKind>(9), "", ""},
        {static_cast<ColumnKind>(-1), "", ""},
    };
    CellBuffer out;
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(cellText(r, c.kind, out)), c.cell) << static_cast<int>(c.kind);
        EXPECT_EQ(narrow(typeAheadText(r, c.kind, out)), c.typeAhead) << static_cast<int>(c.kind);
    }
    // A length below 1 shows no cell, but the type-ahead still reads it as minutes.
    for (std::int32_t length : {0, -1}) {
        r.songLength = length;
        EXPECT_EQ(narrow(cellText(r, ColumnKind::Length, out)), "") << length;
    }
    r.songLength = 0;
    EXPECT_EQ(narrow(typeAheadText(r, ColumnKind::Length, out)), "0:00");
}

}  // namespace
