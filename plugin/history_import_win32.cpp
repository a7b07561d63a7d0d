#include "plugin/history_import_win32.h"

#include <utility>

HistoryImport::HistoryImport(Database& database, RecentTablePaths paths) noexcept {
    // False only without room for the worker's block: out of memory, no history, as when the
    // import itself runs out of it.
    worker.start(
        [&database, paths = std::move(paths)]() {
            HistoryTable table;
            importHistory(database, paths, table);
            return table;
        },
        NoThread::RunHere);
}

HistoryTable HistoryImport::finish() noexcept {
    // A job that threw (out of memory) leaves no table: no history at all, as when the table
    // does not open.
    return worker.take().value_or(HistoryTable());
}
