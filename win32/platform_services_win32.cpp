#include "win32/platform_services_win32.h"

#include <windows.h>

#include <optional>

#include "win32/file_path_win32.h"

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

std::string utf16ToAnsi(std::u16string_view text) {
    if (text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

bool pathExists(const std::u16string& path) {
    return GetFileAttributesW(win32FilePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The one entry of `folder` whose name the ANSI code page turns into the same bytes as
// `name`, or nothing when none or several do.
std::optional<std::u16string> entryWithAnsiName(const std::u16string& folder, std::u16string_view name) {
    const std::string wanted = utf16ToAnsi(name);
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileExW(win32FilePath(folder + u"\\*").c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::u16string> found;
    bool several = false;
    do {
        const std::u16string entry(reinterpret_cast<const char16_t*>(data.cFileName));
        if (entry == u"." || entry == u".." || utf16ToAnsi(entry) != wanted) continue;
        several = found.has_value();
        found = entry;
    } while (!several && FindNextFileW(search, &data));
    FindClose(search);
    if (several) return std::nullopt;
    return found;
}

}  // namespace

// A path the host hands over in the ANSI code page, as UTF-16. A folder or file whose name
// lies outside the code page comes back with '?' or a look-alike letter in it and names
// nothing (a user name in another script puts the player's data folder there): each such
// part is looked up in its folder by what the code page makes of its name, as the host made
// it. When that finds no single entry, the path is answered as converted.
std::u16string unicodePathFromAnsi(const char* path) {
    const std::u16string converted = ansiToUtf16(path);
    if (converted.empty() || pathExists(converted)) return converted;
    // The root stays: a drive ("C:") or a share ("\\server\share").
    std::size_t rootEnd = std::u16string::npos;
    if (converted.size() >= 3 && converted[1] == u':' && converted[2] == u'\\') {
        rootEnd = 2;
    } else if (converted.rfind(u"\\\\", 0) == 0) {
        const std::size_t server = converted.find(u'\\', 2);
        rootEnd = server == std::u16string::npos ? server : converted.find(u'\\', server + 1);
    }
    if (rootEnd == std::u16string::npos || rootEnd >= converted.size()) return converted;
    std::u16string resolved = converted.substr(0, rootEnd);
    for (std::size_t from = rootEnd + 1; from <= converted.size();) {
        std::size_t to = converted.find(u'\\', from);
        if (to == std::u16string::npos) to = converted.size();
        const std::u16string_view part = std::u16string_view(converted).substr(from, to - from);
        from = to + 1;
        if (part.empty()) continue;
        std::u16string next = resolved + u'\\';
        next += part;
        if (!pathExists(next)) {
            const std::optional<std::u16string> entry = entryWithAnsiName(resolved, part);
            if (!entry) return converted;
            next = resolved + u'\\' + *entry;
        }
        resolved = std::move(next);
    }
    return resolved;
}

const Services& platformServices() {
    static const Services services{localNow, lookupFile, ansiToUtf16};
    return services;
}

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
