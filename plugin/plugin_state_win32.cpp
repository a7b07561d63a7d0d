#include "plugin/plugin_shell_win32.h"

namespace {
// Static storage: alive from load to unload; destructors release the records at unload.
PluginState state;
ShellState shell;

PluginDescriptor descriptor{
    kDescriptorVersion, "Ranqo ML plugin 1.1", pluginInit, pluginQuit, messageProc,
    nullptr, nullptr, nullptr,
};
}  // namespace

PluginState& pluginState() { return state; }
ShellState& shellState() { return shell; }
PluginDescriptor& pluginDescriptor() { return descriptor; }
