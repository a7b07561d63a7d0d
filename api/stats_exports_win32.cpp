// The table other plug-ins reach through return_ranqo. Callers are peers we do not control:
// a null pointer, or a text that does not end within the longest path the platform allows
// (or runs into memory we cannot read), answers false or does nothing, and nothing unwinds
// into them.
#include "api/stats_exports_win32.h"
#include "plugin/plugin_shell_win32.h"
#include "win32/peer_text_win32.h"

static_assert(sizeof(bool) == 1, "StatsQuery answers a one-byte boolean");

namespace {

// The core reads the texts up to their terminator: only a text known to end inside readable
// memory, within the bound, is handed on.
bool endsInside(const wchar_t* text) noexcept { return boundedTextLength(text, kMaxPeerPathUnits).has_value(); }

bool __cdecl StatsQuery(const wchar_t* path, SongStats* out) noexcept {
    try {
        prepareForStatsQuery();
        if (!endsInside(path)) return false;
        const PluginState& state = pluginState();
        return queryStats(state.songs, state.history, reinterpret_cast<const char16_t*>(path), out);
    } catch (...) {
        return false;
    }
}

void __cdecl PathRewrite(const wchar_t* searchText, const wchar_t* replacement, std::int32_t mode) noexcept {
    try {
        if (!endsInside(searchText) || !endsInside(replacement)) return;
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
