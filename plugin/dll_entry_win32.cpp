// The DLL's exports: they only hand the host our tables.
#include "plugin/plugin_shell_win32.h"

extern "C" PluginDescriptor* __cdecl winampGetMediaLibraryPlugin() noexcept {
    return &pluginDescriptor();
}
