#include "view/row_actions_win32.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <string>
#include <vector>

#include "res/resource.h"
#include "view/row_actions.h"
#include "view/view_rebuild_win32.h"
#include "view/view_shell_win32.h"
#include "view/view_window_win32.h"
#include "win32/activation_context_win32.h"
#include "win32/host_requests_win32.h"
#include "win32/library_requests_win32.h"
#include "win32/platform_services_win32.h"

namespace {

constexpr int kOneRowMenu = 1;
constexpr int kRowsMenu = 2;
constexpr std::int32_t kDropTypeSongs = 6;
constexpr std::int32_t kSendTypeFileNames = 7;

RowSelected selectedIn(const ViewShell& shell) {
    return [&shell](std::int32_t row) { return shell.list.isRowSelected(row); };
}

SendToPlayer toPlayer(const ViewShell& shell) {
    return [&shell](const char16_t* names, std::int32_t enqueue) {
        SendToPlayerRecord record{kSendTypeFileNames, reinterpret_cast<const wchar_t*>(names), enqueue};
        askLibrary(shell.libraryParent(), &record, kLibrarySendToPlayer);
    };
}

int selectedCount(HWND list) { return list ? static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0)) : 0; }

void sendSelection(const PluginState& state, const ViewShell& shell, std::int32_t enqueue) {
    sendSelectionToPlayer(state, shell.viewWindow != nullptr, enqueue, false, selectedIn(shell), toPlayer(shell));
}

// The host's information box for the first selected row's song, owned by its main window.
void showFileInfo(const PluginState& state, const ViewShell& shell) {
    HWND list = shell.list.window();
    const int row = list ? static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)) : -1;
    const SongRecord* record = actionRows(state, shell.viewWindow != nullptr).get(row);
    if (!record) return;
    // A copy for the call: while the host shows its box, nothing it does can take the text away.
    const std::u16string path = record->path;
    FileInfoRecord info{shell.hostMainWindow(), reinterpret_cast<const wchar_t*>(path.c_str())};
    SendMessageW(shell.hostMainWindow(), kHostMessage, reinterpret_cast<WPARAM>(&info), kHostShowFileInfo);
}

// Noted first: the records about to go are still there to be noted. Nothing is selected
// afterwards; a focus on a cleared song stays at its row.
void clearSelected(PluginState& state, ViewShell& shell) {
    ViewSelection noted = noteViewSelection(state, shell, SelectedRowsFrom::List);
    const std::vector<std::int32_t>& selected = noted.rows.selected;
    const RowSelected wasSelected = [&selected](std::int32_t row) { return std::binary_search(selected.begin(), selected.end(), row); };
    if (!removeSelected(state, shell.viewWindow != nullptr, wasSelected, platformServices().localNow())) return;
    forgetSelectedSongs(noted.songs, noted.rows);
    rebuildView(state, shell, noted);
}

// The songs an undo brought back (the store's last ones) become the selection, the focus on
// the first of them.
void undoClear(PluginState& state, ViewShell& shell) {
    ViewSelection noted = noteViewSelection(state, shell);
    const std::int32_t restored = undoLastClear(state);
    if (restored < 0) return;
    try {
        if (restored > 0) {
            SongSelection& songs = noted.songs;
            songs.songs.clear();
            for (std::int32_t n = state.songs.count() - restored; n < state.songs.count(); ++n)
                songs.songs.push_back(state.songs.get(n)->serial);
            songs.focusedSong = songs.songs.front();
            std::sort(songs.songs.begin(), songs.songs.end());
        }
    } catch (...) {
        // Out of memory: the songs are back all the same, shown without a selection.
        noted = ViewSelection{};
    }
    rebuildView(state, shell, noted);
}

constexpr wchar_t kUndoClearText[] = L"Undo clear";

// Shows the row menu for the selection at a screen point and answers the command chosen.
// "Undo clear" is appended for the time the menu is up (the loaded menus keep their items);
// without a selection it is the whole menu.
UINT trackRowMenu(const PluginState& state, const ViewShell& shell, HWND view, POINT at, UINT flags) {
    const int selected = selectedCount(shell.list.window());
    const bool undo = state.cleared.canUndo();
    MenuHandle undoOnly;
    HMENU menu = nullptr;
    if (selected > 0) {
        menu = GetSubMenu(shell.contextMenu.get(), selected == 1 ? kOneRowMenu : kRowsMenu);
    } else if (undo && shell.contextMenu) {
        undoOnly.reset(CreatePopupMenu());
        menu = undoOnly.get();
        if (menu) AppendMenuW(menu, MF_STRING, ID_ROW_UNDO_CLEAR, kUndoClearText);
        if (menu) SetMenuDefaultItem(menu, ID_ROW_UNDO_CLEAR, FALSE);
    }
    if (!menu) return 0;
    const bool appended = selected > 0 && undo && AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    if (appended && !AppendMenuW(menu, MF_STRING, ID_ROW_UNDO_CLEAR, kUndoClearText))
        DeleteMenu(menu, GetMenuItemCount(menu) - 1, MF_BYPOSITION);
    UINT command = 0;
    {
        const ActivationScope controls6;  // the menu's windows made in our own context
        command = static_cast<UINT>(TrackPopupMenu(menu, flags, at.x, at.y, 0, view, nullptr));
    }
    if (appended) {
        // Back to the items of the resource, whatever happened while the menu was up.
        DeleteMenu(menu, ID_ROW_UNDO_CLEAR, MF_BYCOMMAND);
        const int last = GetMenuItemCount(menu) - 1;
        if (last >= 0 && GetMenuItemID(menu, last) == 0) DeleteMenu(menu, last, MF_BYPOSITION);
    }
    return command;
}

void runChosen(PluginState& state, ViewShell& shell, HWND view, UINT command) {
    // The menu ran its own message loop: the view may be gone by now, and the commands
    // then act on no view at all.
    if (command == 0 || shell.viewWindow != view) return;
    runRowCommand(state, shell, command);
}

}  // namespace

void runRowCommand(PluginState& state, ViewShell& shell, UINT command) noexcept {
    try {
        switch (command) {
        case ID_ROW_PLAY: sendSelection(state, shell, 0); break;
        case ID_ROW_ENQUEUE: sendSelection(state, shell, 1); break;
        case ID_ROW_CLEAR: clearSelected(state, shell); break;
        case ID_ROW_FILE_INFO: showFileInfo(state, shell); break;
        case ID_ROW_UNDO_CLEAR: undoClear(state, shell); break;
        }
    } catch (...) {
    }
}

void onRowsRightClick(PluginState& state, ViewShell& shell, HWND view) noexcept {
    try {
        POINT at{};
        GetCursorPos(&at);
        runChosen(state, shell, view, trackRowMenu(state, shell, view, at, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON));
    } catch (...) {
    }
}

void onRowsMenuKey(PluginState& state, ViewShell& shell, HWND view) noexcept {
    try {
        HWND list = shell.list.window();
        if (!list) return;
        int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        if (row < 0 || !shell.list.isRowSelected(row))
            row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        // Below the row's label, as the platform's own lists place a keyboard menu; without a
        // row, at the list's top left corner.
        POINT at{0, 0};
        if (row >= 0) {
            SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
            RECT label{};
            label.left = LVIR_LABEL;
            if (SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&label)))
                at = POINT{label.left + 16, label.bottom};
        }
        ClientToScreen(list, &at);
        runChosen(state, shell, view, trackRowMenu(state, shell, view, at, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN));
    } catch (...) {
    }
}

void onRowsDoubleClick(const PluginState& state, const ViewShell& shell, HWND) noexcept {
    try {
        if (selectedCount(shell.list.window()) == 0) return;
        sendSelection(state, shell, 0);
    } catch (...) {
    }
}

LRESULT onDropOffer(PluginState& state, ViewShell& shell, WPARAM record, LPARAM kind) noexcept {
    auto* drop = reinterpret_cast<DropItemRecord*>(record);
    if (kind != kChildDropOffer || !drop) return 0;
    if (drop->type != kDropTypeSongs) return 0;
    drop->result = 1;
    // Items that arrive are not added to the list: the view only shows the store again.
    if (drop->data) rebuildView(state, shell);
    return 0;
}

void RowDrag::begin(HWND view) noexcept {
    SetCapture(view);
    active = GetCapture() == view;
}

void RowDrag::onMouseMove(const ViewShell& shell, HWND view, LPARAM clientPoint) noexcept {
    if (!holdsCapture(view)) return;
    POINT at{GET_X_LPARAM(clientPoint), GET_Y_LPARAM(clientPoint)};
    ClientToScreen(view, &at);
    if (isViewOrInside(view, WindowFromPoint(at))) {
        SetCursor(LoadCursorW(nullptr, IDC_NO));
        return;
    }
    DropItemRecord feedback{kDropTypeSongs, nullptr, 1, at.x, at.y, 0, 0};
    askLibrary(shell.libraryParent(), &feedback, kLibraryHandleDrag);
}

void RowDrag::onButtonUp(const PluginState& state, const ViewShell& shell, HWND view, LPARAM clientPoint) noexcept {
    if (!holdsCapture(view)) return;
    active = false;
    ReleaseCapture();
    try {
        POINT at{GET_X_LPARAM(clientPoint), GET_Y_LPARAM(clientPoint)};
        ClientToScreen(view, &at);
        HWND target = WindowFromPoint(at);
        if (!target || isViewOrInside(view, target)) return;
        // Collected before the library hears of the drop: whatever it does with the view while
        // it answers, the songs that go are the ones the user dragged.
        SelectionList songs;
        collectSelection(songs, state, shell.viewWindow != nullptr, false, selectedIn(shell));
        DropItemRecord drop{kDropTypeSongs, nullptr, 0, at.x, at.y, 1, 0};
        askLibrary(shell.libraryParent(), &drop, kLibraryHandleDrag);
        sendEntries(songs, 1, toPlayer(shell));
        askLibrary(shell.libraryParent(), &drop, kLibraryHandleDrop);
    } catch (...) {
    }
}
