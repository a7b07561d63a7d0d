#pragma once
// The plug-in's one state object, alive from load to unload. Plain data only; the host's
// window and module handles live in the descriptor the host fills, which the shell reads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/cleared_songs.h"
#include "model/file_stamp.h"
#include "model/history_table.h"
#include "model/recent_table.h"
#include "model/song_store.h"
#include "model/view_settings.h"
#include "model/view_state.h"

// Owned by the list file's code; the state only keeps it (see ListFileSync::layout).
class ListLayout;

struct HostLinks {
    std::int32_t version = 0;
    std::intptr_t treeItemId = 0;
    // Set at the first step of pluginInit and never cleared: start-up runs once per load,
    // also when a host answer during start-up leads back into it.
    bool initialised = false;
    // What start-up has already read. A stats query may read both before the host's own
    // init, which then does not read them again.
    bool historyImported = false;
    bool listLoaded = false;
};

struct Totals {
    std::int32_t plays = 0;     // registered plays, persisted
    std::int32_t playTime = 0;  // seconds, persisted
};

// A song the user took out of the list ("Clear from list") that the file may still hold:
// another player on the same folder, which still knew it, may write it back. A merge drops
// it from what the file brings, unless the file shows it played after the clear.
struct ClearedSong {
    std::u16string path;
    FileTime at;               // local time of the clear
    std::uint64_t serial = 0;  // the record cleared: the same record back (an undo) voids this
    std::uint64_t order = 0;   // which clear: a save forgets the ones made before it started
};

// What this run knows of the list file on disk, so that a save never overwrites what someone
// else (another host on the same folder, a hand edit) wrote since this run last read or
// wrote it, and what a list that could not be read at start still holds.
struct ListFileSync {
    // The list's content is in the store: it was read at start (or found missing), or a
    // later save read it and merged this run into it. False after a start that could not
    // read it (a lock, an access error): every save reads it first.
    bool read = false;
    // The file as this run last read or wrote it; nothing when unknown.
    std::optional<FileStamp> stamp;
    // The totals as of that read or write: what this run added since is the difference.
    Totals base;
    // When this run aged the list it read: a file read again later is aged the same way.
    FileTime agedAt;
    // A digest of what this run last wrote (the save time aside): an autosave that would
    // write the same onto a file nobody touched since reads and writes nothing.
    std::optional<std::uint64_t> written;
    // The file read is not one this run may write over before a copy of it is kept aside
    // (see loadListFile); cleared once the copy is made.
    bool keepAside = false;
    // Cleared since a save last wrote the list without them; bounded by what the user cleared.
    std::vector<ClearedSong> cleared;
    std::uint64_t clears = 0;  // how many were ever recorded: the order of the next
    // Counts this run's reads and writes of the list; the records in the store at the last one
    // carry its number (SongRecord::syncedIn).
    std::uint64_t syncs = 0;
    // Records of earlier runs whose quit could not write the list, added to the store at
    // start: removed once a save has written the list with them, or a record of this run
    // (which holds them too) has replaced them.
    std::vector<std::u16string> mergedSessions;
    // The list could not be taken for want of memory or address space: the start went on
    // without it, and without its path, so that no save writes over it.
    bool noRoom = false;
    // What the file held besides our keys' values when this run last read or wrote it (see
    // persist/list_layout.h): a save onto the same file writes from it and the store.
    std::shared_ptr<const ListLayout> layout;
};

// Records a song the user cleared, for the merges until a save has written the list without it.
inline void rememberCleared(ListFileSync& sync, const SongRecord& record, FileTime at) {
    sync.cleared.push_back(ClearedSong{record.path, at, record.serial, ++sync.clears});
}

struct PluginState {
    HostLinks host;
    SongStore songs;
    ClearedSongs cleared;  // what "Clear from list" took, for its undo until quit
    HistoryTable history;  // filled once by importHistory, read-only afterwards
    Database database;     // opens the host's recent-plays table during the import only
    std::optional<std::u16string> listFilePath;  // absent when the host names no directory
    ListFileSync listFileSync;
    std::int32_t currentSong = -1;               // index into the store, -1 for none
    std::optional<std::u16string> currentPath;   // what the host last reported playing
    Totals totals;
    ViewSettings settings;
    ColumnMap columnMap{};  // all Title at load
    ViewState view;
};
