#include "view/list_wrapper_win32.h"

#include <array>

#include "plugin/system_look_win32.h"
#include "view/column_table.h"
#include "view/view_model.h"

namespace {

// Full-row select and hot underline (0x820), drawn through an off-screen buffer so that a
// climb every playing second does not flicker.
constexpr DWORD kListExtendedStyle = LVS_EX_FULLROWSELECT | LVS_EX_UNDERLINEHOT | LVS_EX_DOUBLEBUFFER;
// More than the nine columns the list can have: deleting column 0 this often empties it.
constexpr int kColumnDeletions = 11;
constexpr COLORREF kDefaultText = 0xFFFFFF;
constexpr COLORREF kDefaultBackground = 0;

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

void ListWrapper::attachList(HWND window) {
    list = window;
    if (!list) return;
    // Change mask 0 stands for every bit: the extended style becomes exactly this.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kListExtendedStyle);
    refreshFont();
}

void ListWrapper::detachList(HWND window) {
    if (list == window) list = nullptr;
}

void ListWrapper::refreshFont() {
    if (font) {
        // The list lets go of the font before it is deleted.
        if (list) SendMessageW(list, WM_SETFONT, 0, FALSE);
        font.reset();
    }
    if (libraryParent) {
        auto skinFont = reinterpret_cast<HFONT>(SendMessageW(libraryParent, kLibraryMessage, kSkinFont, kLibraryGetSkinFunction));
        if (skinFont) {
            font.reset(skinFont);
            if (list) SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(skinFont), FALSE);
        }
    }
    if (list) InvalidateRect(list, nullptr, TRUE);
}

void ListWrapper::applyListColours(const SkinFunctions& skin) {
    if (!list) return;
    COLORREF text = skin.colour ? skin.colour(kSkinItemText) : kDefaultText;
    COLORREF background = skin.colour ? skin.colour(kSkinItemBackground) : kDefaultBackground;
    if (highContrastOn()) {
        // The user's scheme wins over any skin: the colours they chose to be able to read.
        text = GetSysColor(COLOR_WINDOWTEXT);
        background = GetSysColor(COLOR_WINDOW);
    }
    SendMessageW(list, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(text));
    SendMessageW(list, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(background));
    SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(background));
}

void ListWrapper::askLibraryToSkin() {
    // In high contrast the library's skinning would paint its colours over the system's.
    if (list && libraryParent && !highContrastOn())
        SendMessageW(libraryParent, kLibraryMessage, reinterpret_cast<WPARAM>(list), kLibrarySkinListControl);
}

void ListWrapper::addColumn(const wchar_t* header, int width) {
    if (!list) return;
    const auto columns = static_cast<int>(SendMessageW(ListView_GetHeader(list), HDM_GETITEMCOUNT, 0, 0));
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
    column.fmt = LVCFMT_LEFT;
    // A negative width from a hand-edited list file would ask the list to size the column
    // itself; the stored table keeps it, the column opens closed instead. Stored widths are
    // at 96 DPI.
    column.cx = width < 0 ? 0 : scaledToDpi(width, dpi);
    column.pszText = const_cast<wchar_t*>(header);
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(columns < 0 ? 0 : columns), reinterpret_cast<LPARAM>(&column));
}

void ListWrapper::rebuildColumns(PluginState& state, const SkinFunctions& skin) {
    if (list) {
        // Owner data: this leaves a row count of 0 until the next rebuild of the view.
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        for (int i = 0; i < kColumnDeletions; ++i) SendMessageW(list, LVM_DELETECOLUMN, 0, 0);
        refreshFont();
        std::size_t position = 0;
        for (const ColumnRow& row : kColumnTable) {
            if (isColumnVisible(state.settings, row.kind)) addColumn(wide(row.header), state.settings.widths[position++]);
        }
        applyListColours(skin);
        askLibraryToSkin();
    }
    mapColumns(state.settings, state.columnMap);
}

void ListWrapper::releaseFont() {
    if (list && font) SendMessageW(list, WM_SETFONT, 0, FALSE);
    font.reset();
}

void ListWrapper::applyColumnWidths(const PluginState& state) {
    if (!list) return;
    const auto columns = static_cast<int>(SendMessageW(ListView_GetHeader(list), HDM_GETITEMCOUNT, 0, 0));
    for (int position = 0; position < columns && position < kColumnCount; ++position) {
        const std::int32_t width = state.settings.widths[static_cast<std::size_t>(position)];
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(position), MAKELPARAM(width < 0 ? 0 : scaledToDpi(width, dpi), 0));
    }
}

bool ListWrapper::isRowSelected(int row) const {
    if (!list) return false;
    return (SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

void ListWrapper::setRowSelected(int row, bool selected) {
    if (!list) return;
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    item.state = selected ? LVIS_SELECTED : 0;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void ListWrapper::refreshRow(int row) {
    if (list) SendMessageW(list, LVM_UPDATE, static_cast<WPARAM>(row), 0);
}

void ListWrapper::setRowCount(int count) {
    if (!list) return;
    // Only a new count is handed over: under Wine every LVM_SETITEMCOUNT redraws the scroll
    // bars at once, some 13 ms whatever the count, which a climb (same rows, new order) would
    // pay every playing second.
    const bool newCount = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) != count;
    if (newCount) SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), 0);
    // One invalidation of the whole list instead of a redraw request for every row: the
    // platform's list invalidates such a range row by row, which costs seconds for a large
    // library, while the rows on screen are all that is drawn. The same rows in a new order
    // (a climb) paint over themselves: erasing first would flash the background.
    InvalidateRect(list, nullptr, newCount);
}

void ListWrapper::onGetDisplayInfo(NMLVDISPINFOW& request, const PluginState& state) const {
    LVITEMW& item = request.item;
    if (item.mask & LVIF_NORECOMPUTE) return;
    CellBuffer scratch;
    const std::optional<CellAnswer> cell = cellAt(state.view.viewList, state.columnMap, item.iItem, item.iSubItem, scratch);
    if (!cell) return;
    if (item.mask & LVIF_IMAGE) item.iImage = cell->image;
    // Text is answered also when it is all that is asked for, so that the list's own
    // get-item-text message (and what reads the list through it) sees every cell.
    if ((item.mask & LVIF_TEXT) && item.pszText != LPSTR_TEXTCALLBACKW)
        copyCellText(cell->text, reinterpret_cast<char16_t*>(item.pszText), item.cchTextMax);
}

LRESULT ListWrapper::onFindItem(const NMLVFINDITEMW& request, const PluginState& state) const {
    const wchar_t* typed = request.lvfi.psz;
    const std::u16string_view text = typed ? std::u16string_view(reinterpret_cast<const char16_t*>(typed)) : std::u16string_view{};
    return findRow(state.view.viewList, state.columnMap, state.settings.sortColumn, request.iStart, request.lvfi.flags, text);
}

void ListWrapper::onSetFocus(PluginState& state) const {
    if (!list) return;
    std::array<std::int32_t, kColumnCount> shown{};
    for (int position = 0; position < kColumnCount; ++position) {
        const auto pixels = static_cast<std::int32_t>(SendMessageW(list, LVM_GETCOLUMNWIDTH, position, 0));
        const std::int32_t stored = state.settings.widths[static_cast<std::size_t>(position)];
        // Back to 96 DPI; a column still as we set it keeps its stored width exactly, so
        // that rounding never makes a width the user did not drag.
        shown[static_cast<std::size_t>(position)] = pixels == scaledToDpi(stored, dpi) ? stored : unscaledFromDpi(pixels, dpi);
    }
    captureColumnWidths(state.settings, shown);
}
