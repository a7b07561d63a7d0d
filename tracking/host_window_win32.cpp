#include "tracking/host_window_win32.h"

#include <commctrl.h>

#include "tracking/play_timers_win32.h"
#include "tracking/registration.h"
#include "view/view_shell_win32.h"
#include "win32/host_requests_win32.h"
#include "win32/peer_text_win32.h"

namespace {

constexpr UINT_PTR kHostSubclassId = 0x52414E51;  // "RANQ"

// The host reports each file it starts; registering it waits for a 1 ms timer so that the
// work runs outside the host's own handling of the notification. A path that does not end
// within the bound, or runs into memory we cannot read, registers nothing.
void onFileStartedPlaying(PluginState& state, const wchar_t* path) {
    const std::optional<std::size_t> length = boundedTextLength(path, kMaxPeerPathUnits);
    if (!length) return;
    try {
        const std::u16string_view text(reinterpret_cast<const char16_t*>(path), *length);
        if (setCurrentPath(state, text)) armRegistration();
    } catch (...) {
        // Out of memory copying the path: this play goes unregistered.
    }
}

LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR, DWORD_PTR refData) noexcept {
    const auto& hook = *reinterpret_cast<const HostWindowHook*>(refData);
    if (message == kHostMessage && lParam == kHostFileStartedPlaying)
        onFileStartedPlaying(*hook.state, reinterpret_cast<const wchar_t*>(wParam));
    // The system tells only top-level windows of a new colour scheme or high contrast; the
    // view is a child in the library, so it hears of them here, after the host.
    if (message == WM_SYSCOLORCHANGE || message == WM_SETTINGCHANGE) {
        const LRESULT answer = DefSubclassProc(window, message, wParam, lParam);
        if (HWND view = hook.view->viewWindow) SendMessageW(view, message, wParam, lParam);
        return answer;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

void installHostWindowProc(HWND mainWindow, PluginState& state, const ViewShell& view, HostWindowHook& hook) noexcept {
    if (!mainWindow || hook.window) return;
    hook.state = &state;
    hook.view = &view;
    if (SetWindowSubclass(mainWindow, hostWindowProc, kHostSubclassId, reinterpret_cast<DWORD_PTR>(&hook)))
        hook.window = mainWindow;
}

void removeHostWindowProc(HostWindowHook& hook) noexcept {
    if (!hook.window) return;
    RemoveWindowSubclass(hook.window, hostWindowProc, kHostSubclassId);
    hook.window = nullptr;
}
