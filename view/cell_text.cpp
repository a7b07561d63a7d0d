#include "view/cell_text.h"

#include "view/column_table.h"

namespace {

constexpr std::uint64_t kUnitsPerMinute = 600'000'000ull;
constexpr std::uint64_t kUnitsPerDay = 1440ull * kUnitsPerMinute;
// Days from 1601-01-01, the FILETIME epoch, to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Proleptic Gregorian date of a day count from 1970-01-01 (H. Hinnant's civil_from_days).
CivilDate civilFromDays(std::int64_t z) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

std::u16string_view formatted(void (*format)(std::int32_t, CellBuffer&), std::int32_t value, CellBuffer& out) {
    format(value, out);
    return out.view();
}

std::u16string_view number(std::int32_t value, CellBuffer& out) {
    out.clear();
    out.putInt(value);
    return out.view();
}

std::u16string_view date(FileTime time, CellBuffer& out) {
    formatDate(time, out);
    return out.view();
}

}  // namespace

void CellBuffer::putInt(std::int64_t value) {
    char16_t digits[24];
    int n = 0;
    // Work on the magnitude as unsigned so that the most negative value needs no care.
    std::uint64_t magnitude = value < 0 ? 0ull - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) put(u'-');
    while (n > 0) put(digits[--n]);
}

void CellBuffer::putTwoDigits(std::int64_t value) {
    if (value >= 0 && value < 10) put(u'0');
    putInt(value);
}

void formatMinutesSeconds(std::int32_t seconds, CellBuffer& out) {
    out.clear();
    // C's truncating division, as "%d:%02d" of t / 60 and t % 60 gives it.
    out.putInt(seconds / 60);
    out.put(u':');
    out.putTwoDigits(seconds % 60);
}

void formatDate(FileTime time, CellBuffer& out) {
    out.clear();
    const std::uint64_t value = time.value();
    if (value >> 63) return;
    const CivilDate d = civilFromDays(static_cast<std::int64_t>(value / kUnitsPerDay) - kDaysFrom1601To1970);
    const std::uint64_t minuteOfDay = value % kUnitsPerDay / kUnitsPerMinute;
    out.putTwoDigits(d.month);
    out.put(u'/');
    out.putTwoDigits(d.day);
    out.put(u'/');
    out.putInt(d.year);
    out.put(u' ');
    out.put(u' ');
    out.putTwoDigits(static_cast<std::int64_t>(minuteOfDay / 60));
    out.put(u':');
    out.putTwoDigits(static_cast<std::int64_t>(minuteOfDay % 60));
}

void formatIsoDate(FileTime time, CellBuffer& out) {
    out.clear();
    const std::uint64_t value = time.value();
    if (value == 0 || value >> 63) return;
    const CivilDate d = civilFromDays(static_cast<std::int64_t>(value / kUnitsPerDay) - kDaysFrom1601To1970);
    const std::uint64_t secondOfDay = value % kUnitsPerDay / 10'000'000ull;
    out.putInt(d.year);
    out.put(u'-');
    out.putTwoDigits(d.month);
    out.put(u'-');
    out.putTwoDigits(d.day);
    out.put(u'T');
    out.putTwoDigits(static_cast<std::int64_t>(secondOfDay / 3600));
    out.put(u':');
    out.putTwoDigits(static_cast<std::int64_t>(secondOfDay / 60 % 60));
    out.put(u':');
    out.putTwoDigits(static_cast<std::int64_t>(secondOfDay % 60));
}

std::u16string_view titleText(const SongRecord& record, CellBuffer&) { return record.title; }
std::u16string_view sizeText(const SongRecord& record, CellBuffer& out) { return number(record.sizeKb, out); }
std::u16string_view lengthCellText(const SongRecord& record, CellBuffer& out) {
    if (record.songLength < 1) return {};
    return formatted(formatMinutesSeconds, record.songLength, out);
}
std::u16string_view lengthSearchText(const SongRecord& record, CellBuffer& out) {
    return formatted(formatMinutesSeconds, record.songLength, out);
}
std::u16string_view createdText(const SongRecord& record, CellBuffer& out) { return date(record.created, out); }
std::u16string_view ratingText(const SongRecord& record, CellBuffer& out) { return number(record.rating, out); }
std::u16string_view playCountText(const SongRecord& record, CellBuffer& out) { return number(record.playCount, out); }
std::u16string_view playLengthText(const SongRecord& record, CellBuffer& out) {
    return formatted(formatMinutesSeconds, record.playLength, out);
}
std::u16string_view lastPlayedText(const SongRecord& record, CellBuffer& out) { return date(record.lastPlayed, out); }
std::u16string_view firstPlayedText(const SongRecord& record, CellBuffer& out) { return date(record.firstPlayed, out); }
std::u16string_view noText(const SongRecord&, CellBuffer&) { return {}; }

std::u16string_view cellText(const SongRecord& record, ColumnKind kind, CellBuffer& out) {
    if (!isColumnKind(kind)) return {};
    return columnRow(kind).cellText(record, out);
}

std::u16string_view typeAheadText(const SongRecord& record, ColumnKind kind, CellBuffer& out) {
    if (!isColumnKind(kind)) return {};
    return columnRow(kind).typeAheadText(record, out);
}
