// The view's figures under Wine, whole: the real ml_ranqo.dll inside the reference host,
// shown on the (virtual) display, its view open on a generated library.
//   view_wine_bench [songs] [repetitions]
// Prints key=value lines, each a median in milliseconds over the repetitions:
//   rebuild_*      the search timer's rebuild (search text, filter, sort, row count, one
//                  invalidation, status line) and the list's repaint that follows it
//   floor_rebuild_* the core's filter and sort alone on the same store, in this process
//   rebuild_selected_* the same rebuild with half the rows (every other one, 25,000 of
//                  50,000) selected: the selection noted, and put back on its songs after;
//                  platform_read_selection is the list answering which 25,000 rows those are
//   redraw_rows    what asking the list to redraw every row by its range costs, against
//                  the one invalidation of the whole list a rebuild makes
//   platform_*     the list's own costs: a new row count, a repaint of the list, of one row
//   resort_*       a click on a column header (Title, Length): the rows sorted again by it,
//                  ascending and descending, with the selection kept, the arrow and the line
//   export_*       the export's snapshot (on the player's thread), then its encoding and
//                  crash-safe write (on its own thread), of every song, M3U8 and CSV
//   tick_climb     one playing second in which the current song overtakes its neighbour,
//                  with the repaint; tick_paused is a tick that credits nothing (its floor)
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/generated_list.h"
#include "bench/wine/bench_clock_win32.h"
#include "bench/wine/bench_folder_win32.h"
#include "host/reference_host_win32.h"
#include "persist/file_io_win32.h"
#include "persist/list_file.h"
#include "persist/list_file_storage_win32.h"
#include "res/resource.h"
#include "tests/win32/import_patch_win32.h"
#include "view/export_text.h"
#include "view/view_model.h"
#include "win32/platform_services_win32.h"

namespace {

double milliseconds() { return 1000.0 * seconds(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The plug-in's one-second tick, found by the period it is armed with.
using SetTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);
SetTimerFunction realSetTimer = nullptr;
TIMERPROC tickProc = nullptr;
UINT_PTR tickId = 0;

UINT_PTR WINAPI noteSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    const UINT_PTR answer = realSetTimer(window, id, elapse, proc);
    if (!window && elapse == 1000) {
        tickProc = proc;
        tickId = answer;
    }
    return answer;
}

int rowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

}  // namespace

int main(int argc, char** argv) {
    const int songs = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 15;
    BenchFolder folder;
    if (!makeBenchFolder(L"ranqo-view-bench-", songs, folder)) return 2;

    ReferenceHost host;
    HostOptions options;
    options.pluginDirectory = folder.plugins;
    options.dataDirectory = folder.data;
    options.show = true;
    if (!host.create(options)) return 3;
    HMODULE module = LoadLibraryW(folder.plugin.c_str());  // the host's load finds this one
    realSetTimer = reinterpret_cast<SetTimerFunction>(patchImport(module, "user32.dll", "SetTimer", reinterpret_cast<void*>(&noteSetTimer)));
    if (!realSetTimer || host.loadPlugins() != 1 || !tickProc) return 4;
    // The bench runs the tick itself, only when it measures one.
    KillTimer(nullptr, tickId);

    const HostTreeItem* item = host.findTreeItem("Ranqo");
    if (!item) return 5;
    host.selectTreeItem(item->id);
    HWND view = host.currentView();
    if (!view) return 6;
    HWND list = GetDlgItem(view, IDC_LIST);
    HWND search = GetDlgItem(view, IDC_SEARCH);
    ReferenceHost::pumpUntil([&] { return rowCount(list) == songs; }, 10000);
    ReferenceHost::pump(200);

    // The rebuild as the search timer runs it, then the repaint the user waits for.
    // Typing alternates between the whole list and a search, so every rebuild hands the list
    // a new row count, as typing does.
    const wchar_t* const twoTokens = L"\"song title\" 12";
    std::vector<double> all, two, paints;
    int shownTwo = 0;
    auto rebuild = [&](const wchar_t* text, std::vector<double>& times) {
        SetWindowTextW(search, text);  // arms the settle timer, which the call below stops
        const double t0 = milliseconds();
        SendMessageW(view, WM_TIMER, 500, 0);
        const double t1 = milliseconds();
        UpdateWindow(list);
        times.push_back(t1 - t0);
        paints.push_back(milliseconds() - t1);
    };
    for (int i = 0; i < repetitions; ++i) {
        rebuild(twoTokens, two);
        shownTwo = rowCount(list);
        rebuild(L"", all);
    }
    const double rebuildAll = median(all), rebuildTwo = median(two);

    // The same with every other row selected (set up untimed, with the list not redrawing:
    // Wine's list walks all its selection ranges for every row it selects). Each search
    // rebuild keeps the selected songs it still shows; back to the whole list, the rest are
    // selected again for the next round.
    std::vector<double> selectedTwo, selectedAll, readSelection;
    int keptSelected = 0;
    const int selectedRounds = std::max(1, repetitions / 3);
    for (int i = 0; i < selectedRounds; ++i) {
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        LVITEMW on{};
        on.stateMask = LVIS_SELECTED;
        on.state = LVIS_SELECTED;
        for (int row = 0; row < songs; row += 2) SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&on));
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        UpdateWindow(list);
        const double r0 = milliseconds();
        for (int row = -1; (row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, row, LVNI_SELECTED))) >= 0;) {
        }
        readSelection.push_back(milliseconds() - r0);
        rebuild(twoTokens, selectedTwo);
        keptSelected = static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
        rebuild(L"", selectedAll);
    }
    LVITEMW off{};
    off.stateMask = LVIS_SELECTED;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&off));
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);

    // Header clicks as the list reports them: ascending, descending, then back to the
    // ranking (not timed), for Title (column 0) and Length (column 2 with the default columns).
    auto headerClick = [&](int column) {
        NMLISTVIEW click{};
        click.hdr.hwndFrom = list;
        click.hdr.idFrom = IDC_LIST;
        click.hdr.code = LVN_COLUMNCLICK;
        click.iItem = -1;
        click.iSubItem = column;
        const double a = milliseconds();
        SendMessageW(view, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&click));
        return milliseconds() - a;
    };
    std::vector<double> resortTitle, resortLength;
    for (int i = 0; i < repetitions; ++i) {
        for (int column : {0, 2}) {
            std::vector<double>& times = column == 0 ? resortTitle : resortLength;
            times.push_back(headerClick(column));
            times.push_back(headerClick(column));
            headerClick(column);
            UpdateWindow(list);
        }
    }

    // The core alone on a store of the same shape, in this process.
    PluginState core;
    fillGeneratedSongs(core, songs);
    auto floor = [&](std::u16string_view text) {
        std::vector<double> times;
        for (int i = 0; i < repetitions; ++i) {
            const double t0 = milliseconds();
            rebuildRows(core, text);
            times.push_back(milliseconds() - t0);
        }
        return median(times);
    };
    const double floorAll = floor(u"");
    const double floorTwo = floor(u"\"song title\" 12");

    // The export of every song: what the player's thread pays, then the worker's part.
    rebuildRows(core, u"");
    std::vector<double> snapshots, m3u8Writes, csvWrites;
    for (int i = 0; i < std::min(repetitions, 5); ++i) {
        const double a = milliseconds();
        const ExportSnapshot snapshot(*core.view.viewList);
        const double b = milliseconds();
        for (ExportFormat format : {ExportFormat::M3u8, ExportFormat::Csv}) {
            const double c = milliseconds();
            FileReplacer replacer;
            const std::u16string target = reinterpret_cast<const char16_t*>((folder.data + L"\\export.out").c_str());
            if (!replacer.replaceFile(target, exportText(format, snapshot))) return 7;
            (format == ExportFormat::Csv ? csvWrites : m3u8Writes).push_back(milliseconds() - c);
        }
        snapshots.push_back(b - a);
    }
    DeleteFileW((folder.data + L"\\export.out").c_str());

    auto timeIt = [&](auto&& f) {
        std::vector<double> times;
        for (int i = 0; i < repetitions; ++i) {
            const double a = milliseconds();
            f();
            times.push_back(milliseconds() - a);
        }
        return median(times);
    };
    // What the platform's list costs by itself, for the figures above to be read against.
    const double setItemCount = timeIt([&] {
        SendMessageW(list, LVM_SETITEMCOUNT, songs - 1, 0);
        SendMessageW(list, LVM_SETITEMCOUNT, songs, 0);
    }) / 2;
    const double repaintList = timeIt([&] {
        InvalidateRect(list, nullptr, TRUE);
        UpdateWindow(list);
    });
    RECT oneRow{};
    ListView_GetItemRect(list, 3, &oneRow, LVIR_BOUNDS);
    const double repaintRow = timeIt([&] {
        InvalidateRect(list, &oneRow, TRUE);
        UpdateWindow(list);
    });
    UpdateWindow(list);
    double t0 = milliseconds();
    SendMessageW(list, LVM_REDRAWITEMS, 0, songs - 1);
    UpdateWindow(list);
    const double redrawRows = milliseconds() - t0;

    // A song from the middle starts playing; each tick it catches up with the one above.
    const std::string middle = std::to_string(songs / 2);
    const std::wstring path = L"D:\\Music\\Some Artist\\Some Album (2004)\\" + std::wstring(middle.begin(), middle.end()) +
                              L" - A song title of usual length.mp3";
    SendMessageW(host.mainWindow(), 0x400, reinterpret_cast<WPARAM>(path.c_str()), 13003);
    ReferenceHost::pump(300);
    host.setPlaying(1);
    std::vector<double> climbs, climbPaints;
    for (int i = 0; i < repetitions; ++i) {
        t0 = milliseconds();
        tickProc(nullptr, WM_TIMER, tickId, GetTickCount());
        const double t1 = milliseconds();
        UpdateWindow(list);
        climbs.push_back(t1 - t0);
        climbPaints.push_back(milliseconds() - t1);
    }
    host.setPlaying(3);
    std::vector<double> paused;
    for (int i = 0; i < repetitions; ++i) {
        t0 = milliseconds();
        tickProc(nullptr, WM_TIMER, tickId, GetTickCount());
        UpdateWindow(list);
        paused.push_back(milliseconds() - t0);
    }
    // Where the playing song stands now: it climbed one row per tick.
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    const std::wstring title = L"Artist " + std::wstring(middle.begin(), middle.end()) + L" - A song title of usual length";
    find.psz = title.c_str();
    const int finalRow = static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));

    std::printf("songs=%d\nrepetitions=%d\n", songs, repetitions);
    std::printf("rebuild_all_ms=%.2f\nfloor_rebuild_all_ms=%.2f\n", rebuildAll, floorAll);
    std::printf("rebuild_two_tokens_ms=%.2f\nfloor_rebuild_two_tokens_ms=%.2f\nshown_two_tokens=%d\n", rebuildTwo, floorTwo, shownTwo);
    std::printf("rebuild_selected_two_tokens_ms=%.2f\nkept_selected_two_tokens=%d\nrebuild_selected_back_to_all_ms=%.2f\n",
                median(selectedTwo), keptSelected, median(selectedAll));
    std::printf("platform_read_selection_ms=%.2f\n", median(readSelection));
    std::printf("repaint_after_rebuild_ms=%.2f\n", median(paints));
    std::printf("resort_title_ms=%.2f\nresort_length_ms=%.2f\n", median(resortTitle), median(resortLength));
    std::printf("export_snapshot_ms=%.1f\nexport_m3u8_write_ms=%.1f\nexport_csv_write_ms=%.1f\n", median(snapshots),
                median(m3u8Writes), median(csvWrites));
    std::printf("platform_setitemcount_ms=%.2f\nplatform_repaint_list_ms=%.2f\nplatform_repaint_row_ms=%.2f\n", setItemCount,
                repaintList, repaintRow);
    std::printf("redraw_rows_ms=%.1f\n", redrawRows);
    std::printf("tick_climb_ms=%.2f\ntick_climb_repaint_ms=%.2f\ntick_paused_ms=%.3f\nclimbed_rows=%d\n", median(climbs),
                median(climbPaints), median(paused),
                songs - 1 - (songs / 2) - finalRow);

    host.destroy();
    DeleteFileW(folder.plugin.c_str());
    DeleteFileW((folder.plugins + L"\\ml_ranqo_list.ini").c_str());
    DeleteFileW((folder.plugins + L"\\ml_ranqo_list.ini.bak").c_str());
    return 0;
}
