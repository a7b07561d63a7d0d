#include "win32/activation_context_win32.h"

namespace {

constexpr WORD kIsolationManifestId = 2;  // ISOLATIONAWARE_MANIFEST_RESOURCE_ID, as res/ml_ranqo.rc holds it

HANDLE context = INVALID_HANDLE_VALUE;
bool attempted = false;  // a module without the resource is asked once, not at every scope

// This DLL's own module, also before the host fills the descriptor; in a program that links
// the shell statically it is that program, which carries no isolation resource.
HMODULE ownModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ownActivationContext), &module);
    return module;
}

HANDLE createFromOwnResource() {
    HMODULE module = ownModule();
    if (!module) return INVALID_HANDLE_VALUE;
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return INVALID_HANDLE_VALUE;
    ACTCTXW description{};
    description.cbSize = sizeof description;
    description.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    description.lpSource = path;
    description.hModule = module;
    description.lpResourceName = MAKEINTRESOURCEW(kIsolationManifestId);
    return CreateActCtxW(&description);
}

}  // namespace

HANDLE ownActivationContext() noexcept {
    if (!attempted) {
        attempted = true;
        context = createFromOwnResource();
    }
    return context;
}

void releaseOwnActivationContext() noexcept {
    if (context != INVALID_HANDLE_VALUE) ReleaseActCtx(context);
    context = INVALID_HANDLE_VALUE;
    attempted = false;
}

ActivationScope::ActivationScope() noexcept {
    HANDLE own = ownActivationContext();
    activated = own != INVALID_HANDLE_VALUE && ActivateActCtx(own, &cookie);
}

ActivationScope::~ActivationScope() {
    if (activated) DeactivateActCtx(0, cookie);
}
