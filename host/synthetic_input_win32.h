#pragma once
// Input as a person gives it, through the system's input queue: what the headless demo search
// and the scripted session send to the host's real windows.
#include <windows.h>

#include <string>

// One mouse event at a screen point (the point in absolute coordinates; flags add to the move).
void sendMouseAt(DWORD flags, POINT at);
// One mouse event with no position of its own (a button at wherever the cursor is).
void sendMouseButton(DWORD flags);
// Each character as a key press and release, at a typist's pace, pumping in between.
void typeText(const std::wstring& text);
