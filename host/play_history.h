#pragma once
// The reference host's own memory of what it played: the Media Library's recent-plays table,
// one row per file (play count, length, last play), kept in our recent.dat/recent.idx format
// (host/recent_table_writer.h). Portable; the host does the file I/O.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/recent_table_writer.h"

class PlayHistory {
public:
    // Replaces the rows by the table in the file pair. False (rows left empty) when the pair
    // does not open; rows a previous writer left without some field are kept as they are.
    bool load(std::string dataBytes, std::string_view indexBytes);
    void clear() { tableRows.clear(); }

    // One more start of path: play count + 1, length and last play replaced. A path seen for
    // the first time gets a row of its own at the end. Paths compare exactly, as the plug-in's
    // history lookup does.
    void recordStart(std::u16string_view path, std::int32_t lengthSeconds, std::int64_t unixSeconds);

    // The table as the file pair; false when it does not fit the format.
    bool encode(std::string& dataBytes, std::string& indexBytes) const;

    const std::vector<RecentRow>& rows() const { return tableRows; }
    const RecentRow* find(std::u16string_view path) const;

private:
    std::vector<RecentRow> tableRows;
};
