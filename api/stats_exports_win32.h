#pragma once
// The stats table as other plug-ins see it: two cdecl functions, in this order.
#include <cstddef>
#include <cstdint>

#include "api/stats.h"

struct StatsTable {
    bool(__cdecl* StatsQuery)(const wchar_t* path, SongStats* out);
    void(__cdecl* PathRewrite)(const wchar_t* searchText, const wchar_t* replacement, std::int32_t mode);
};
static_assert(offsetof(StatsTable, PathRewrite) == 4);
static_assert(sizeof(StatsTable) == 8);

StatsTable& statsTable();
