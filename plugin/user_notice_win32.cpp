#include "plugin/user_notice_win32.h"

#include <string>

#include "plugin/plugin_shell_win32.h"

namespace {

NoticePresenter presenter = nullptr;
bool told = false;

std::wstring reasonOf(DWORD error) {
    if (error == ERROR_TIMEOUT) return L"The folder did not answer in time.";
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = length && text ? std::wstring(text, length) : L"Error " + std::to_wstring(error) + L".";
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ')) reason.pop_back();
    return reason;
}

void present(const std::wstring& text) {
    if (presenter) {
        presenter(text.c_str(), L"Ranqo");
        return;
    }
    MessageBoxW(hostMainWindow(), text.c_str(), L"Ranqo", MB_OK | MB_ICONWARNING);
}

UINT_PTR pendingTimer = 0;
std::wstring pendingFile;

void CALLBACK showPendingNotice(HWND, UINT, UINT_PTR, DWORD) noexcept {
    // Killed first: the box's own message loop would run this timer again.
    cancelPendingNotice();
    if (told) return;
    told = true;
    try {
        present(L"Ranqo could not load its list of songs from\n\n" + pendingFile +
                L"\n\nThere is not enough memory in the player for a list of its size. The list is left as it "
                L"is, and the plays of this session will not be added to it. Restarting the player may "
                L"give it the room it needs.");
    } catch (...) {
    }
}

}  // namespace

void noticeListNotWrittenOnce(std::wstring_view file, DWORD error) noexcept {
    if (told) return;
    told = true;
    try {
        present(L"Ranqo could not save its list of songs to\n\n" + std::wstring(file) + L"\n\n" + reasonOf(error) +
                L"\n\nThe plays of this session could not be kept.");
    } catch (...) {
    }
}

void noticeListNotTakenSoon(std::wstring_view file) noexcept {
    if (told || pendingTimer) return;
    try {
        pendingFile.assign(file);
    } catch (...) {
        return;
    }
    pendingTimer = SetTimer(nullptr, 0, 1, showPendingNotice);
}

void cancelPendingNotice() noexcept {
    if (pendingTimer) KillTimer(nullptr, pendingTimer);
    pendingTimer = 0;
}

NoticePresenter setNoticePresenter(NoticePresenter next) noexcept {
    const NoticePresenter previous = presenter;
    presenter = next;
    return previous;
}

void resetNoticeForTests() noexcept { told = false; }
