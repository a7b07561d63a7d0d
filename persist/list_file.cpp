#include "persist/list_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr std::u16string_view kSection = kListSection;
constexpr std::array<std::int32_t, kColumnCount> kDefaultWidths{300, 54, 45, 100, 62, 64,
                                                                100, 100, 100};

// The key suffixes of a song group, in no particular order (to recognise group keys).
constexpr std::array<std::u16string_view, 17> kGroupSuffixes{
    u"tlen",      u"title",    u"plen",    u"path",    u"hash",     u"rating",
    u"old",       u"playcount", u"playlength", u"size", u"songlen", u"fplayh",
    u"fplayl",    u"lplayh",   u"lplayl",  u"createdh", u"createdl"};

// "%d" without allocating: the keys of 50,000 songs are made 17 times each.
class KeyMaker {
public:
    explicit KeyMaker(std::int32_t index) {
        const std::u16string_view song = u"song";
        std::copy(song.begin(), song.end(), buffer.begin());
        prefixLength = song.size();
        char16_t digits[12];
        std::size_t n = 0;
        auto value = static_cast<std::uint32_t>(index);
        do {
            digits[n++] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) buffer[prefixLength++] = digits[--n];
    }
    std::u16string_view operator()(std::u16string_view suffix) {
        std::copy(suffix.begin(), suffix.end(), buffer.begin() + static_cast<std::ptrdiff_t>(prefixLength));
        return std::u16string_view(buffer.data(), prefixLength + suffix.size());
    }

private:
    std::array<char16_t, 40> buffer{};
    std::size_t prefixLength = 0;
};

std::u16string decimal(std::int32_t value) {
    char16_t digits[12];
    std::size_t n = 0;
    const bool negative = value < 0;
    std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(value)
                                       : static_cast<std::uint32_t>(value);
    do {
        digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::u16string out;
    out.reserve(n + 1);
    if (negative) out.push_back(u'-');
    while (n > 0) out.push_back(digits[--n]);
    return out;
}

std::int32_t readSigned(const IniDocument& doc, std::u16string_view key, std::int32_t fallback) {
    return static_cast<std::int32_t>(doc.readInt(kSection, key, fallback));
}

// A stored rating decayed, kept inside 0..2^31-1 for hand-edited values: negative text gives
// 0, anything too large the maximum.
std::int32_t agedRating(const IniDocument& doc, std::u16string_view key, double decay) {
    const std::uint32_t bits = doc.readInt(kSection, key, 0);
    const std::u16string text = doc.readString(kSection, key, {}, 29);
    std::size_t i = 0;
    while (i < text.size() && text[i] <= u' ') ++i;
    if (i < text.size() && text[i] == u'-') return 0;
    const double scaled = std::trunc(static_cast<double>(bits) * decay);
    if (!(scaled >= 0.0)) return 0;
    if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(scaled);
}

// Highest group index that has any key in the file, or -1. Only names a lookup could match
// count: "song", a decimal index without leading zeros, a known suffix.
std::int64_t highestGroupPresent(const IniDocument& doc) {
    std::int64_t highest = -1;
    doc.forEachKey(kSection, [&](std::u16string_view name) {
        if (name.size() < 5) return;
        if (!profileNamesEqual(name.substr(0, 4), u"song")) return;
        std::size_t i = 4;
        std::int64_t index = 0;
        const std::size_t digitsStart = i;
        while (i < name.size() && name[i] >= u'0' && name[i] <= u'9' && i - digitsStart < 10) {
            index = index * 10 + (name[i] - u'0');
            ++i;
        }
        const std::size_t digits = i - digitsStart;
        if (digits == 0 || (digits > 1 && name[digitsStart] == u'0')) return;
        if (index > std::numeric_limits<std::int32_t>::max()) return;
        const std::u16string_view suffix = name.substr(i);
        const bool known = std::any_of(kGroupSuffixes.begin(), kGroupSuffixes.end(),
                                       [&](std::u16string_view s) { return profileNamesEqual(s, suffix); });
        if (known) highest = std::max(highest, index);
    });
    return highest;
}

std::uint64_t minutesOf(FileTime time) { return time.value() / kFileTimeUnitsPerMinute; }

}  // namespace

std::optional<std::u16string> makeListFilePath(const char* pluginDirectoryAnsi,
                                               const Services& services) {
    // An empty answer would put the list at the root of the current drive.
    if (!pluginDirectoryAnsi || !*pluginDirectoryAnsi || !services.ansiToUtf16) return std::nullopt;
    std::u16string path = services.ansiToUtf16(pluginDirectoryAnsi);
    if (path.empty()) return std::nullopt;
    path += u'\\';
    path += kListFileName;
    return path;
}

Ageing computeAgeing(std::uint64_t nowMinutes, std::uint32_t savedMinutes) {
    Ageing ageing;
    // A save "in the future" (clock set back, time zone changed) ages by nothing.
    const std::uint64_t elapsedMinutes = nowMinutes > savedMinutes ? nowMinutes - savedMinutes : 0;
    ageing.elapsedDays = static_cast<double>(elapsedMinutes) / 60.0 / 24.0;
    ageing.decayFactor = std::pow(0.8, std::pow(ageing.elapsedDays, 0.5));
    ageing.countdownStep = ageing.elapsedDays > 1.0 ? 1.0 : ageing.elapsedDays;
    return ageing;
}

void readListFile(const IniDocument& doc, PluginState& state, FileTime now) {
    ViewSettings& settings = state.settings;
    settings.sortDirection = readSigned(doc, u"sortdir", 0);
    settings.sortColumn = readSigned(doc, u"sortcol", 0);
    settings.showSize = readSigned(doc, u"showsize", 1) != 0;
    settings.showLength = readSigned(doc, u"showlength", 1) != 0;
    settings.showCreated = readSigned(doc, u"showcreated", 1) != 0;
    settings.showLastPlayed = readSigned(doc, u"showlastp", 1) != 0;
    settings.showFirstPlayed = readSigned(doc, u"showfirstp", 1) != 0;
    settings.showPlayLength = readSigned(doc, u"showplaylength", 1) != 0;
    settings.showPlayCount = readSigned(doc, u"showplaycount", 1) != 0;
    settings.showRating = readSigned(doc, u"showrating", 0) != 0;
    for (int k = 0; k < kColumnCount; ++k) {
        const std::u16string key = u"cwids" + decimal(k);
        settings.widths[static_cast<std::size_t>(k)] =
            readSigned(doc, key, kDefaultWidths[static_cast<std::size_t>(k)]);
    }

    const Ageing ageing = computeAgeing(minutesOf(now), doc.readInt(kSection, u"secs", 0));

    state.totals.playTime = readSigned(doc, u"playtime", 0);
    state.totals.plays = readSigned(doc, u"plays", 0);

    const std::int32_t total = readSigned(doc, u"total", 0);
    if (total <= 0) return;
    const std::int64_t groups = std::min<std::int64_t>(
        {total, highestGroupPresent(doc) + 1, kMaxListFileSongs});

    for (std::int32_t i = 0; i < groups; ++i) {
        KeyMaker key(i);
        auto record = std::make_unique<SongRecord>();
        record->listFileIndex = i;
        // Stored lengths only bound the text; a negative one reads nothing.
        const std::int32_t tlen = std::max(0, readSigned(doc, key(u"tlen"), 0));
        record->title = doc.readString(kSection, key(u"title"), {}, static_cast<std::size_t>(tlen));
        const std::int32_t plen = std::max(0, readSigned(doc, key(u"plen"), 0));
        record->path = doc.readString(kSection, key(u"path"), {}, static_cast<std::size_t>(plen));
        record->pathHash = doc.readInt(kSection, key(u"hash"), 0);
        record->rating = agedRating(doc, key(u"rating"), ageing.decayFactor);
        const std::int32_t old = readSigned(doc, key(u"old"), 0);
        if (old > 0) {
            record->iconState = kIconNew;
            record->newness = static_cast<std::int32_t>(
                std::trunc(static_cast<double>(old) - ageing.countdownStep * 1000.0));
        } else {
            record->iconState = kIconNormal;
            record->newness = 0;
        }
        record->playCount = readSigned(doc, key(u"playcount"), 0);
        record->playLength = readSigned(doc, key(u"playlength"), 0);
        record->sizeKb = readSigned(doc, key(u"size"), 0);
        record->songLength = readSigned(doc, key(u"songlen"), 0);
        record->firstPlayed.high = doc.readInt(kSection, key(u"fplayh"), 0);
        record->firstPlayed.low = doc.readInt(kSection, key(u"fplayl"), 0);
        record->lastPlayed.high = doc.readInt(kSection, key(u"lplayh"), 0);
        record->lastPlayed.low = doc.readInt(kSection, key(u"lplayl"), 0);
        record->created.high = doc.readInt(kSection, key(u"createdh"), 0);
        record->created.low = doc.readInt(kSection, key(u"createdl"), 0);
        record->dirty = 0;
        state.songs.append(std::move(record));
    }
}

void loadListFile(PluginState& state, const Services& services, ListFileStorage& storage) {
    if (!state.listFilePath) return;
    std::string bytes;
    const ReadStatus status = storage.read(*state.listFilePath, bytes);
    if (status == ReadStatus::Failed) state.listFilePath.reset();
    if (status != ReadStatus::Ok) bytes.clear();
    const IniDocument doc = IniDocument::parse(bytes, services.ansiToUtf16);
    readListFile(doc, state, services.localNow());
}

std::vector<std::int32_t> applyListFileWrites(IniDocument& doc, const PluginState& state,
                                              FileTime now, bool& contentChanged) {
    bool changed = false;
    const auto put = [&](std::u16string_view key, std::int32_t value) {
        changed |= doc.setValue(kSection, key, decimal(value));
    };
    const ViewSettings& s = state.settings;
    put(u"sortdir", s.sortDirection);
    put(u"sortcol", s.sortColumn);
    put(u"showsize", s.showSize ? 1 : 0);
    put(u"showlength", s.showLength ? 1 : 0);
    put(u"showcreated", s.showCreated ? 1 : 0);
    put(u"showlastp", s.showLastPlayed ? 1 : 0);
    put(u"showfirstp", s.showFirstPlayed ? 1 : 0);
    put(u"showplaylength", s.showPlayLength ? 1 : 0);
    put(u"showplaycount", s.showPlayCount ? 1 : 0);
    put(u"showrating", s.showRating ? 1 : 0);
    if (s.widthsDirty) {
        for (int k = 0; k < kColumnCount; ++k)
            put(u"cwids" + decimal(k), s.widths[static_cast<std::size_t>(k)]);
    }
    put(u"playtime", state.totals.playTime);
    put(u"plays", state.totals.plays);

    std::vector<std::int32_t> writtenAs(static_cast<std::size_t>(state.songs.count()), -1);
    std::int32_t i = 0;
    for (std::int32_t n = 0; n < state.songs.count(); ++n) {
        const SongRecord& r = *state.songs.get(n);
        const bool survives = (r.newness != 0 && r.rating > 3) || r.rating > 5;
        if (!survives) continue;
        KeyMaker key(i);
        put(key(u"rating"), r.rating);
        put(key(u"old"), r.newness);
        if (i != r.listFileIndex || r.dirty == 1) {
            changed |= doc.setValue(kSection, key(u"title"), r.title);
            changed |= doc.setValue(kSection, key(u"path"), r.path);
            put(key(u"tlen"), static_cast<std::int32_t>(r.title.size()));
            put(key(u"plen"), static_cast<std::int32_t>(r.path.size()));
            put(key(u"hash"), static_cast<std::int32_t>(r.pathHash));
            put(key(u"playcount"), r.playCount);
            put(key(u"playlength"), r.playLength);
            put(key(u"size"), r.sizeKb);
            put(key(u"songlen"), r.songLength);
            put(key(u"fplayh"), static_cast<std::int32_t>(r.firstPlayed.high));
            put(key(u"fplayl"), static_cast<std::int32_t>(r.firstPlayed.low));
            put(key(u"lplayh"), static_cast<std::int32_t>(r.lastPlayed.high));
            put(key(u"lplayl"), static_cast<std::int32_t>(r.lastPlayed.low));
            put(key(u"createdh"), static_cast<std::int32_t>(r.created.high));
            put(key(u"createdl"), static_cast<std::int32_t>(r.created.low));
        }
        writtenAs[static_cast<std::size_t>(n)] = i;
        ++i;
    }
    put(u"total", i);
    contentChanged = changed;
    put(u"secs", static_cast<std::int32_t>(static_cast<std::uint32_t>(minutesOf(now))));
    return writtenAs;
}

namespace {

// The file's current content as the base of a save, so foreign keys and sections survive.
// Nothing when the file exists but cannot be read: writing then would lose what it holds.
std::optional<std::string> currentContent(const PluginState& state, ListFileStorage& storage) {
    std::string bytes;
    switch (storage.read(*state.listFilePath, bytes)) {
    case ReadStatus::Ok: return bytes;
    case ReadStatus::Missing: return std::string();
    case ReadStatus::Failed: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool saveListFile(PluginState& state, const Services& services, ListFileStorage& storage) {
    bool written = false;
    if (state.listFilePath) {
        if (const auto bytes = currentContent(state, storage)) {
            IniDocument doc = IniDocument::parse(*bytes, services.ansiToUtf16);
            bool changed = false;
            applyListFileWrites(doc, state, services.localNow(), changed);
            written = storage.replace(*state.listFilePath, doc.serialize());
        }
    }
    releaseSongs(state.songs);
    return written;
}

bool snapshotListFile(PluginState& state, const Services& services, ListFileStorage& storage) {
    if (!state.listFilePath) return false;
    const auto bytes = currentContent(state, storage);
    if (!bytes) return false;
    IniDocument doc = IniDocument::parse(*bytes, services.ansiToUtf16);
    bool changed = false;
    const std::vector<std::int32_t> writtenAs =
        applyListFileWrites(doc, state, services.localNow(), changed);
    // An ANSI or UTF-8 file is rewritten even when its values match, so that it turns into
    // UTF-16 before a title outside the code page can be lost.
    const bool unicode = bytes->size() >= 2 && bytes->compare(0, 2, "\xFF\xFE") == 0;
    if ((changed || !unicode) && !storage.replace(*state.listFilePath, doc.serialize()))
        return false;
    for (std::int32_t n = 0; n < state.songs.count(); ++n) {
        SongRecord& r = *state.songs.get(n);
        r.listFileIndex = writtenAs[static_cast<std::size_t>(n)];
        if (r.listFileIndex >= 0) r.dirty = 0;
    }
    return true;
}
