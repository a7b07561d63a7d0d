// The table other plug-ins reach through return_ranqo. Callers are peers we do not control:
// a null pointer answers false or does nothing, and nothing unwinds into them.
#include "api/stats_exports_win32.h"
#include "plugin/plugin_shell_win32.h"

static_assert(sizeof(bool) == 1, "StatsQuery answers a one-byte boolean");

namespace {

bool __cdecl StatsQuery(const wchar_t* path, SongStats* out) noexcept {
    try {
        prepareForStatsQuery();
        const PluginState& state = pluginState();
        return queryStats(state.songs, state.history, reinterpret_cast<const char16_t*>(path), out);
    } catch (...) {
        return false;
    }
}

void __cdecl PathRewrite(const wchar_t* searchText, const wchar_t* replacement, std::int32_t mode) noexcept {
    try {
        rewriteStoredPaths(pluginState().songs, reinterpret_cast<const char16_t*>(searchText),
                           reinterpret_cast<const char16_t*>(replacement), mode);
    } catch (...) {
    }
}

}  // namespace

StatsTable& statsTable() {
    static StatsTable table{StatsQuery, PathRewrite};
    return table;
}
