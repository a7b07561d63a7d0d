#include "plugin/plugin_shell_win32.h"

namespace {
// Static storage: alive from load to unload; destructors release the records at unload.
PluginDescriptor descriptor{
    kDescriptorVersion, "Ranqo ML plugin 1.1", pluginInit, pluginQuit, messageProc,
    nullptr, nullptr, nullptr,
};

PluginState state;
ShellState shell{descriptor};
}  // namespace

PluginState& pluginState() { return state; }
ShellState& shellState() { return shell; }
PluginDescriptor& pluginDescriptor() { return descriptor; }
