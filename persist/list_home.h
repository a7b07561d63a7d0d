#pragma once
// Where the list lives. Beside the plug-in when that folder can be written; a player under
// Program Files usually cannot write there, and then the list lives in a folder of the
// user's own: the player's data folder, else "Ranqo" in the user's application-data folder.
// Before the load, a list in one of the other places that is newer than the one at home is
// carried home, so every run reads the latest list wherever an earlier run (elevated or not,
// before or after the folder became unwritable) left it, and the whole run (the view, the
// autosave, the stats table) works on that one list at home.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "persist/list_file.h"

struct ListPlaces {
    std::u16string pluginFolder;   // the host's plug-in folder
    std::u16string dataFolder;     // the player's data folder; empty when unknown
    std::u16string appDataFolder;  // the user's application-data folder; empty when unknown
};

struct FolderAccess {
    // Whether a file can be created and deleted in the folder, found out by doing it.
    std::function<bool(std::u16string_view folder)> writable;
    // Makes the folder when it is missing; true when it exists afterwards.
    std::function<bool(std::u16string_view folder)> makeFolder;
};

inline constexpr char16_t kOwnAppDataFolder[] = u"Ranqo";

struct ListHome {
    std::u16string path;                 // the list this run reads and writes
    std::vector<std::u16string> others;  // the list in each other place, looked at before the load
    bool writable = false;               // false: no place could be written, path is the plug-in folder's
};

// The first place that can be written: the plug-in folder, the data folder, the own folder
// in application data (made when missing). When none can, the plug-in folder's list, whose
// saves then fail as they would have without the other places.
ListHome chooseListHome(const ListPlaces& places, const FolderAccess& access);

// Carries the newest list of the other places home when it is newer than the list at home
// and than the copies the load may take back beside it (by last write; a list missing in its
// place counts by its whole backup or unfinished save, as the load's own recovery would take
// it), in one replace that keeps what home held as its backup and as a copy of its own
// (ListFileStorage::keepReplaced). Answers the list this run reads and writes: home, unless
// a newer list could not be read or carried (or home's list not kept), which is then used
// where it is, so that an older list never silently takes the place of a newer one, nor a
// newer one that of an older without a copy.
std::u16string carryNewerListHome(const ListHome& home, ListFileStorage& storage, const AnsiDecoder& ansi);

// Where Windows puts a file that a virtualised process believes it wrote at `path` (a
// drive path below a folder the user may not write, such as Program Files): the same path
// below "VirtualStore" in the user's local application-data folder. Empty for other paths.
std::u16string virtualStorePath(std::u16string_view path, std::u16string_view localAppData);
