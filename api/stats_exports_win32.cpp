#include "api/stats_exports_win32.h"

#include "model/plugin_state.h"
#include "win32/peer_text_win32.h"

static_assert(sizeof(bool) == 1, "StatsQuery answers a one-byte boolean");

namespace {

// The core reads the texts up to their terminator: only a text known to end inside readable
// memory, within the bound, is handed on.
bool endsInside(const wchar_t* text) noexcept { return boundedTextLength(text, kMaxPeerPathUnits).has_value(); }

}  // namespace

bool answerStatsQuery(const PluginState& state, const wchar_t* path, SongStats* out) {
    if (!endsInside(path)) return false;
    return queryStats(state.songs, state.history, reinterpret_cast<const char16_t*>(path), out);
}

void answerPathRewrite(PluginState& state, const wchar_t* searchText, const wchar_t* replacement, std::int32_t mode) {
    if (!endsInside(searchText) || !endsInside(replacement)) return;
    rewriteStoredPaths(state.songs, reinterpret_cast<const char16_t*>(searchText),
                       reinterpret_cast<const char16_t*>(replacement), mode);
}
