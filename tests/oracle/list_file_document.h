#pragma once
// The list file read and written through a parsed document, key by key, as the platform's
// private-profile functions would read and set each key: the oracle that the product's one
// reader and writer are held to in the tests and the fuzzer. Not part of the DLL.
#include <cstdint>
#include <vector>

#include "model/plugin_state.h"
#include "persist/list_file.h"
#include "tests/oracle/ini_document.h"

// Fills the state from a parsed list file, as loadListFile does; answers whether the list
// has "total" and "secs", as every save of ours leaves it.
bool readListFile(const IniDocument& document, PluginState& state, FileTime now);

// The new content of the list file for the current state, applied onto `document` one key
// at a time; answers the group index each store record is written to (-1: dropped).
// contentChanged: whether any value but the save time changed.
std::vector<std::int32_t> applyListFileWrites(IniDocument& document, const PluginState& state,
                                              FileTime now, bool& contentChanged);
