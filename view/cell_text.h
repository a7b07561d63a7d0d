#pragma once
// The text of every list cell and of the type-ahead search, by column kind. Window-free:
// the list's display answer and its find-item answer only copy what these produce.
#include <array>
#include <cstdint>
#include <string_view>

#include "model/file_time.h"
#include "model/song_store.h"
#include "model/view_settings.h"

// Scratch room for one formatted cell. The longest text is a date with a five-digit year
// ("09/14/30828  02:48") or two signed 32-bit numbers; 48 units hold either.
class CellBuffer {
public:
    std::u16string_view view() const { return {units.data(), length}; }
    void clear() { length = 0; }
    void put(char16_t unit) {
        if (length < units.size()) units[length++] = unit;
    }
    void putInt(std::int64_t value);
    // At least two digits, zero-padded, like "%02d" (a negative value keeps its sign).
    void putTwoDigits(std::int64_t value);

private:
    std::array<char16_t, 48> units{};
    std::size_t length = 0;
};

// "%d:%02d": whole minutes (no hour field, not limited to 59), then seconds.
void formatMinutesSeconds(std::int32_t seconds, CellBuffer& out);
// "%02d/%02d/%d  %02d:%02d" (month, day, year, two blanks, hour, minute) of the calendar time
// the FILETIME names, with no time-zone change. A value past the platform's range (the top
// bit set) converts to no calendar time and gives an empty text.
void formatDate(FileTime time, CellBuffer& out);

// ISO 8601 local date and time, "YYYY-MM-DDTHH:MM:SS", of the calendar time the FILETIME
// names, with no time-zone change; the empty text for 0 (never set) and past the platform's
// range.
void formatIsoDate(FileTime time, CellBuffer& out);

// One column's text of a record: a view into the record's title, or into out for every
// formatted kind. The column table names one for each kind's cell and type-ahead text.
using CellTextFunction = std::u16string_view (*)(const SongRecord& record, CellBuffer& out);

std::u16string_view titleText(const SongRecord& record, CellBuffer& out);
std::u16string_view sizeText(const SongRecord& record, CellBuffer& out);
std::u16string_view lengthCellText(const SongRecord& record, CellBuffer& out);  // empty below 1 s
std::u16string_view lengthSearchText(const SongRecord& record, CellBuffer& out);  // 0 too
std::u16string_view createdText(const SongRecord& record, CellBuffer& out);
std::u16string_view ratingText(const SongRecord& record, CellBuffer& out);
std::u16string_view playCountText(const SongRecord& record, CellBuffer& out);
std::u16string_view playLengthText(const SongRecord& record, CellBuffer& out);
std::u16string_view lastPlayedText(const SongRecord& record, CellBuffer& out);
std::u16string_view firstPlayedText(const SongRecord& record, CellBuffer& out);
std::u16string_view noText(const SongRecord& record, CellBuffer& out);

// A cell's text by its column's kind; kinds outside the table give the empty text.
std::u16string_view cellText(const SongRecord& record, ColumnKind kind, CellBuffer& out);
// The text the type-ahead search compares, before its article is trimmed: the title, the
// length as minutes and seconds (also 0:00), and the empty text for every other kind.
std::u16string_view typeAheadText(const SongRecord& record, ColumnKind kind, CellBuffer& out);
