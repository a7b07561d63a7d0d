/*
 * Refreshes the state's column map from its current view settings.
 */
#include "view/list_columns_win32.h"

#include "model/plugin_state.h"
#include "view/column_table.h"

void rebuildColumns(PluginState& state) noexcept {
    mapColumns(state.settings, state.columnMap);
}
