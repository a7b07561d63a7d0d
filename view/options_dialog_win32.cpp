#include "view/options_dialog_win32.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "plugin/plugin_shell_win32.h"
#include "res/resource.h"
#include "view/columns.h"
#include "view/list_columns_win32.h"

namespace {

struct FlagBox {
    int id;
    bool ViewSettings::*flag;
};

constexpr FlagBox kBoxes[] = {
    {IDC_SHOW_SIZE, &ViewSettings::showSize},
    {IDC_SHOW_LENGTH, &ViewSettings::showLength},
    {IDC_SHOW_PLAY_COUNT, &ViewSettings::showPlayCount},
    {IDC_SHOW_PLAY_LENGTH, &ViewSettings::showPlayLength},
    {IDC_SHOW_LAST_PLAYED, &ViewSettings::showLastPlayed},
    {IDC_SHOW_FIRST_PLAYED, &ViewSettings::showFirstPlayed},
    {IDC_SHOW_CREATED, &ViewSettings::showCreated},
    {IDC_SHOW_RATING, &ViewSettings::showRating},
};

// The view's fill timer: it rebuilds the list once the new columns stand.
constexpr UINT_PTR kViewFillTimer = 32;

// Every open dialog runs our procedure; quit closes them before the host can unload us.
std::vector<HWND> openDialogs;

INT_PTR onInitDialog(HWND dialog) {
    const ViewSettings& settings = pluginState().settings;
    for (const FlagBox& box : kBoxes) CheckDlgButton(dialog, box.id, settings.*box.flag ? BST_CHECKED : BST_UNCHECKED);
    return 0;
}

void onFlagClicked(HWND dialog, int id) {
    PluginState& state = pluginState();
    for (const FlagBox& box : kBoxes) {
        if (box.id != id) continue;
        state.settings.*box.flag = IsDlgButtonChecked(dialog, id) == BST_CHECKED;
        resetColumnWidths(state.settings, state.view.clientWidth);
    }
}

// OK and cancel alike: every click already took effect, there is nothing to undo.
void onClose(HWND dialog) {
    DestroyWindow(dialog);
    rebuildColumns();
    if (HWND view = shellState().viewWindow) SetTimer(view, kViewFillTimer, 1, nullptr);
}

INT_PTR onCommand(HWND dialog, int id) {
    if (id == IDOK || id == IDCANCEL) onClose(dialog);
    else if (id >= IDC_SHOW_SIZE && id <= IDC_SHOW_RATING) onFlagClicked(dialog, id);
    return 0;
}

INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) noexcept {
    switch (message) {
    case WM_INITDIALOG: onInitDialog(dialog); return 0;
    case WM_COMMAND: return onCommand(dialog, LOWORD(wParam));
    case WM_NCDESTROY:
        openDialogs.erase(std::remove(openDialogs.begin(), openDialogs.end(), dialog), openDialogs.end());
        return 0;
    }
    return 0;
}

}  // namespace

void openOptionsDialog(HWND owner) noexcept {
    try {
        openDialogs.reserve(openDialogs.size() + 1);
    } catch (...) {
        return;  // could not be closed at quit, so it is not opened
    }
    HWND dialog = CreateDialogParamW(moduleInstance(), MAKEINTRESOURCEW(IDD_OPTIONS), owner, optionsDialogProc, 0);
    if (!dialog) return;
    openDialogs.push_back(dialog);
    ShowWindow(dialog, SW_SHOW);
}

void closeOptionsDialogs() noexcept {
    // Destroying a dialog removes it from the list; work on a copy.
    const std::vector<HWND> open = std::move(openDialogs);
    openDialogs.clear();
    for (HWND dialog : open) DestroyWindow(dialog);
}
