#pragma once
// The plug-ins folder of a view benchmark: a data folder beside it, a copy of the DLL built
// next to the benchmark, and a generated list saved an hour from now, so that the load ages
// nothing and the ratings keep their steps of one (the playing song then overtakes a
// neighbour at every tick).
#include <windows.h>

#include <string>

#include "bench/generated_list.h"
#include "persist/list_file.h"
#include "persist/list_file_storage_win32.h"
#include "win32/platform_services_win32.h"

struct BenchFolder {
    std::wstring plugins;  // holds ml_ranqo.dll and its list
    std::wstring data;
    std::wstring plugin;   // the DLL's copy
};

inline bool writeGeneratedList(const std::wstring& plugins, int songs) {
    PluginState state;
    fillGeneratedSongs(state, songs);
    const std::wstring file = plugins + L"\\ml_ranqo_list.ini";
    state.listFilePath = std::u16string(file.begin(), file.end());
    Services services = platformServices();
    const FileTime now = services.localNow();
    services.localNow = [now] { return FileTime::from(now.value() + 60 * kFileTimeUnitsPerMinute); };
    Win32ListFileStorage storage;
    return saveListFile(state, services, storage);
}

// Makes %TEMP%\<prefix><pid>\{Plugins,Data}; false when the DLL or the list cannot be put there.
inline bool makeBenchFolder(const std::wstring& prefix, int songs, BenchFolder& folder) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + prefix + std::to_wstring(GetCurrentProcessId());
    folder.plugins = root + L"\\Plugins";
    folder.data = root + L"\\Data";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(folder.plugins.c_str(), nullptr);
    CreateDirectoryW(folder.data.c_str(), nullptr);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dll = self;
    dll = dll.substr(0, dll.find_last_of(L"\\/")) + L"\\ml_ranqo.dll";
    folder.plugin = folder.plugins + L"\\ml_ranqo.dll";
    // A folder left by an earlier run under the same process id: its list would be merged.
    for (const wchar_t* name : {L"\\ml_ranqo_list.ini", L"\\ml_ranqo_list.ini.bak"})
        DeleteFileW((folder.plugins + name).c_str());
    return CopyFileW(dll.c_str(), folder.plugin.c_str(), FALSE) && writeGeneratedList(folder.plugins, songs);
}
