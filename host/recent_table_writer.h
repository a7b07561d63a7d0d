#pragma once
// The host's side of the recent-plays table (docs/recent-table-format.md): the writer the
// Media Library uses after every play, written from the format alone. The plug-in only ever
// reads the table (model/recent_table.h); this writer is not linked into it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Largest file of the pair the host writes: the size the reader accepts.
inline constexpr std::size_t kRecentTableMaxBytes = 64u * 1024u * 1024u;

// One row of the recent-plays table. An absent field is not written (tests use that for rows
// that lack a field; the reference host always fills all four).
struct RecentRow {
    std::optional<std::u16string> filename;
    std::optional<std::int32_t> playCount;
    std::optional<std::int32_t> length;    // seconds
    std::optional<std::int32_t> lastPlay;  // seconds since 1970-01-01
    friend bool operator==(const RecentRow&, const RecentRow&) = default;
};

// Encodes rows as the file pair: columns filename, playcount, length, lastplay in that order,
// each row's fields in column order. False (outputs untouched) when a file would exceed
// kRecentTableMaxBytes.
bool writeRecentTable(const std::vector<RecentRow>& rows, std::string& dataBytes, std::string& indexBytes);

// Decodes a file pair into rows, for a writer that updates the table in place. False when the
// pair does not open; otherwise rows holds every row up to the first malformed one. Columns
// other than the four are ignored; a column of the wrong kind reads as absent.
bool readRecentTable(std::string dataBytes, std::string_view indexBytes, std::vector<RecentRow>& rows);
