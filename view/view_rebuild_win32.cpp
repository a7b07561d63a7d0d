#include "view/view_rebuild_win32.h"

// This build of the plug-in creates no view window (the Media Library's create request
// answers none), and both promise nothing without one.
void rebuildView() noexcept {}

void updateStatusLine() noexcept {}
