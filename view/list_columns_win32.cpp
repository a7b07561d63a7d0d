#include "view/list_columns_win32.h"

#include "model/plugin_state.h"
#include "view/columns.h"

void rebuildColumns(PluginState& state) noexcept {
    mapColumns(state.settings, state.columnMap);
}
