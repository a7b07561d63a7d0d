#include "view/view_model.h"

#include <cstdio>
#include <vector>

#include "view/column_sort.h"
#include "view/column_table.h"
#include "view/ranking.h"
#include "view/search_text.h"

namespace {

bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Marks drawn onto the character before them, and the selectors that choose its form.
bool isCombiningMark(char16_t unit) {
    return (unit >= 0x0300 && unit <= 0x036F) || (unit >= 0x1AB0 && unit <= 0x1AFF) ||
           (unit >= 0x1DC0 && unit <= 0x1DFF) || (unit >= 0x20D0 && unit <= 0x20FF) ||
           (unit >= 0xFE00 && unit <= 0xFE0F) || (unit >= 0xFE20 && unit <= 0xFE2F) || unit == 0x200D;
}

bool matchesAll(const SongRecord& record, const std::vector<std::u16string>& tokens) {
    for (const std::u16string& token : tokens)
        if (!titleContains(record.title, token)) return false;
    return true;
}

// Appends printf-formatted text, keeping the line within its 511 characters.
template <typename... Args>
void append(std::string& line, const char* format, Args... args) {
    constexpr std::size_t kLimit = 511;
    char piece[128];
    const int n = std::snprintf(piece, sizeof piece, format, args...);
    if (n <= 0) return;
    line.append(piece, std::min(static_cast<std::size_t>(n), sizeof piece - 1));
    if (line.size() > kLimit) line.resize(kLimit);
}

void appendDuration(std::string& line, const char* format, std::int32_t t) {
    append(line, format, t / 3600, (t / 60) % 60, t % 60);
}

// The row's text less one leading "the " (any case), then less its leading blanks.
std::u16string_view trimmedForSearch(std::u16string_view text) {
    if (text.size() >= 4 && asciiLower(text[0]) == u't' && asciiLower(text[1]) == u'h' && asciiLower(text[2]) == u'e' &&
        text[3] == u' ')
        text.remove_prefix(4);
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    return text;
}

bool startsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
    return true;
}

}  // namespace

void rebuildRows(PluginState& state, std::u16string_view searchText) {
    if (searchText.size() > kSearchTextLimit) searchText = searchText.substr(0, kSearchTextLimit);
    const std::vector<std::u16string> tokens = splitSearchText(searchText);

    ViewState& view = state.view;
    view.viewList.reset();
    FilterTotals& totals = view.totals;
    totals = FilterTotals{};
    const SongList& store = state.songs.entries();
    SongList& rows = view.viewList.emplace();
    // Room for every song at once: a large library grows the rows a single time.
    rows.reserve(store.count());
    // Sums wrap like the 32-bit host's rather than overflow.
    std::uint32_t length = 0, size = 0;
    for (std::int32_t i = 0; i < store.count(); ++i) {
        SongRecord* record = store.entries()[i];
        if (!tokens.empty() && !matchesAll(*record, tokens)) continue;
        length += static_cast<std::uint32_t>(record->songLength);
        size += static_cast<std::uint32_t>(record->sizeKb);
        rows.append(record);
    }
    totals.matchCount = rows.count();
    totals.totalLength = static_cast<std::int32_t>(length);
    totals.sizeSumKb = static_cast<std::int32_t>(size);
    totals.sizeMb = totals.sizeSumKb / 1000.0;

    sortRows(rows, state.settings, state.columnMap);
    for (std::int32_t i = 0; i < rows.count(); ++i) rows.entries()[i]->viewRow = i;

    state.currentSong = state.currentPath ? findSongByPath(state.songs, *state.currentPath) : -1;
}

bool resortRows(PluginState& state) {
    if (!state.view.viewList) return false;
    SongList& rows = *state.view.viewList;
    sortRows(rows, state.settings, state.columnMap);
    for (std::int32_t i = 0; i < rows.count(); ++i) rows.entries()[i]->viewRow = i;
    return true;
}

std::optional<std::string> statusLine(const PluginState& state) {
    const ViewState& view = state.view;
    if (!view.viewList) return std::nullopt;
    const FilterTotals& totals = view.totals;
    const bool hidden = view.viewList->count() != state.songs.count();
    std::string line;
    if (const std::optional<ColumnOrder> order = columnOrder(state.settings, state.columnMap)) {
        // Headers are ASCII: they go into the 8-bit line unit for unit.
        std::string header;
        for (const char16_t* h = columnRow(order->kind).header; *h; ++h) header += static_cast<char>(*h);
        append(line, "Sorted by %s, %s. ", header.c_str(), order->descending ? "descending" : "ascending");
    }
    if (hidden) line += "Found:";
    append(line, totals.matchCount == 1 ? " %d song " : " %d songs ", totals.matchCount);
    append(line, "(%.1f MB)", totals.sizeMb);
    if (state.settings.showLength) appendDuration(line, " [%d:%02d:%02d]", totals.totalLength);
    if (!hidden) {
        append(line, ", %d plays, ", state.totals.plays);
        appendDuration(line, " %d:%02d:%02d total playtime", state.totals.playTime);
    }
    return line;
}

std::optional<CellAnswer> cellAt(const std::optional<SongList>& rows, const ColumnMap& map, std::int32_t row,
                                 std::int32_t subItem, CellBuffer& scratch) {
    if (!rows) return std::nullopt;
    const SongRecord* record = rows->get(row);
    if (!record) return std::nullopt;
    CellAnswer answer;
    answer.image = record->iconState;
    if (subItem >= 0 && subItem < kColumnCount) answer.text = cellText(*record, map[static_cast<std::size_t>(subItem)], scratch);
    return answer;
}

std::u16string accessibleRowName(const std::optional<SongList>& rows, std::int32_t row, const SongRecord* playing) {
    const SongRecord* record = rows ? rows->get(row) : nullptr;
    if (!record) return {};
    std::u16string name = record->title;
    if (record == playing) name += u", playing";
    if (record->newness != 0) name += u", new";
    return name;
}

void copyCellText(std::u16string_view text, char16_t* buffer, std::int32_t capacity) {
    if (!buffer || capacity <= 0) return;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    // A cut never leaves half a character: not the first unit of a surrogate pair, nor a
    // letter without the combining marks that follow it.
    if (n < text.size())
        while (n > 0 && (isLowSurrogate(text[n]) || isCombiningMark(text[n]))) --n;
    std::copy_n(text.data(), n, buffer);
    buffer[n] = u'\0';
}

std::int32_t findRow(const std::optional<SongList>& rows, const ColumnMap& map, std::int32_t sortColumn,
                     std::int32_t start, std::uint32_t flags, std::u16string_view typed) {
    const bool partial = (flags & (kFindPartial | kFindSubstring)) != 0;
    if (!partial && !(flags & kFindString)) return -1;
    const std::int32_t n = rows ? rows->count() : 0;
    if (start < 0 || start >= n) start = 0;
    const std::int32_t toExamine = (flags & kFindWrap) ? n : n - start;
    // A sort column outside the map searches the empty text, which only an empty search finds.
    std::optional<ColumnKind> kind;
    if (sortColumn >= 0 && sortColumn < kColumnCount) kind = map[static_cast<std::size_t>(sortColumn)];
    CellBuffer scratch;
    std::int32_t row = start;
    for (std::int32_t examined = 0; examined < toExamine; ++examined, row = row + 1 == n ? 0 : row + 1) {
        // Only titles and lengths have a text; trimming changes nothing on a length.
        const std::u16string_view text = kind ? trimmedForSearch(typeAheadText(*rows->get(row), *kind, scratch)) : u"";
        const bool match = partial ? startsWithIgnoringCase(text, typed)
                                   : text.size() == typed.size() && startsWithIgnoringCase(text, typed);
        if (match) return row;
    }
    return -1;
}

bool captureColumnWidths(ViewSettings& settings, const std::array<std::int32_t, kColumnCount>& shown) {
    bool changed = false;
    for (std::size_t position = 0; position < shown.size(); ++position) {
        if (shown[position] <= 0 || shown[position] == settings.widths[position]) continue;
        settings.widths[position] = shown[position];
        changed = true;
    }
    if (changed) settings.widthsDirty = true;
    return changed;
}
