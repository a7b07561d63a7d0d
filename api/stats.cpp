#include "api/stats.h"

#include <string>
#include <string_view>

bool queryStats(const SongStore& songs, const HistoryTable& history, const char16_t* path,
                SongStats* out) {
    if (!path || !out) return false;
    const std::u16string_view key(path);
    if (const SongRecord* record = songs.get(findSongByPath(songs, key))) {
        *out = SongStats{record->playCount,       record->rating,
                         record->playLength,      record->lastPlayed.low,
                         record->lastPlayed.high, record->firstPlayed.low,
                         record->firstPlayed.high};
        return true;
    }
    if (const songinfo* known = history.lookup(key)) {
        *out = SongStats{known->playCount,     0, known->playLength, known->lastPlay.low,
                         known->lastPlay.high, 0, 0};
        return true;
    }
    return false;
}

void rewriteStoredPaths(SongStore& songs, const char16_t* searchText,
                        const char16_t* replacement, std::int32_t mode) {
    if (!searchText || !replacement) return;
    const std::u16string_view search(searchText);
    const std::u16string_view with(replacement);
    const std::size_t folderAt = search.rfind(u'\\');
    const std::u16string_view lastFolder =
        folderAt == std::u16string_view::npos ? std::u16string_view() : search.substr(folderAt);
    const bool everyRecord = mode == kRewriteKeepFile || mode == kRewriteKeepFolder;

    for (std::int32_t i = 0; i < songs.count(); ++i) {
        SongRecord* record = songs.get(i);
        const std::u16string& path = record->path;
        const std::size_t at = path.find(search);
        if (at == std::u16string::npos) continue;

        const std::size_t fileAt = path.rfind(u'\\');
        const std::u16string_view filePart = fileAt == std::u16string::npos || fileAt < at
                                                 ? std::u16string_view()
                                                 : std::u16string_view(path).substr(fileAt);
        std::u16string fresh(path, 0, at);
        fresh += with;
        if (mode == kRewriteKeepFile) {
            fresh += filePart;
        } else if (mode == kRewriteKeepFolder) {
            fresh += lastFolder;
            fresh += filePart;
        } else if (mode != kRewriteWhole) {
            fresh += lastFolder;
        }
        record->path = std::move(fresh);
        record->pathHash = PathHash(record->path);
        record->dirty = 1;
        if (!everyRecord) return;
    }
}
