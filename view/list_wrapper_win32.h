#pragma once
// The view's song list: an owner-data report list whose rows are the view list's records.
// The wrapper sets its style, font, colours and columns, and answers its notifications by
// asking the view model and copying the answers; it computes nothing itself.
#include <windows.h>
#include <commctrl.h>

#include "model/plugin_state.h"
#include "view/selection_mirror.h"
#include "view/song_selection.h"
#include "win32/library_requests_win32.h"
#include "win32/win32_handles.h"

class ListWrapper {
public:
    // The library window that answers skin requests; none: no skin font is asked for.
    void setLibraryParent(HWND parent) { libraryParent = parent; }
    // Takes the view's list control: full-row select and hot underline, then the skin font.
    void attachList(HWND list);
    // Forgets the list window (when it is ours); the font stays for the next view.
    void detachList(HWND list);
    HWND window() const { return list; }
    // The DPI the list is shown at: the stored widths (at 96 DPI) are scaled by it.
    void setDpi(UINT shownDpi) { dpi = shownDpi; }

    // Drops the font in use and takes a fresh skin font, if the library gives one.
    void refreshFont();
    // The skin's colours, or the system's in high contrast.
    void applyListColours(const SkinFunctions& skin);
    // The library skins the list (outside high contrast).
    void askLibraryToSkin();
    void addColumn(const wchar_t* header, int width);
    // The columns of the settings' visible kinds at the stored widths, then colours, font
    // and the library's skinning; last the column map. Without a list: the map alone.
    void rebuildColumns(PluginState& state, const SkinFunctions& skin);
    // The stored widths again at the current DPI, keeping rows, selection and columns.
    void applyColumnWidths(const PluginState& state);
    // The header's sort arrow (its own sort-up and sort-down formats) on the column the view
    // is sorted by, and on no other.
    void showSortArrow(const PluginState& state) const;
    // Deletes the skin font (quit: no view is left to use it).
    void releaseFont();

    bool isRowSelected(int row) const;
    void refreshRow(int row);
    // The selected rows and the focused one, as the control holds them now: the selected ones
    // from the view's copy while it agrees with the list, else read from the list.
    RowStates rowStates() const;
    // The selected rows as the list answers for each of them, the copy made afresh from them.
    RowStates readRowStates() const;
    // The list's own word that row states changed (a row, or every row when iItem is -1; a
    // range; every row deleted), noted in the view's copy whoever answers the notification.
    void onItemChanged(const NMLISTVIEW& change);
    void onRangeChanged(const NMLVODSTATECHANGE& change);
    void onAllDeleted() { mirror.reset(0); }
    // The new row count with the rows' states made `now`, the control holding `was` (read
    // before the rows changed) at the old count; then one invalidation: rows off screen are
    // drawn on demand anyway.
    void showRows(int count, const RowStates& was, const RowStates& now);

    void onGetDisplayInfo(NMLVDISPINFOW& request, const PluginState& state) const;
    // The row the type-ahead search found, or -1.
    LRESULT onFindItem(const NMLVFINDITEMW& request, const PluginState& state) const;
    // A row's tip: its title and, on a line of its own, its path, cut to the tip's room.
    void onGetInfoTip(NMLVGETINFOTIPW& request, const PluginState& state) const;
    // The list got the focus: widths the user dragged are taken into the settings.
    void onSetFocus(PluginState& state) const { captureWidths(state); }
    // The widths the list shows go into the settings (a width of 0 or less is not stored);
    // `column`, when given, is taken as `width`, which the header is about to show.
    void captureWidths(PluginState& state, int column = -1, int width = 0) const;

private:
    HWND list = nullptr;
    FontHandle font;  // the skin font, ours to delete
    HWND libraryParent = nullptr;
    UINT dpi = 96;
    mutable SelectionMirror mirror;  // the selected rows, from the list's notifications
};
