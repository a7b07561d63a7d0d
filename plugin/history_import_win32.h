#pragma once
// The play-history import on a worker thread (win32/worker_thread_win32.h), so that start-up
// reads the host's recent-plays table and the list file at once. The thread asks nothing of
// the host and touches only the database it is given and a table of its own; whoever holds
// this object keeps everything else away from that database until finish(), and hands the
// state its history only then.
#include <windows.h>

#include "model/history_table.h"
#include "win32/worker_thread_win32.h"

class HistoryImport {
public:
    // Starts reading the pair at paths. Without a thread the import runs here, before the
    // constructor returns.
    HistoryImport(Database& database, RecentTablePaths paths) noexcept;
    HistoryImport(const HistoryImport&) = delete;
    HistoryImport& operator=(const HistoryImport&) = delete;
    // Waits for the thread: none outlives its start-up, after which the DLL may go.
    ~HistoryImport() { worker.take(); }

    // Waits for the import and answers its table: every row, or none when the import ran
    // out of memory (the table files' bytes are gone either way).
    HistoryTable finish() noexcept;

private:
    WorkerThread<HistoryTable> worker;
};
