#include "tracking/registration.h"

#include <memory>

#include "tracking/counters.h"

namespace {

constexpr std::int32_t kNewSongCountdown = 3000;

// The blanks of the Windows C library's wide formatted input (its iswspace): the ASCII
// controls tab to carriage return and the Unicode space separators. Digits are ASCII only.
bool isBlank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u00a0' || c == u'\u1680' ||
           (c >= u'\u2000' && c <= u'\u200a') || c == u'\u2028' || c == u'\u2029' ||
           c == u'\u202f' || c == u'\u205f' || c == u'\u3000';
}
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Walks a title the way the formatted input walks it: every step fails at the end of input.
class TitleCursor {
public:
    explicit TitleCursor(std::u16string_view text) : text(text) {}

    void skipBlanks() {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
    }
    bool literal(char16_t c) {
        if (pos >= text.size() || text[pos] != c) return false;
        ++pos;
        return true;
    }
    // %d with an optional field width (0: none). Leading blanks do not count to the width;
    // the sign does.
    bool integer(std::size_t width) {
        skipBlanks();
        std::size_t left = width == 0 ? text.size() : width;
        if (pos < text.size() && left > 0 && (text[pos] == u'+' || text[pos] == u'-')) {
            ++pos;
            --left;
        }
        std::size_t digits = 0;
        while (pos < text.size() && left > 0 && isDigit(text[pos])) {
            ++pos;
            --left;
            ++digits;
        }
        return digits > 0;
    }
    // %1s: one non-blank unit after any blanks.
    bool oneNonBlank() {
        skipBlanks();
        if (pos >= text.size()) return false;
        ++pos;
        return true;
    }

private:
    std::u16string_view text;
    std::size_t pos = 0;
};

// The host's title, up to its terminator and never past the last unit of the buffer.
std::u16string_view bufferTitle(const BasicFileInfo& info) {
    std::size_t length = 0;
    while (length + 1 < kTitleBufferUnits && info.title[length] != u'\0') ++length;
    return std::u16string_view(info.title.data(), length);
}

// Second search: the first record with the same size in KB and the same title.
std::int32_t findSongBySizeAndTitle(const SongStore& store, std::int32_t sizeKb,
                                    std::u16string_view title) {
    const SongList& list = store.entries();
    SongRecord* const* entries = list.entries();
    for (std::int32_t i = 0; i < list.count(); ++i) {
        const SongRecord* record = entries[i];
        if (record->sizeKb == sizeKb && record->title == title) return i;
    }
    return -1;
}

void countFoundPlay(PluginState& state, std::int32_t index, FileTime now,
                    const RegistrationHooks& hooks) {
    SongRecord* record = state.songs.get(index);
    record->playCount = plusOne(record->playCount);
    record->lastPlayed = now;
    clearPlayingIcon(state, hooks.refreshRow);
    state.currentSong = index;
    record->dirty = 1;
}

}  // namespace

bool setCurrentPath(PluginState& state, const char16_t* path) {
    if (!path) return false;
    return setCurrentPath(state, std::u16string_view(path));
}

bool setCurrentPath(PluginState& state, std::u16string_view path) {
    state.currentPath.emplace(path);
    return true;
}

bool matchesTimePrefix(std::u16string_view title) {
    TitleCursor cursor(title);
    if (!cursor.integer(0) || !cursor.literal(u':') || !cursor.integer(2)) return false;
    cursor.skipBlanks();
    if (!cursor.literal(u'-')) return false;
    return cursor.oneNonBlank();
}

std::u16string_view cleanTitle(std::u16string_view title) {
    if (!matchesTimePrefix(title)) return title;
    const std::size_t first = title.find(u'-');
    const std::size_t second = title.find(u'-', first + 1);
    if (second == std::u16string_view::npos) return title;
    const std::size_t start = second + 2;
    if (start >= title.size()) return std::u16string_view(title.data() + title.size(), 0);
    return title.substr(start);
}

void clearPlayingIcon(PluginState& state, const std::function<void(std::int32_t)>& refreshRow) {
    if (state.currentSong == -1) return;
    SongRecord* record = state.songs.get(state.currentSong);
    if (!record) return;
    record->iconState = restingIcon(*record);
    if (refreshRow) refreshRow(record->viewRow);
}

void registerPlay(PluginState& state, const Services& services, const RegistrationHooks& hooks) {
    if (!state.currentPath) return;
    // A copy: the info request is a message to the host, and a notification handled while it
    // runs may replace the current path.
    const std::u16string path = *state.currentPath;
    const FileTime now = services.localNow ? services.localNow() : FileTime{};
    const std::uint32_t hash = PathHash(path);
    state.totals.plays = plusOne(state.totals.plays);

    const std::int32_t byPath = findSongByPath(state.songs, path);
    if (byPath != -1) {
        countFoundPlay(state, byPath, now, hooks);
        return;
    }

    const std::optional<FileFacts> file =
        services.lookupFile ? services.lookupFile(path) : std::nullopt;
    BasicFileInfo info;
    std::int32_t infoResult = -1;  // a missing file asks nothing and counts as failed
    std::int32_t sizeKb = 0;
    std::u16string_view title;
    if (file) {
        sizeKb = static_cast<std::int32_t>(static_cast<std::uint32_t>(file->sizeBytes) >> 10);
        if (hooks.requestFileInfo) infoResult = hooks.requestFileInfo(path, info);
        title = cleanTitle(bufferTitle(info));

        // The file was moved or renamed: same size, same title. Runs on whatever the title
        // buffer holds, even after a failed request.
        const std::int32_t bySizeAndTitle = findSongBySizeAndTitle(state.songs, sizeKb, title);
        if (bySizeAndTitle != -1) {
            SongRecord* record = state.songs.get(bySizeAndTitle);
            record->path = path;
            record->pathHash = hash;
            countFoundPlay(state, bySizeAndTitle, now, hooks);
            return;
        }
    }

    auto record = std::make_unique<SongRecord>();
    record->created = file ? file->created : now;
    record->path = path;
    record->pathHash = hash;
    if (infoResult == 0) {
        record->songLength = info.length;
        record->title.assign(title);
    } else {
        record->songLength = 0;
        record->title = path;
    }
    record->rating = 0;
    record->sizeKb = sizeKb;
    if (const songinfo* known = state.history.lookup(path)) {
        record->iconState = kIconNormal;
        record->playLength = known->playLength;
        record->playCount = plusOne(known->playCount);
        record->newness = 0;
        record->firstPlayed = file ? file->created : now;
    } else {
        record->iconState = kIconNew;
        record->playLength = 0;
        record->playCount = 1;
        record->newness = kNewSongCountdown;
        record->firstPlayed = now;
    }
    record->lastPlayed = now;
    record->listFileIndex = -1;
    record->dirty = 1;
    // This run's share of the song is this play and what follows; the seed from the host's
    // history is not, so a save that merges with a list holding the song adds only that.
    record->basePlayCount = record->playCount - 1;
    record->basePlayLength = record->playLength;

    const std::int32_t index = state.songs.append(std::move(record));
    clearPlayingIcon(state, hooks.refreshRow);
    state.currentSong = index;
    if (hooks.rebuildView) hooks.rebuildView();
}
