#pragma once
// Names for screen readers where the view shows something only as a picture. A window given a
// name source answers WM_GETOBJECT for its client area with the system's own accessible
// object for it, wrapped so that the names (and a role) come from us; everything else is the
// system's. The wrapper is cut off when the window is destroyed, so a screen reader that
// still holds it gets an error, never a call into a view that is gone.
#include <windows.h>

#include <functional>
#include <string>

// The name of a child (a list's row + 1) or of the window itself (CHILDID_SELF); empty: the
// system's own name.
using AccessibleNames = std::function<std::u16string(long child)>;

// How the names get onto the window. A common-controls subclass joins the window's chain
// and leaves it at WM_NCDESTROY. A window that gets many messages (a list of thousands of
// rows) takes a window procedure of ours instead, which costs nothing per message where a
// subclass costs a window-server round trip under Wine; it stays the window's procedure to
// the end, so that whatever is put on top of it later is never cut out.
enum class AccessibleHook { Subclass, OwnProcedure };

// Gives window these names, and for the window itself the role (0: the system's). Answers
// false when the window could not be hooked.
bool exposeAccessibleNames(HWND window, AccessibleNames names, long ownRole = 0, AccessibleHook hook = AccessibleHook::Subclass) noexcept;
