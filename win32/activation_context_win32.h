#pragma once
// The DLL's own activation context: common controls 6, from the manifest it carries as its
// isolation resource. The host may run without a manifest, or call us with a context of its
// own active; the link control and the version-6 list exist only inside ours, so everything
// that creates windows, image lists or menus runs inside an ActivationScope.
#include <windows.h>

// Activates the DLL's context (made on first use) for its lifetime, whatever context the
// caller had active, and puts the caller's back when it ends. Without a context (a program
// that links the shell without the DLL's resources) it does nothing.
class ActivationScope {
public:
    ActivationScope() noexcept;
    ~ActivationScope();
    ActivationScope(const ActivationScope&) = delete;
    ActivationScope& operator=(const ActivationScope&) = delete;

private:
    ULONG_PTR cookie = 0;
    bool activated = false;
};

// The context ActivationScope activates, or INVALID_HANDLE_VALUE when it cannot be made.
HANDLE ownActivationContext() noexcept;
// Releases it (at quit, once no window of ours is left); a later scope makes it again.
void releaseOwnActivationContext() noexcept;
