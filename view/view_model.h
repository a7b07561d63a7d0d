#pragma once
// The view's model: the filtered and ranked rows with their totals, and every answer the
// list and the status line need from them. The shell's dialog procedure and list wrapper
// only carry these answers into the controls.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/plugin_state.h"
#include "view/cell_text.h"

// Refills the view list from the store: the search text (cut to its first 255 units) split
// into tokens, the matching songs with their totals, in the settings' order (the ranking
// unless a column is chosen), each record's view row and sort position set, and the current
// song found again by its path.
void rebuildRows(PluginState& state, std::u16string_view searchText);

// Sorts the view list again in the order the settings name, keeping its songs, and numbers
// the rows; false without a view list.
bool resortRows(PluginState& state);

// The line under the list (8-bit), or nothing without a view list. A view not in ranking
// order says by which column first.
std::optional<std::string> statusLine(const PluginState& state);

struct CellAnswer {
    std::int32_t image = 0;  // the record's icon state
    std::u16string_view text;
};
// What row shows at column position subItem, or nothing for a row outside the view list (or
// without one). A position outside the column map shows the empty text.
std::optional<CellAnswer> cellAt(const std::optional<SongList>& rows, const ColumnMap& map, std::int32_t row,
                                 std::int32_t subItem, CellBuffer& scratch);

// What a screen reader hears for row, which the row icon shows only as a picture: its title,
// then ", playing" when it is the song playing, and ", new" while it is new. Empty for a row
// outside the view list.
std::u16string accessibleRowName(const std::optional<SongList>& rows, std::int32_t row, const SongRecord* playing);

// Copies text into a caller's buffer of capacity units, cut to capacity - 1 and always
// terminated; a cut ends before a surrogate pair or a letter with combining marks that would
// not fit whole. A missing buffer or no capacity receives nothing.
void copyCellText(std::u16string_view text, char16_t* buffer, std::int32_t capacity);

// The list's type-ahead flags, as the list control sends them.
inline constexpr std::uint32_t kFindString = 0x2;
inline constexpr std::uint32_t kFindSubstring = 0x4;
inline constexpr std::uint32_t kFindPartial = 0x8;
inline constexpr std::uint32_t kFindWrap = 0x20;

// The type-ahead search on the sort column's kind: the first row from start (0 when start
// lies outside the rows) whose text, less a leading "the " and blanks, begins with (partial,
// substring) or equals (string) the typed text without regard to ASCII case; -1 for none.
std::int32_t findRow(const std::optional<SongList>& rows, const ColumnMap& map, std::int32_t sortColumn,
                     std::int32_t start, std::uint32_t flags, std::u16string_view typed);

// The widths the list's header shows, by column position (0 for a missing column). A width
// above 0 that differs from the stored one replaces it and marks the widths dirty; answers
// whether any did.
bool captureColumnWidths(ViewSettings& settings, const std::array<std::int32_t, kColumnCount>& shown);
