/*
 * Turns mouse and keyboard actions into SendInput calls. Only typing pumps messages here, so after
 * mouse events a caller that owns the target windows must pump.
 */
#include "host/synthetic_input_win32.h"

#include <algorithm>

#include "host/reference_host_win32.h"

void sendMouseAt(DWORD flags, POINT at) {
    // At least 1, since both are divisors below; at a width of 1920, x 1919 maps to 65535.
    const int w = std::max(GetSystemMetrics(SM_CXSCREEN) - 1, 1), h = std::max(GetSystemMetrics(SM_CYSCREEN) - 1, 1);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>(at.x * 65535 / w);
    in.mi.dy = static_cast<LONG>(at.y * 65535 / h);
    in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
}

void sendMouseButton(DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof in);
}

void typeText(const std::wstring& text) {
    for (wchar_t ch : text) {
        INPUT keys[2] = {};
        for (INPUT& key : keys) {
            key.type = INPUT_KEYBOARD;
            key.ki.wScan = ch;
            key.ki.dwFlags = KEYEVENTF_UNICODE;
        }
        // Both events carry the same UTF-16 unit; this flag alone makes the second a release.
        keys[1].ki.dwFlags |= KEYEVENTF_KEYUP;
        SendInput(2, keys, sizeof(INPUT));
        ReferenceHost::pump(80);
    }
}
