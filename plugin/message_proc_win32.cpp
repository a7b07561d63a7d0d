#include "plugin/plugin_shell_win32.h"

#include <string>

#include "res/resource.h"
#include "view/export_win32.h"
#include "view/options_dialog_win32.h"
#include "view/view_window_win32.h"
#include "win32/activation_context_win32.h"
#include "win32/library_requests_win32.h"

namespace {

INT_PTR showTreeItemMenu(PluginState& state, ShellState& shell, HWND owner) {
    HMENU menu = GetSubMenu(shell.contextMenu.get(), 0);
    if (!menu) return 1;
    POINT at{};
    GetCursorPos(&at);
    // The menu, the about box and the options dialog are made in our own context.
    const ActivationScope controls6;
    const UINT command = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr));
    switch (command) {
    case ID_TREE_ABOUT: {
        const std::wstring text = std::wstring(L"Ranqo \nMore information: ") + kMakerSite;
        MessageBoxW(owner, text.c_str(), L"About", MB_OK);
        break;
    }
    case ID_TREE_CONFIGURATION:
        openOptionsDialog(owner, state, shell);
        break;
    case ID_TREE_EXPORT:
        exportRanking(owner, state, shell);
        break;
    }
    return 1;
}

INT_PTR onTreeItem(PluginState& state, ShellState& shell, INT_PTR type, INT_PTR param2, INT_PTR param3) {
    switch (type) {
    case kTreeCreateView:
        return reinterpret_cast<INT_PTR>(createLibraryView(reinterpret_cast<HWND>(param2), state, shell));
    case kTreeItemClicked:
        if (param2 == kClickRightButton) return showTreeItemMenu(state, shell, reinterpret_cast<HWND>(param3));
        return 1;
    case kTreeItemDragged:
        return -1;
    case kTreeItemDropped: {
        const auto* at = reinterpret_cast<const POINT*>(param2);
        if (!at) return 1;
        return isViewOrInside(shell.viewWindow, WindowFromPoint(*at)) ? -1 : 1;
    }
    }
    return 0;
}

INT_PTR onBuildSendToMenu(INT_PTR sourceType, INT_PTR context) {
    if (sourceType != 0) return 0;
    SendToEntry entry{"ItemCacheEx", context, messageProc};
    askLibrary(libraryParent(), &entry, kLibraryAddSendToEntry);
    return 0;
}

}  // namespace

INT_PTR __cdecl messageProc(INT_PTR type, INT_PTR param1, INT_PTR param2, INT_PTR param3) noexcept {
    try {
        PluginState& state = pluginState();
        ShellState& shell = shellState();
        if (type >= kTreeFirst && type <= kTreeLast) {
            if (param1 != state.host.treeItemId) return 0;
            return onTreeItem(state, shell, type, param2, param3);
        }
        switch (type) {
        case kBuildSendToMenu: return onBuildSendToMenu(param1, param2);
        case kConfigure: openOptionsDialog(reinterpret_cast<HWND>(param1), state, shell); return 1;
        }
    } catch (...) {
        // Nothing may unwind into the host.
    }
    return 0;
}
