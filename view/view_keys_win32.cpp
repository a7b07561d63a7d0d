#include "view/view_keys_win32.h"

#include <commctrl.h>

#include "res/resource.h"
#include "view/own_procedure_win32.h"
#include "view/row_actions_win32.h"
#include "view/view_shell_win32.h"

namespace {

constexpr UINT_PTR kKeysSubclass = 0x4B455953;  // the search box's key subclass

// What a subclass needs to act; made per control, deleted when the control goes.
struct KeyContext {
    PluginState& state;
    ViewShell& shell;
    HWND view;
    // The Apps key opened the menu itself: the context menu message the platform makes of
    // the same key comes after it and opens no second one.
    bool menuFromKey = false;
};

bool down(int key) { return GetKeyState(key) < 0; }

void selectAllRows(HWND list) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

void goToSearch(HWND view) {
    HWND search = GetDlgItem(view, IDC_SEARCH);
    if (!search) return;
    SetFocus(search);
    SendMessageW(search, EM_SETSEL, 0, -1);
}

// Into the list at its focused row; a list with no focused row starts at its first.
void goToList(HWND view) {
    HWND list = GetDlgItem(view, IDC_LIST);
    if (!list) return;
    SetFocus(list);
    if (SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) >= 0) return;
    if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) <= 0) return;
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
    SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
}

// A key of the list that is ours: true when it was handled.
bool onListKey(KeyContext& c, WPARAM key) {
    const bool control = down(VK_CONTROL), shift = down(VK_SHIFT);
    switch (key) {
    case VK_RETURN: runRowCommand(c.state, c.shell, shift ? ID_ROW_ENQUEUE : ID_ROW_PLAY); return true;
    case VK_DELETE: runRowCommand(c.state, c.shell, ID_ROW_CLEAR); return true;
    case VK_APPS:
        c.menuFromKey = true;
        onRowsMenuKey(c.state, c.shell, c.view);
        return true;
    case VK_F3: goToSearch(c.view); return true;
    case 'A':
        if (!control) return false;
        selectAllRows(GetDlgItem(c.view, IDC_LIST));
        return true;
    case 'Z':
        if (!control) return false;
        runRowCommand(c.state, c.shell, ID_ROW_UNDO_CLEAR);
        return true;
    case 'F':
        if (!control) return false;
        goToSearch(c.view);
        return true;
    }
    return false;
}

// The list's keys come through a procedure of ours, not a subclass: the list hears a message
// for every row whose state is read or set (see own_procedure_win32.h).
LRESULT CALLBACK listKeys(HWND list, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

OwnProcedureWindows<KeyContext>& listKeyWindows() {
    static OwnProcedureWindows<KeyContext> windows;
    return windows;
}

LRESULT CALLBACK listKeys(HWND list, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    OwnProcedureWindows<KeyContext>::Entry entry{};
    if (!listKeyWindows().find(list, entry)) return DefWindowProcW(list, message, wParam, lParam);  // never: noted when taken
    const WNDPROC original = entry.original;
    auto& c = *entry.data;
    try {
        switch (message) {
        case WM_GETDLGCODE:
            // Enter is the list's, not the dialog's default button.
            if (wParam == VK_RETURN) return CallWindowProcW(original, list, message, wParam, lParam) | DLGC_WANTALLKEYS;
            break;
        case WM_KEYDOWN:
            if (wParam != VK_APPS) c.menuFromKey = false;
            if (onListKey(c, wParam)) return 0;  // the view may be gone now: nothing of it after this
            break;
        case WM_CHAR:
            // What Enter and the Ctrl keys above would type: no type-ahead, no beep.
            if (wParam == L'\r' || wParam == 0x01 || wParam == 0x06 || wParam == 0x1A) return 0;
            break;
        case WM_SYSKEYDOWN:
            // Shift+F10 is the row menu here, not the host's menu bar.
            if (wParam == VK_F10 && down(VK_SHIFT)) {
                onRowsMenuKey(c.state, c.shell, c.view);
                return 0;
            }
            break;
        case WM_SYSKEYUP:
            if (wParam == VK_F10 && down(VK_SHIFT)) return 0;
            break;
        case WM_CONTEXTMENU:
            // From the keyboard (no point): at the focused row. A mouse's comes as NM_RCLICK.
            if (lParam == -1) {
                if (c.menuFromKey) {
                    c.menuFromKey = false;
                    return 0;
                }
                onRowsMenuKey(c.state, c.shell, c.view);
                return 0;
            }
            break;
        case WM_NCDESTROY: {
            const LRESULT answer = CallWindowProcW(original, list, message, wParam, lParam);
            delete listKeyWindows().release(list);
            return answer;
        }
        }
    } catch (...) {
        return 0;
    }
    return CallWindowProcW(original, list, message, wParam, lParam);
}

LRESULT CALLBACK searchKeys(HWND search, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) noexcept {
    auto& c = *reinterpret_cast<KeyContext*>(data);
    switch (message) {
    case WM_GETDLGCODE:
        // Escape empties the box instead of cancelling a dialog around the view.
        if (wParam == VK_ESCAPE) return DefSubclassProc(search, message, wParam, lParam) | DLGC_WANTALLKEYS;
        break;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            // The box's change notification rebuilds the view as typing does.
            if (GetWindowTextLengthW(search) > 0) SetWindowTextW(search, L"");
            return 0;
        }
        if (wParam == VK_DOWN) {
            goToList(c.view);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == 0x1B) return 0;
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(search, searchKeys, kKeysSubclass);
        delete &c;
        return DefSubclassProc(search, message, wParam, lParam);
    }
    return DefSubclassProc(search, message, wParam, lParam);
}

void subclass(HWND control, SUBCLASSPROC procedure, HWND view, PluginState& state, ViewShell& shell) {
    if (!control) return;
    auto* context = new KeyContext{state, shell, view};
    if (!SetWindowSubclass(control, procedure, kKeysSubclass, reinterpret_cast<DWORD_PTR>(context))) delete context;
}

void takeListKeys(HWND list, HWND view, PluginState& state, ViewShell& shell) {
    if (!list) return;
    auto& windows = listKeyWindows();
    if (windows.stale(list, listKeys)) delete windows.release(list);
    OwnProcedureWindows<KeyContext>::Entry entry{};
    if (windows.find(list, entry)) return;  // the keys are on it already
    auto* context = new KeyContext{state, shell, view};
    if (!windows.take(list, listKeys, context)) delete context;
}

}  // namespace

void attachViewKeys(HWND view, PluginState& state, ViewShell& shell) noexcept {
    try {
        takeListKeys(GetDlgItem(view, IDC_LIST), view, state, shell);
        subclass(GetDlgItem(view, IDC_SEARCH), searchKeys, view, state, shell);
    } catch (...) {
    }
}
