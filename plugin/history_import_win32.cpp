#include "plugin/history_import_win32.h"

#include <utility>

HistoryImport::HistoryImport(Database& source, RecentTablePaths tablePaths) noexcept
    : database(source), paths(std::move(tablePaths)) {
    // Every member the thread reads is set before it exists.
    thread.reset(CreateThread(nullptr, 0, threadMain, this, 0, nullptr));
    if (!thread) run();
}

DWORD WINAPI HistoryImport::threadMain(void* self) noexcept {
    static_cast<HistoryImport*>(self)->run();
    return 0;
}

void HistoryImport::run() noexcept {
    try {
        importHistory(database, paths, table);
    } catch (...) {
        // Out of memory: no history at all, as when the table does not open.
        table.destroy();
    }
}

void HistoryImport::wait() noexcept {
    if (!thread) return;
    WaitForSingleObject(thread.get(), INFINITE);
    thread.reset();
}

HistoryTable HistoryImport::finish() noexcept {
    wait();
    return std::move(table);
}
