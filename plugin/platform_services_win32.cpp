#include "plugin/platform_services_win32.h"

#include <windows.h>

#include "persist/file_io_win32.h"

namespace {

FileTime localNow() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    FILETIME ft{};
    SystemTimeToFileTime(&local, &ft);
    return FileTime{ft.dwLowDateTime, ft.dwHighDateTime};
}

std::optional<FileFacts> lookupFile(std::u16string_view path) {
    if (path.empty()) return std::nullopt;
    const std::wstring wide = win32FilePath(std::u16string(path));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    FileFacts facts;
    facts.sizeBytes = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    facts.created = FileTime{data.ftCreationTime.dwLowDateTime, data.ftCreationTime.dwHighDateTime};
    return facts;
}

std::u16string ansiToUtf16(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(size > 0 ? size : 0), u'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(out.data()), size);
    return out;
}

// The table's 8-bit paths are in the ANSI code page, as the 8-bit file functions take them.
bool readRecentFile(const char* path, std::size_t maxBytes, std::string& bytes) {
    if (!path || !*path) return false;
    return readWholeFile(ansiToUtf16(path), maxBytes, bytes) == ReadStatus::Ok;
}

}  // namespace

const Services& platformServices() {
    static const Services services{localNow, lookupFile, ansiToUtf16};
    return services;
}

TableByteSource recentTableByteSource() { return readRecentFile; }

bool folderExists(std::u16string_view path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(win32FilePath(std::u16string(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string ownModuleFolder() {
    // Found from an address inside the DLL, not from the descriptor: the host may not have
    // filled in its module field yet.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownModuleFolder), &self))
        return {};
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        if (name.size() >= 32768) return {};
        name.resize(name.size() * 2);
    }
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    return std::u16string(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(slash));
}
