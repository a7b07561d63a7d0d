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

}  // namespace

void noticeListNotWrittenOnce(std::wstring_view file, DWORD error) noexcept {
    if (told) return;
    told = true;
    try {
        const std::wstring text = L"Ranqo could not save its list of songs to\n\n" + std::wstring(file) + L"\n\n" +
                                  reasonOf(error) + L"\n\nThe plays of this session could not be kept.";
        if (presenter) {
            presenter(text.c_str(), L"Ranqo");
            return;
        }
        MessageBoxW(hostMainWindow(), text.c_str(), L"Ranqo", MB_OK | MB_ICONWARNING);
    } catch (...) {
    }
}

NoticePresenter setNoticePresenter(NoticePresenter next) noexcept {
    const NoticePresenter previous = presenter;
    presenter = next;
    return previous;
}

void resetNoticeForTests() noexcept { told = false; }
