// ranqo_host.exe: the reference host as a program. A person uses its windows; scripts pass
//   --version N            host version to answer (decimal or 0x hex; default 0x5070)
//   --plugins DIR          folder of ml_*.dll plug-ins (default: Plugins beside the program)
//   --data DIR             data folder (default: the program's folder)
//   --play FILE            add a file to the playlist (repeatable, in order)
//   --playlist-folder DIR  add the folder's .wav and .mp3 files, by name
//   --autoplay             start playing the first file at once
//   --demo SECONDS         select the "Ranqo" tree item; with --autoplay, play the playlist to
//                          its end; then write --ready-file and quit SECONDS later
//   --ready-file PATH      written once the demo's window stands (for a screenshot)
//   --skin dark|light      the Media Library's skin (default dark)
//   --select TITLE         the tree item selected at the start (default "Ranqo")
//   --demo-search TEXT     after --ready-file, click into the view's search box and type TEXT
//                          with the keyboard, as a person would
//   --search-ready-file P  written once the typed search has settled (for a screenshot)
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <algorithm>
#include <string>
#include <vector>

#include "host/reference_host_win32.h"
#include "host/synthetic_input_win32.h"

namespace {

void touchFile(const std::wstring& path) {
    if (path.empty()) return;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
}

BOOL CALLBACK findEditBox(HWND window, LPARAM found) {
    wchar_t name[16] = {};
    if (GetClassNameW(window, name, 16) && _wcsicmp(name, L"Edit") == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// What a person does to search the view: a click into its search box, then the keys, at a
// typist's pace, all through the system's input queue.
bool typeIntoViewSearch(ReferenceHost& host, const std::wstring& text) {
    HWND view = host.currentView();
    HWND box = nullptr;
    if (view) EnumChildWindows(view, findEditBox, reinterpret_cast<LPARAM>(&box));
    if (!box) return false;
    SetForegroundWindow(host.mainWindow());
    ReferenceHost::pump(100);
    RECT r{};
    GetWindowRect(box, &r);
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    sendMouseAt(0, centre);
    sendMouseAt(MOUSEEVENTF_LEFTDOWN, centre);
    sendMouseAt(MOUSEEVENTF_LEFTUP, centre);
    ReferenceHost::pump(150);
    typeText(text);
    return true;
}

std::wstring programFolder() {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring p(path, n);
    const auto slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : p.substr(0, slash);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    HostOptions options;
    options.pluginDirectory = programFolder() + L"\\Plugins";
    options.dataDirectory = programFolder();
    double demoSeconds = -1;
    std::wstring readyFile;
    std::wstring demoSearch;
    std::wstring searchReadyFile;
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    bool autoplay = false;
    std::wstring selectTitle = L"Ranqo";
    for (int i = 1; i < argc; ++i) {
        const std::wstring flag = argv[i];
        if (flag == L"--autoplay") {
            autoplay = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const wchar_t* value = argv[++i];
        if (flag == L"--version") options.version = static_cast<std::int32_t>(std::wcstol(value, nullptr, 0));
        else if (flag == L"--plugins") options.pluginDirectory = value;
        else if (flag == L"--data") options.dataDirectory = value;
        else if (flag == L"--demo") demoSeconds = std::wcstod(value, nullptr);
        else if (flag == L"--ready-file") readyFile = value;
        else if (flag == L"--play") files.emplace_back(value);
        else if (flag == L"--playlist-folder") folders.emplace_back(value);
        else if (flag == L"--skin") parseSkinName(value, options.skin);
        else if (flag == L"--select") selectTitle = value;
        else if (flag == L"--demo-search") demoSearch = value;
        else if (flag == L"--search-ready-file") searchReadyFile = value;
    }
    LocalFree(argv);

    ReferenceHost host;
    if (!host.create(options)) return 1;
    for (const std::wstring& file : files) host.addToPlaylist(file);
    for (const std::wstring& folder : folders) host.addFolderToPlaylist(folder);
    host.loadPlugins();

    if (demoSeconds >= 0) {
        if (const HostTreeItem* item = host.findTreeItem(toAnsi(selectTitle))) {
            host.selectTreeItem(item->id);
            SetFocus(host.treeWindow());  // the selection shows in the screenshot
        }
        ReferenceHost::pump(500);
        if (autoplay && host.play(0)) {
            // Bounded by the playlist's own length, with room for a slow machine.
            ULONGLONG bound = 60000;
            for (const PlaylistEntry& e : host.playlist())
                bound += e.lengthMilliseconds ? e.lengthMilliseconds : kUnknownLengthMilliseconds;
            ReferenceHost::pumpUntil([&] { return host.playState() == kStopped || !IsWindow(host.mainWindow()); },
                                     static_cast<DWORD>(std::min<ULONGLONG>(bound, 0x7FFFFFFF)));
            ReferenceHost::pump(300);  // the view's last refresh
        }
        touchFile(readyFile);
        if (!demoSearch.empty()) {
            ReferenceHost::pump(1500);  // the first picture is taken meanwhile
            // The view filters 150 ms after the last key; the pause leaves it time to draw.
            if (typeIntoViewSearch(host, demoSearch)) ReferenceHost::pump(900);
            touchFile(searchReadyFile);
        }
        ReferenceHost::pump(static_cast<DWORD>(demoSeconds * 1000));
        if (IsWindow(host.mainWindow())) DestroyWindow(host.mainWindow());
        ReferenceHost::pump(100);
    } else {
        // A person starts where the plug-in's view is.
        if (const HostTreeItem* item = host.findTreeItem(toAnsi(selectTitle))) host.selectTreeItem(item->id);
        if (autoplay) host.play(0);
        bool quit = false;
        while (!quit) {
            ReferenceHost::pumpUntil([&] { return !IsWindow(host.mainWindow()); }, 1000);
            quit = !IsWindow(host.mainWindow());
        }
    }
    host.destroy();
    return 0;
}
