#include "view/list_wrapper_win32.h"

#include <algorithm>
#include <array>
#include <vector>

#include "view/column_sort.h"
#include "view/column_table.h"
#include "view/view_model.h"
#include "win32/system_look_win32.h"

namespace {

// Full-row select and hot underline (0x820), drawn through an off-screen buffer so that a
// climb every playing second does not flicker; and the list's own tips: a cell cut by its
// column unfolds in full on hover (label tips), and a row's tip gives its title and path.
constexpr DWORD kListExtendedStyle =
    LVS_EX_FULLROWSELECT | LVS_EX_UNDERLINEHOT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_INFOTIP;
// More than the nine columns the list can have: deleting column 0 this often empties it.
constexpr int kColumnDeletions = 11;
constexpr COLORREF kDefaultText = 0xFFFFFF;
constexpr COLORREF kDefaultBackground = 0;

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

void ListWrapper::attachList(HWND window) {
    list = window;
    mirror.reset(list ? static_cast<std::int32_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0);
    if (!list) return;
    // Change mask 0 stands for every bit: the extended style becomes exactly this.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kListExtendedStyle);
    refreshFont();
}

void ListWrapper::detachList(HWND window) {
    if (list != window) return;
    list = nullptr;
    mirror.reset(0);
}

void ListWrapper::refreshFont() {
    if (font) {
        // The list lets go of the font before it is deleted.
        if (list) SendMessageW(list, WM_SETFONT, 0, FALSE);
        font.reset();
    }
    if (libraryParent) {
        auto skinFont = reinterpret_cast<HFONT>(askLibrary(libraryParent, kSkinFont, kLibraryGetSkinFunction));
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
    if (list && !highContrastOn()) askLibrary(libraryParent, list, kLibrarySkinListControl);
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
        mirror.reset(0);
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
    if (list) showSortArrow(state);
}

void ListWrapper::showSortArrow(const PluginState& state) const {
    if (!list) return;
    HWND header = ListView_GetHeader(list);
    if (!header) return;
    // Columns are added in the order mapColumns maps them: the same positions either way.
    ColumnMap map{};
    mapColumns(state.settings, map);
    const std::optional<ColumnOrder> order = columnOrder(state.settings, map);
    const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < columns; ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        if (!SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item))) continue;
        int format = item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN);
        if (order && order->position == i) format |= order->descending ? HDF_SORTDOWN : HDF_SORTUP;
        if (format == item.fmt) continue;
        item.fmt = format;
        SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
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

namespace {

void setRowState(HWND list, int row, UINT mask, UINT state) {
    LVITEMW item{};
    item.stateMask = mask;
    item.state = state;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Beyond this many state changes the list is emptied and given its rows afresh: the
// platform's owner-data list keeps its selection as ranges, and under Wine every change (and
// every range a shorter count drops) walks all of them, which for a scattered selection of
// thousands of rows costs seconds. An emptied list drops its ranges at once.
constexpr std::size_t kChangesBeforeRefill = 64;
// Up to this many state changes are drawn as they are made (a climb: a few rows).
constexpr std::size_t kChangesDrawn = 16;

// How many selected states differ between the rows the control holds below count and `now`.
std::size_t selectionChanges(const std::vector<std::int32_t>& held, const std::vector<std::int32_t>& now) {
    std::size_t changes = 0;
    auto a = held.begin();
    auto b = now.begin();
    while (a != held.end() || b != now.end()) {
        if (b == now.end() || (a != held.end() && *a < *b)) {
            ++a;
            ++changes;
        } else if (a == held.end() || *b < *a) {
            ++b;
            ++changes;
        } else {
            ++a;
            ++b;
        }
    }
    return changes;
}

// A window's drawing held off for a scope (its visible bit cleared, as WM_SETREDRAW does),
// only when it was drawing: turning it on again would show a hidden window.
class DrawingOff {
public:
    explicit DrawingOff(HWND window) : window(window && (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) ? window : nullptr) {
        if (this->window) SendMessageW(this->window, WM_SETREDRAW, FALSE, 0);
    }
    ~DrawingOff() {
        if (window) SendMessageW(window, WM_SETREDRAW, TRUE, 0);
    }
    DrawingOff(const DrawingOff&) = delete;
    DrawingOff& operator=(const DrawingOff&) = delete;
    bool held() const { return window != nullptr; }

private:
    HWND window;
};

}  // namespace

RowStates ListWrapper::rowStates() const {
    if (!list) return RowStates{};
    const auto count = static_cast<std::int32_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    const auto selected = static_cast<std::int32_t>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
    if (count != mirror.rowCount() || selected != mirror.selectedCount()) return readRowStates();
    RowStates states;
    states.focused = static_cast<std::int32_t>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    states.selected = mirror.selectedRows();
    return states;
}

RowStates ListWrapper::readRowStates() const {
    RowStates states;
    if (!list) return states;
    mirror.reset(static_cast<std::int32_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    states.focused = static_cast<std::int32_t>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    const auto selected = static_cast<std::int32_t>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
    if (selected <= 0) return states;
    states.selected.reserve(static_cast<std::size_t>(selected));
    // Each answer lies past the one before; anything else ends the walk.
    for (std::int32_t row = -1;;) {
        const auto next = static_cast<std::int32_t>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
        if (next <= row) break;
        states.selected.push_back(row = next);
        mirror.select(next, next, true);
    }
    return states;
}

void ListWrapper::onItemChanged(const NMLISTVIEW& change) {
    if (!(change.uChanged & LVIF_STATE) || !((change.uNewState ^ change.uOldState) & LVIS_SELECTED)) return;
    const bool on = (change.uNewState & LVIS_SELECTED) != 0;
    if (change.iItem == -1)
        mirror.selectAll(on);
    else
        mirror.select(change.iItem, change.iItem, on);
}

void ListWrapper::onRangeChanged(const NMLVODSTATECHANGE& change) {
    if ((change.uNewState ^ change.uOldState) & LVIS_SELECTED) mirror.select(change.iFrom, change.iTo, (change.uNewState & LVIS_SELECTED) != 0);
}

void ListWrapper::showRows(int count, const RowStates& was, const RowStates& now) {
    if (!list) return;
    // What the control holds once it has the new count: its states stay with the indices,
    // and rows past the new end go.
    std::vector<std::int32_t> held(was.selected.begin(), std::lower_bound(was.selected.begin(), was.selected.end(), count));
    const std::size_t dropped = was.selected.size() - held.size();
    std::int32_t focus = was.focused < count ? was.focused : -1;
    int refilledFrom = -1;  // the top row before a refill
    const std::size_t changes = selectionChanges(held, now.selected);
    const bool refill = dropped + changes > kChangesBeforeRefill;
    // Many changes are made with the list not drawing: each would otherwise invalidate its
    // row, and under Wine a new count or a refill redraws the scroll bars every time.
    const bool quiet = refill || changes > kChangesDrawn;
    // Only a new count is handed over: under Wine every LVM_SETITEMCOUNT redraws the scroll
    // bars, which a climb (same rows, new order) would pay every playing second.
    const bool newCount = refill || SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) != count;
    HWND quietView = nullptr;  // held off drawing while the list took its count
    {
        // Under Wine a list that can be seen draws its themed scroll bars at once, and several
        // times over, whenever its row count changes (over 30 ms on a loaded machine). With the
        // view not drawing it cannot be seen: the bars are drawn once, when the list is painted.
        const DrawingOff viewQuiet(newCount ? GetParent(list) : nullptr);
        if (viewQuiet.held()) quietView = GetParent(list);
        if (quiet) SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        if (refill) {
            refilledFrom = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
            SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
            SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), 0);
            mirror.reset(count);
            held.clear();
            focus = -1;
        } else {
            if (newCount) SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), 0);
            // The list drops the states past a shorter count without a word.
            mirror.resize(count);
        }
        // Under Wine a list with full-row select asks its header for the order of its columns at
        // every state it sets, and a header that the library skinned through a common-controls
        // subclass answers each question with round trips to the window server (about 0.15 ms a
        // row). Many changes are made with full-row select off; nothing is drawn meanwhile.
        const bool fullRowsOff = quiet && (SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
        if (fullRowsOff) SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, 0);
        // The states that differ, in one merge of the two ascending lists.
        auto a = held.begin();
        auto b = now.selected.begin();
        while (a != held.end() || b != now.selected.end()) {
            if (b == now.selected.end() || (a != held.end() && *a < *b)) {
                setRowState(list, *a++, LVIS_SELECTED, 0);
            } else if (a == held.end() || *b < *a) {
                setRowState(list, *b++, LVIS_SELECTED, LVIS_SELECTED);
            } else {
                ++a;
                ++b;
            }
        }
        if (fullRowsOff) SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
        // The focus and the scroll position need the list's scroll range, which it brings up to
        // date once it draws again.
        if (quiet) SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        if (now.focused >= 0) {
            if (focus != now.focused) setRowState(list, now.focused, LVIS_FOCUSED, LVIS_FOCUSED);
            // A shift-click extends from the focused song, not from the row it stood on.
            SendMessageW(list, LVM_SETSELECTIONMARK, 0, now.focused);
        } else if (focus >= 0) {
            setRowState(list, focus, LVIS_FOCUSED, 0);
        }
        if (refilledFrom >= 0 && count > 0) {
            // Back to the rows the user was looking at: emptying scrolled to the top, and the
            // focus may have scrolled to its row.
            const auto top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
            RECT first{};
            first.left = LVIR_BOUNDS;
            if (top != refilledFrom && SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)))
                SendMessageW(list, LVM_SCROLL, 0, static_cast<LPARAM>(refilledFrom - top) * (first.bottom - first.top));
        }
    }
    // One invalidation of the whole list instead of a redraw request for every row: the
    // platform's list invalidates such a range row by row, which costs seconds for a large
    // library, while the rows on screen are all that is drawn. The same rows in a new order
    // (a climb) paint over themselves: erasing first would flash the background. A view held
    // off drawing dropped whatever its controls had still to paint (the search box's new text,
    // the list's scroll bars): all of it is painted again.
    if (quietView)
        RedrawWindow(quietView, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    else
        RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | (newCount ? RDW_ERASE : 0));
}

void ListWrapper::refreshRow(int row) {
    if (list) SendMessageW(list, LVM_UPDATE, static_cast<WPARAM>(row), 0);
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
    // The flags first: a request by lParam or position carries no text, and whatever its text
    // field holds is not ours to read. Owner data has no lParams to match.
    const UINT flags = request.lvfi.flags;
    if (!(flags & (kFindString | kFindPartial | kFindSubstring)) || (flags & (LVFI_PARAM | LVFI_NEARESTXY))) return -1;
    const wchar_t* typed = request.lvfi.psz;
    if (!typed) return -1;
    const std::u16string_view text(reinterpret_cast<const char16_t*>(typed));
    return findRow(state.view.viewList, state.columnMap, state.settings.sortColumn, request.iStart, request.lvfi.flags, text);
}

void ListWrapper::captureWidths(PluginState& state, int column, int width) const {
    if (!list) return;
    std::array<std::int32_t, kColumnCount> shown{};
    for (int position = 0; position < kColumnCount; ++position) {
        const auto pixels = position == column ? static_cast<std::int32_t>(width)
                                               : static_cast<std::int32_t>(SendMessageW(list, LVM_GETCOLUMNWIDTH, position, 0));
        const std::int32_t stored = state.settings.widths[static_cast<std::size_t>(position)];
        // Back to 96 DPI; a column still as we set it keeps its stored width exactly, so
        // that rounding never makes a width the user did not drag.
        shown[static_cast<std::size_t>(position)] = pixels == scaledToDpi(stored, dpi) ? stored : unscaledFromDpi(pixels, dpi);
    }
    captureColumnWidths(state.settings, shown);
}

void ListWrapper::onGetInfoTip(NMLVGETINFOTIPW& request, const PluginState& state) const {
    if (!request.pszText || request.cchTextMax <= 0) return;
    const SongRecord* record = state.view.viewList ? state.view.viewList->get(request.iItem) : nullptr;
    if (!record) return;
    std::u16string tip = record->title;
    if (!tip.empty()) tip += u"\r\n";
    tip += record->path;
    copyCellText(tip, reinterpret_cast<char16_t*>(request.pszText), request.cchTextMax);
}
