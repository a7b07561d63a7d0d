#include "view/options_dialog_win32.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "res/resource.h"
#include "view/column_table.h"
#include "view/view_shell_win32.h"
#include "view/view_window_win32.h"
#include "win32/activation_context_win32.h"

namespace {

// One open dialog's state, made by openOptionsDialog and kept in DWLP_USER. The window owns
// it once creation succeeded (adopted) and deletes it at WM_NCDESTROY.
struct OptionsDialog {
    PluginState& state;
    ViewShell& shell;
    bool adopted = false;
};

OptionsDialog* dialogState(HWND dialog) {
    return reinterpret_cast<OptionsDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

INT_PTR onInitDialog(HWND dialog, OptionsDialog& self) {
    const ViewSettings& settings = self.state.settings;
    for (const ColumnRow& row : kColumnTable) {
        if (row.shown) CheckDlgButton(dialog, row.checkBoxId, settings.*row.shown ? BST_CHECKED : BST_UNCHECKED);
    }
    return 0;
}

void onFlagClicked(HWND dialog, OptionsDialog& self, const ColumnRow& row) {
    PluginState& state = self.state;
    state.settings.*row.shown = IsDlgButtonChecked(dialog, row.checkBoxId) == BST_CHECKED;
    resetColumnWidths(state.settings, state.view.clientWidth);
}

// OK and cancel alike: every click already took effect, there is nothing to undo.
void onClose(HWND dialog, OptionsDialog& self) {
    // Destroying the dialog deletes self: keep what is needed after it.
    PluginState& state = self.state;
    ViewShell& shell = self.shell;
    DestroyWindow(dialog);
    shell.list.rebuildColumns(state, shell.skin);
    // The fill timer rebuilds the view list once the new columns stand.
    if (HWND view = shell.viewWindow) SetTimer(view, kViewFillTimer, 1, nullptr);
}

INT_PTR onCommand(HWND dialog, OptionsDialog& self, int id) {
    if (id == IDOK || id == IDCANCEL) {
        onClose(dialog, self);
        return 0;
    }
    for (const ColumnRow& row : kColumnTable) {
        if (row.shown && row.checkBoxId == id) onFlagClicked(dialog, self, row);
    }
    return 0;
}

void onNcDestroy(HWND dialog) {
    OptionsDialog* self = dialogState(dialog);
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    if (!self) return;
    std::vector<HWND>& open = self->shell.optionsDialogs;
    open.erase(std::remove(open.begin(), open.end(), dialog), open.end());
    if (self->adopted) delete self;
}

INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        return onInitDialog(dialog, *reinterpret_cast<OptionsDialog*>(lParam));
    }
    if (message == WM_NCDESTROY) {
        onNcDestroy(dialog);
        return 0;
    }
    OptionsDialog* self = dialogState(dialog);
    if (!self) return 0;  // before WM_INITDIALOG
    switch (message) {
    case WM_COMMAND: return onCommand(dialog, *self, LOWORD(wParam));
    }
    return 0;
}

}  // namespace

void openOptionsDialog(HWND owner, PluginState& state, ViewShell& shell) noexcept {
    std::unique_ptr<OptionsDialog> self;
    try {
        shell.optionsDialogs.reserve(shell.optionsDialogs.size() + 1);
        self.reset(new OptionsDialog{state, shell});
    } catch (...) {
        return;  // could not be closed at quit, so it is not opened
    }
    const ActivationScope controls6;  // its buttons drawn as the rest of the system draws them
    HWND dialog = CreateDialogParamW(shell.moduleInstance(), MAKEINTRESOURCEW(IDD_OPTIONS), owner, optionsDialogProc,
                                     reinterpret_cast<LPARAM>(self.get()));
    if (!dialog) return;  // a window destroyed while being created left self to us
    self.release()->adopted = true;
    shell.optionsDialogs.push_back(dialog);
    ShowWindow(dialog, SW_SHOW);
}

void closeOptionsDialogs(ViewShell& shell) noexcept {
    // Destroying a dialog removes it from the list; work on a copy.
    const std::vector<HWND> open = std::move(shell.optionsDialogs);
    shell.optionsDialogs.clear();
    for (HWND dialog : open) DestroyWindow(dialog);
}
