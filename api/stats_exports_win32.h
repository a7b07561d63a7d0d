#pragma once
// The stats table as other plug-ins see it: two cdecl functions, in this order.
#include <cstddef>
#include <cstdint>

#include "api/stats.h"

struct PluginState;

struct StatsTable {
    bool(__cdecl* StatsQuery)(const wchar_t* path, SongStats* out);
    void(__cdecl* PathRewrite)(const wchar_t* searchText, const wchar_t* replacement, std::int32_t mode);
};
static_assert(offsetof(StatsTable, PathRewrite) == 4);
static_assert(sizeof(StatsTable) == 8);

// What the table's two functions answer for the state. Callers are peers we do not control:
// a null pointer, or a text that does not end within the longest path the platform allows
// (or runs into memory we cannot read), answers false or does nothing. Either may throw (out
// of memory): the table's functions catch it, so that nothing unwinds into the peer.
bool answerStatsQuery(const PluginState& state, const wchar_t* path, SongStats* out);
void answerPathRewrite(PluginState& state, const wchar_t* searchText, const wchar_t* replacement, std::int32_t mode);
