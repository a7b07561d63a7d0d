#include "persist/list_home_win32.h"

#include <shlobj.h>

#include "persist/file_io_win32.h"
#include "win32/win32_handles.h"

namespace {

std::u16string shellFolder(int id) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path)) || !path[0]) return {};
    return std::u16string(path, path + wcslen(path));
}

bool exists(const std::u16string& path) {
    return GetFileAttributesW(win32FilePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::u16string folderOf(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace

bool folderWritable(std::u16string_view folder) {
    std::u16string base(folder);
    while (!base.empty() && (base.back() == u'\\' || base.back() == u'/')) base.pop_back();
    if (base.empty()) return false;
    const std::u16string stem = base + u"\\ranqo-probe-" + hexText(GetCurrentProcessId()) + u"-" + hexText(GetTickCount64()) + u"-";
    for (unsigned attempt = 0; attempt < 8; ++attempt) {
        const std::u16string name = stem + hexText(attempt) + u".tmp";
        // Deleted on close: the system removes it even when this process dies in between, and
        // the open itself needs the right to delete, which every save's rename needs too.
        FileHandle probe(CreateFileW(win32FilePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                     nullptr));
        if (!probe) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        // While the probe is open its virtualised copy, if any, exists under the same name.
        const std::u16string shadow = virtualStorePath(name, localAppDataFolder());
        const bool virtualised = !shadow.empty() && exists(shadow);
        probe.reset();
        return !virtualised;
    }
    return false;
}

bool makeFolder(std::u16string_view folder) {
    const std::wstring wide = win32FilePath(std::u16string(folder));
    CreateDirectoryW(wide.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string userAppDataFolder() { return shellFolder(CSIDL_APPDATA | CSIDL_FLAG_CREATE); }
std::u16string localAppDataFolder() { return shellFolder(CSIDL_LOCAL_APPDATA); }

std::u16string settleListHome(const std::u16string& pluginListPath, const std::u16string& dataFolder,
                              ListFileStorage& storage, const AnsiDecoder& ansi) {
    ListPlaces places;
    places.pluginFolder = folderOf(pluginListPath);
    if (places.pluginFolder.empty()) return pluginListPath;
    places.dataFolder = dataFolder;
    places.appDataFolder = userAppDataFolder();
    const ListHome home = chooseListHome(places, FolderAccess{folderWritable, makeFolder});
    return carryNewerListHome(home, storage, ansi);
}
