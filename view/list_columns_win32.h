#pragma once

struct PluginState;

// Rebuilds the list's columns from the view settings and refreshes the column map. Without
// a list window only the map is refreshed; the next view builds its columns afresh.
void rebuildColumns(PluginState& state) noexcept;
