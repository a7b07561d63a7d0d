#pragma once
// The ranking as another program reads it: an M3U8 playlist or a CSV table of the rows the
// view shows, in their order. Built from a snapshot that the player's thread takes quickly
// (one block of text for all titles and paths), so that the encoding and the write can run
// beside the player.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_time.h"
#include "model/song_store.h"

enum class ExportFormat { M3u8, Csv };

class ExportSnapshot {
public:
    struct Song {
        std::size_t titleAt = 0, titleLength = 0, pathAt = 0, pathLength = 0;  // into the text block
        std::int32_t rating = 0, sizeKb = 0, songLength = 0, playCount = 0, playLength = 0;
        FileTime created, lastPlayed, firstPlayed;
    };

    // The rows' songs in the rows' order. Throws std::bad_alloc.
    explicit ExportSnapshot(const SongList& rows);

    std::size_t count() const { return songs.size(); }
    const Song& song(std::size_t i) const { return songs[i]; }
    std::u16string_view title(const Song& s) const { return std::u16string_view(text).substr(s.titleAt, s.titleLength); }
    std::u16string_view path(const Song& s) const { return std::u16string_view(text).substr(s.pathAt, s.pathLength); }

private:
    std::u16string text;
    std::vector<Song> songs;
};

// UTF-8 of UTF-16 text; a unit of a broken surrogate pair becomes U+FFFD.
void appendUtf8(std::string& out, std::u16string_view text);

// "#EXTM3U", then for each song "#EXTINF:<seconds>,<title>" (-1 for an unknown length; the
// file's name for a song without a title; line breaks in a title as blanks, since a line
// ends the entry) and the path as stored, lines ended by CR LF, UTF-8 without a mark.
std::string m3u8Text(const ExportSnapshot& songs);

// UTF-8 with its byte-order mark, a header row, one row a song with every column's raw value
// (sizes in KB as the list keeps them, lengths in seconds, dates in ISO 8601 local time,
// empty when never set) and the path; RFC 4180: CR LF rows, a field holding a comma, a
// quote or a line break quoted with its quotes doubled; a title or path a spreadsheet would
// run as a formula begins with an apostrophe.
std::string csvText(const ExportSnapshot& songs);

std::string exportText(ExportFormat format, const ExportSnapshot& songs);

// One CSV field as RFC 4180 writes it (UTF-8); a text a spreadsheet would take for a formula
// (it begins with = + - @, a tab or a CR) is written with a leading apostrophe.
void appendCsvField(std::string& out, std::u16string_view field);
