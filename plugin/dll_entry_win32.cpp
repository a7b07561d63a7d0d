// The DLL's exports and the stats table's functions: they only hand the host and other
// plug-ins our tables, and translate their calls into ours on the root state.
#include "api/stats_exports_win32.h"
#include "plugin/plugin_shell_win32.h"

namespace {

bool __cdecl StatsQuery(const wchar_t* path, SongStats* out) noexcept {
    try {
        prepareForStatsQuery();
        return answerStatsQuery(pluginState(), path, out);
    } catch (...) {
        return false;
    }
}

void __cdecl PathRewrite(const wchar_t* searchText, const wchar_t* replacement, std::int32_t mode) noexcept {
    try {
        answerPathRewrite(pluginState(), searchText, replacement, mode);
    } catch (...) {
    }
}

StatsTable table{StatsQuery, PathRewrite};

}  // namespace

extern "C" PluginDescriptor* __cdecl winampGetMediaLibraryPlugin() noexcept {
    return &pluginDescriptor();
}

extern "C" StatsTable* __cdecl return_ranqo() noexcept { return &table; }
