#include "view/export_win32.h"

#include <commdlg.h>

#include <memory>
#include <string>
#include <vector>

#include "persist/file_io_win32.h"
#include "view/column_sort.h"
#include "view/column_table.h"
#include "view/export_text.h"
#include "view/view_shell_win32.h"
#include "win32/worker_thread_win32.h"

namespace {

// The file names the save dialog may give back: long paths included.
constexpr DWORD kPathRoom = 32768;
constexpr wchar_t kFilter[] = L"M3U8 playlist (*.m3u8)\0*.m3u8\0CSV table, UTF-8 (*.csv)\0*.csv\0";
constexpr DWORD kCsvFilter = 2;  // 1-based, as the dialog counts its filters

struct ExportJob {
    std::u16string path;
    ExportFormat format = ExportFormat::M3u8;
    ExportSnapshot songs;
    ExportJob(std::u16string path, ExportFormat format, const SongList& rows)
        : path(std::move(path)), format(format), songs(rows) {}
};

bool endsWithIgnoringCase(const std::wstring& text, const wchar_t* suffix) {
    const std::size_t n = wcslen(suffix);
    return text.size() >= n && CompareStringOrdinal(text.c_str() + text.size() - n, static_cast<int>(n), suffix,
                                                    static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

// The box is the worker's: the player's thread has long gone on. No owner, so that it neither
// waits for nor blocks a window of another thread.
void tellExportFailed(const std::u16string& path, DWORD error) {
    std::wstring text = L"The ranking could not be exported to\n";
    text += reinterpret_cast<const wchar_t*>(path.c_str());
    wchar_t* reason = nullptr;
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&reason), 0, nullptr) && reason) {
        text += L"\n\n";
        text += reason;
    }
    if (reason) LocalFree(reason);
    MessageBoxW(nullptr, text.c_str(), L"Ranqo", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

void runExport(const ExportJob& job) noexcept {
    bool written = false;
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    try {
        const std::string bytes = exportText(job.format, job.songs);
        // Never half a file under the chosen name: a temporary file beside it, flushed, then
        // renamed over it. No backup: the user chose to replace what was there.
        FileReplacer replacer;
        written = replacer.replaceFile(job.path, bytes);
        if (!written) error = GetLastError();
    } catch (...) {
    }
    try {
        if (!written) tellExportFailed(job.path, error);
    } catch (...) {
    }
}

// What the view would show: its rows while it is open (the search in force, in its order),
// else every song in the order the settings name.
SongList rowsToExport(PluginState& state, const ViewShell& shell) {
    SongList rows;
    if (shell.viewWindow && state.view.viewList) {
        const SongList& shown = *state.view.viewList;
        rows.reserve(shown.count());
        for (std::int32_t i = 0; i < shown.count(); ++i) rows.append(shown.get(i));
        return rows;
    }
    const SongList& stored = state.songs.entries();
    rows.reserve(stored.count());
    for (std::int32_t i = 0; i < stored.count(); ++i) rows.append(stored.get(i));
    ColumnMap map{};
    mapColumns(state.settings, map);
    sortRows(rows, state.settings, map);
    return rows;
}

// The job goes on alone: nobody takes its result, and its thread frees it.
bool startExport(std::unique_ptr<ExportJob> job) {
    WorkerThread<bool> worker;
    return worker.start(
        [job = std::move(job)]() noexcept {
            runExport(*job);
            return true;
        },
        NoThread::Refuse);
}

}  // namespace

void exportRanking(HWND owner, PluginState& state, const ViewShell& shell) noexcept {
    try {
        std::vector<wchar_t> name(kPathRoom, L'\0');
        wcscpy_s(name.data(), name.size(), L"Ranqo ranking");
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = owner;
        dialog.lpstrFilter = kFilter;
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = name.data();
        dialog.nMaxFile = kPathRoom;
        dialog.lpstrTitle = L"Export ranking";
        // The extension follows the type chosen in the dialog.
        dialog.lpstrDefExt = L"m3u8";
        dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
                       OFN_ENABLESIZING | OFN_NOREADONLYRETURN | OFN_NOTESTFILECREATE;
        if (!GetSaveFileNameW(&dialog)) return;  // cancelled: nothing is written
        const std::wstring path(name.data());
        ExportFormat format = dialog.nFilterIndex == kCsvFilter ? ExportFormat::Csv : ExportFormat::M3u8;
        if (endsWithIgnoringCase(path, L".csv")) format = ExportFormat::Csv;
        if (endsWithIgnoringCase(path, L".m3u8") || endsWithIgnoringCase(path, L".m3u")) format = ExportFormat::M3u8;

        // The snapshot is all the player's thread pays: one block for the texts.
        const SongList rows = rowsToExport(state, shell);
        auto job = std::make_unique<ExportJob>(std::u16string(reinterpret_cast<const char16_t*>(path.c_str())), format, rows);
        if (!startExport(std::move(job))) tellExportFailed(std::u16string(reinterpret_cast<const char16_t*>(path.c_str())), GetLastError());
    } catch (...) {
    }
}
