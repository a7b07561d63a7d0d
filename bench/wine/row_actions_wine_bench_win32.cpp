// The row actions under Wine, whole: the real ml_ranqo.dll inside the reference host, its
// view open on a generated library with every other row selected.
//   row_actions_wine_bench [songs]
// Prints key=value lines in milliseconds:
//   enqueue        Enqueue from the context menu: the selection read from the list control,
//                  its paths collected and one send-to-player request per song (the library
//                  answers each at once here, so the host's own playlist work is left out)
//   clear          Clear from list from the context menu: the selection read, the songs
//                  removed and destroyed, the view rebuilt with its new row count
//   collect        collectSelection alone on a store of the same shape, its selection read from
//                  the real list control as the view reads it (no requests sent)
//   floor_selection the list control's answers alone: the selected state of every row
//   floor_core_clear removeSelected alone on a store of the same shape, in this process
// One clear per process (it changes the list): the script runs the program several times.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/generated_list.h"
#include "bench/wine/bench_clock_win32.h"
#include "bench/wine/bench_folder_win32.h"
#include "host/reference_host_win32.h"
#include "persist/list_file.h"
#include "persist/list_file_storage_win32.h"
#include "res/resource.h"
#include "tests/win32/import_patch_win32.h"
#include "view/row_actions.h"
#include "win32/platform_services_win32.h"

namespace {

double milliseconds() { return 1000.0 * seconds(); }

UINT menuAnswer = 0;
BOOL WINAPI chooseFromMenu(HMENU, UINT, int, int, int, HWND, const RECT*) { return static_cast<BOOL>(menuAnswer); }

int sent = 0;
LRESULT CALLBACK answerSendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == 0x1400 && lParam == 0x302) {
        ++sent;
        return 0;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

int rowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

void rightClick(HWND view, HWND list, UINT command) {
    menuAnswer = command;
    NMITEMACTIVATE n{};
    n.hdr.hwndFrom = list;
    n.hdr.idFrom = IDC_LIST;
    n.hdr.code = NM_RCLICK;
    n.iItem = -1;
    SendMessageW(view, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&n));
}

}  // namespace

int main(int argc, char** argv) {
    const int songs = argc > 1 ? std::atoi(argv[1]) : 50000;
    BenchFolder folder;
    if (!makeBenchFolder(L"ranqo-actions-bench-", songs, folder)) return 2;

    ReferenceHost host;
    HostOptions options;
    options.pluginDirectory = folder.plugins;
    options.dataDirectory = folder.data;
    options.show = true;
    if (!host.create(options)) return 3;
    HMODULE module = LoadLibraryW(folder.plugin.c_str());  // the host's load finds this one
    if (!patchImport(module, "user32.dll", "TrackPopupMenu", reinterpret_cast<void*>(&chooseFromMenu)) ||
        host.loadPlugins() != 1)
        return 4;
    const HostTreeItem* item = host.findTreeItem("Ranqo");
    if (!item) return 5;
    host.selectTreeItem(item->id);
    HWND view = host.currentView();
    if (!view) return 6;
    HWND list = GetDlgItem(view, IDC_LIST);
    ReferenceHost::pumpUntil([&] { return rowCount(list) == songs; }, 20000);
    SetWindowSubclass(host.libraryWindow(), answerSendTo, 9, 0);
    for (int row = 0; row < songs; row += 2) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }
    const int selected = static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));

    double t0 = milliseconds();
    int seen = 0;
    for (int row = 0; row < songs; ++row)
        seen += (SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
    const double floorSelection = milliseconds() - t0;

    PluginState core;
    fillGeneratedSongs(core, songs);
    core.view.viewList.emplace();
    for (int i = songs - 1; i >= 0; --i) core.view.viewList->append(core.songs.get(i));
    SelectionList collected;
    t0 = milliseconds();
    collectSelection(collected, core, true, false, [list](std::int32_t row) {
        return (SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
    });
    const double collect = milliseconds() - t0;

    t0 = milliseconds();
    rightClick(view, list, ID_ROW_ENQUEUE);
    const double enqueue = milliseconds() - t0;

    t0 = milliseconds();
    rightClick(view, list, ID_ROW_CLEAR);
    const double clear = milliseconds() - t0;
    const int left = rowCount(list);

    t0 = milliseconds();
    removeSelected(core, true, [](std::int32_t row) { return row % 2 == 0; }, FileTime{});
    const double floorCoreClear = milliseconds() - t0;

    std::printf("songs=%d\nselected=%d\nseen=%d\nsent=%d\nrows_after_clear=%d\ncollected=%d\n", songs, selected, seen, sent,
                left, collected.count());
    std::printf("collect=%.1f\n", collect);
    std::printf("enqueue=%.1f\nclear=%.1f\nfloor_selection=%.1f\nfloor_core_clear=%.1f\n", enqueue, clear, floorSelection,
                floorCoreClear);
    host.destroy();
    return 0;
}
