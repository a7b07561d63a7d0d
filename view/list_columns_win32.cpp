#include "view/list_columns_win32.h"

#include "plugin/plugin_shell_win32.h"
#include "view/columns.h"

void rebuildColumns() noexcept {
    PluginState& state = pluginState();
    mapColumns(state.settings, state.columnMap);
}
