#pragma once
// The one word to the user about a list that could not be written or taken: a message box,
// once per run of the player whatever fails how often, naming the file and the reason.
#include <windows.h>

#include <string_view>

// Says that `file` could not be written, for `error` (a system error code), unless this run
// has said so already. Runs on the player's thread; the box is owned by the player's window.
void noticeListNotWrittenOnce(std::wstring_view file, DWORD error) noexcept;

// Says that the list at `file` could not be taken, for want of memory in the player, unless
// this run has said something already (the same once as above: a list not taken is never
// written either). Shown from a one-shot thread timer once the player's message loop runs,
// so that no box stands in the middle of the player's start-up; quit cancels it.
void noticeListNotTakenSoon(std::wstring_view file) noexcept;
void cancelPendingNotice() noexcept;

// Tests see the text instead of a box (null: the box). Answers the previous one.
using NoticePresenter = void (*)(const wchar_t* text, const wchar_t* caption);
NoticePresenter setNoticePresenter(NoticePresenter presenter) noexcept;
// Lets the next notice through again, as at a new run (for tests).
void resetNoticeForTests() noexcept;
