#include "win32/system_look_win32.h"

bool highContrastOn() noexcept {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) && (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

UINT windowDpi(HWND window) noexcept {
    using DpiForWindow = UINT(WINAPI*)(HWND);
    // Windows 7 and 8 have no such export: the DLL must load there, so it is looked up.
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
        const auto forWindow = reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
        if (forWindow && window) {
            if (const UINT dpi = forWindow(window)) return dpi;
        }
    }
    HDC dc = GetDC(window);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (dc) ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}
