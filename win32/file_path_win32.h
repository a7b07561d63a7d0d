#pragma once
// Paths as the file functions take them.
#include <windows.h>

#include <string>

// A path the file functions accept beyond MAX_PATH: a drive or UNC path of that length gets
// the "\\?\" prefix; anything else is handed on as it is.
inline std::wstring win32FilePath(const std::u16string& path) {
    std::wstring p(path.begin(), path.end());
    if (p.size() < MAX_PATH || p.rfind(L"\\\\?\\", 0) == 0) return p;
    if (p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
        p[1] == L':' && p[2] == L'\\')
        return L"\\\\?\\" + p;
    if (p.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + p.substr(2);
    return p;
}
