#pragma once
// The one word to the user about a list that could not be written: a message box, once per
// run of the player whatever fails how often, naming the file and the system's reason.
#include <windows.h>

#include <string_view>

// Says that `file` could not be written, for `error` (a system error code), unless this run
// has said so already. Runs on the player's thread; the box is owned by the player's window.
void noticeListNotWrittenOnce(std::wstring_view file, DWORD error) noexcept;

// Tests see the text instead of a box (null: the box). Answers the previous one.
using NoticePresenter = void (*)(const wchar_t* text, const wchar_t* caption);
NoticePresenter setNoticePresenter(NoticePresenter presenter) noexcept;
// Lets the next notice through again, as at a new run (for tests).
void resetNoticeForTests() noexcept;
