// The DLL's exports: they only hand the host our tables.
#include "api/stats_exports_win32.h"
#include "plugin/plugin_shell_win32.h"

extern "C" PluginDescriptor* __cdecl winampGetMediaLibraryPlugin() noexcept {
    return &pluginDescriptor();
}

extern "C" StatsTable* __cdecl return_ranqo() noexcept { return &statsTable(); }
