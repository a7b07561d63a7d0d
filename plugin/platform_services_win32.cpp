#include "plugin/platform_services_win32.h"

#include <windows.h>

#include "persist/list_file_storage_win32.h"
#include "plugin/win32_handles.h"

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

bool readRecentFile(const char* path, std::size_t maxBytes, std::string& bytes) {
    if (!path) return false;
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > maxBytes)
        return false;
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!ReadFile(file.get(), bytes.data() + done, want, &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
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
