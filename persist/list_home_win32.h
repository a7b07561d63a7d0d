#pragma once
// The list's home on Windows: which of its places can really be written, and the folders of
// the user's own that Windows names.
#include <windows.h>

#include <string>
#include <string_view>

#include "persist/list_home.h"

// Creates a uniquely named file in the folder and deletes it again. A process that UAC
// virtualises (a player without a manifest, run without elevation) succeeds at that below
// Program Files too, into its VirtualStore; such a folder counts as unwritable, since an
// elevated run would neither see nor keep what was written there.
bool folderWritable(std::u16string_view folder);
// Makes one folder level; true when the folder exists afterwards.
bool makeFolder(std::u16string_view folder);
// The user's roaming application-data folder (and the local one); empty when unknown.
std::u16string userAppDataFolder();
std::u16string localAppDataFolder();

// The list this run reads and writes, given the plug-in folder's list and the player's data
// folder (empty when unknown): chooses its home and carries a newer list there first.
std::u16string settleListHome(const std::u16string& pluginListPath, const std::u16string& dataFolder,
                              ListFileStorage& storage, const AnsiDecoder& ansi);
