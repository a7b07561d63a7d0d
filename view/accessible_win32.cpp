#include "view/accessible_win32.h"

#include <commctrl.h>
#include <oleacc.h>

#include <new>
#include <utility>

#include "view/own_procedure_win32.h"

namespace {

constexpr UINT_PTR kSubclassId = 0x41434342;  // "ACCB"

// The system's accessible object for the window, with our names and role on top. It lives
// as long as a client holds it; detach() at the window's end drops the system's object and
// the names, after which every call answers that the object is gone.
class NamedAccessible final : public IAccessible {
public:
    NamedAccessible(IAccessible* system, AccessibleNames names, long ownRole) : system(system), names(std::move(names)), ownRole(ownRole) {}

    // May throw (a copy of the names); the object keeps its names then.
    void rename(const AccessibleNames& newNames) {
        if (system) names = newNames;
    }

    void detach() {
        if (system) system->Release();
        system = nullptr;
        names = nullptr;
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        if (id == IID_IUnknown || id == IID_IDispatch || id == IID_IAccessible) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0) {
            detach();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IDispatch: the system's, as far as it goes.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return system ? system->GetTypeInfoCount(count) : gone; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return system ? system->GetTypeInfo(index, locale, info) : gone;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* texts, UINT count, LCID locale, DISPID* ids) override {
        return system ? system->GetIDsOfNames(id, texts, count, locale, ids) : gone;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO* exception, UINT* wrong) override {
        return system ? system->Invoke(member, id, locale, flags, parameters, result, exception, wrong) : gone;
    }

    // IAccessible: the name and the role are ours; the rest is the system's.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (!system) return gone;
        if (!name) return E_POINTER;
        if (child.vt == VT_I4 && names) {
            std::u16string ours;
            try {
                ours = names(child.lVal);
            } catch (...) {
                return E_OUTOFMEMORY;
            }
            if (!ours.empty()) {
                *name = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(ours.data()), static_cast<UINT>(ours.size()));
                return *name ? S_OK : E_OUTOFMEMORY;
            }
        }
        return system->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!system) return gone;
        if (!role) return E_POINTER;
        if (ownRole && child.vt == VT_I4 && child.lVal == CHILDID_SELF) {
            role->vt = VT_I4;
            role->lVal = ownRole;
            return S_OK;
        }
        return system->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return system ? system->get_accParent(parent) : gone; }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return system ? system->get_accChildCount(count) : gone; }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override { return system ? system->get_accChild(child, out) : gone; }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override { return system ? system->get_accValue(child, value) : gone; }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return system ? system->get_accDescription(child, text) : gone;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override { return system ? system->get_accState(child, state) : gone; }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return system ? system->get_accHelp(child, help) : gone; }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return system ? system->get_accHelpTopic(file, child, topic) : gone;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
        return system ? system->get_accKeyboardShortcut(child, keys) : gone;
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return system ? system->get_accFocus(child) : gone; }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override { return system ? system->get_accSelection(children) : gone; }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return system ? system->get_accDefaultAction(child, action) : gone;
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return system ? system->accSelect(flags, child) : gone; }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        return system ? system->accLocation(left, top, width, height, child) : gone;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return system ? system->accNavigate(direction, start, end) : gone;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override { return system ? system->accHitTest(x, y, child) : gone; }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return system ? system->accDoDefaultAction(child) : gone; }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return system ? system->put_accName(child, name) : gone; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override { return system ? system->put_accValue(child, value) : gone; }

private:
    ~NamedAccessible() = default;

    static constexpr HRESULT gone = RPC_E_DISCONNECTED;
    LONG references = 1;
    IAccessible* system;
    AccessibleNames names;
    long ownRole;
};

// Per window, from exposeAccessibleNames to WM_NCDESTROY: the names and the one object
// handed out (made at the first request, kept so that it can be cut off at the end).
struct AccessibleSource {
    AccessibleNames names;
    long ownRole = 0;
    NamedAccessible* served = nullptr;
};

// `next` passes the request on to the window's own procedure.
template <typename Next>
LRESULT onGetObject(HWND window, AccessibleSource& source, WPARAM wParam, LPARAM lParam, Next next) {
    if (static_cast<LONG>(lParam) != static_cast<LONG>(OBJID_CLIENT)) return next();
    if (!source.served) {
        IAccessible* system = nullptr;
        if (FAILED(CreateStdAccessibleObject(window, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&system))) || !system)
            return next();
        source.served = new (std::nothrow) NamedAccessible(system, source.names, source.ownRole);
        if (!source.served) {
            system->Release();
            return next();
        }
    }
    // Marshals the object for the asking client; COM keeps its own reference for it.
    const LRESULT answer = LresultFromObject(IID_IAccessible, wParam, static_cast<IAccessible*>(source.served));
    return FAILED(static_cast<HRESULT>(answer)) ? next() : answer;
}

// The window is gone: clients in other processes lose their proxies now instead of calling
// in later, and the ones here get an error from the object they still hold.
void endSource(AccessibleSource* source) {
    if (NamedAccessible* served = source->served) {
        served->detach();
        CoDisconnectObject(static_cast<IAccessible*>(served), 0);
        served->Release();
    }
    delete source;
}

LRESULT CALLBACK accessibleSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) noexcept {
    auto* source = reinterpret_cast<AccessibleSource*>(data);
    switch (message) {
    case WM_GETOBJECT:
        try {
            return onGetObject(window, *source, wParam, lParam, [&] { return DefSubclassProc(window, message, wParam, lParam); });
        } catch (...) {
            return DefSubclassProc(window, message, wParam, lParam);
        }
    case WM_NCDESTROY: {
        RemoveWindowSubclass(window, accessibleSubclass, kSubclassId);
        const LRESULT answer = DefSubclassProc(window, message, wParam, lParam);
        endSource(source);
        return answer;
    }
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// Windows that get many messages take their names through a procedure of ours instead.
LRESULT CALLBACK accessibleProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

OwnProcedureWindows<AccessibleSource>& procedureWindows() {
    static OwnProcedureWindows<AccessibleSource> windows;
    return windows;
}

LRESULT CALLBACK accessibleProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    OwnProcedureWindows<AccessibleSource>::Entry entry{};
    if (!procedureWindows().find(window, entry)) return DefWindowProcW(window, message, wParam, lParam);  // never: noted when taken
    const WNDPROC original = entry.original;
    switch (message) {
    case WM_GETOBJECT:
        try {
            return onGetObject(window, *entry.data, wParam, lParam, [&] { return CallWindowProcW(original, window, message, wParam, lParam); });
        } catch (...) {
            return CallWindowProcW(original, window, message, wParam, lParam);
        }
    case WM_NCDESTROY: {
        const LRESULT answer = CallWindowProcW(original, window, message, wParam, lParam);
        if (AccessibleSource* source = procedureWindows().release(window)) endSource(source);
        return answer;
    }
    }
    return CallWindowProcW(original, window, message, wParam, lParam);
}

AccessibleSource* newSource(AccessibleNames& names, long ownRole) {
    auto* source = new (std::nothrow) AccessibleSource;
    if (!source) return nullptr;
    try {
        source->names = std::move(names);
    } catch (...) {
        delete source;
        return nullptr;
    }
    source->ownRole = ownRole;
    return source;
}

// The object already handed out answers with the new names as well.
bool renameSource(AccessibleSource& source, AccessibleNames& names) {
    try {
        if (source.served) source.served->rename(names);
        source.names = std::move(names);
    } catch (...) {
        return false;
    }
    return true;
}

bool exposeThroughProcedure(HWND window, AccessibleNames& names, long ownRole) {
    auto& windows = procedureWindows();
    if (windows.stale(window, accessibleProcedure)) {
        if (AccessibleSource* old = windows.release(window)) endSource(old);
    }
    OwnProcedureWindows<AccessibleSource>::Entry entry{};
    // Named again (a new view on the same control): the new names, the same object.
    if (windows.find(window, entry)) return renameSource(*entry.data, names);
    AccessibleSource* source = newSource(names, ownRole);
    if (!source) return false;
    if (!windows.take(window, accessibleProcedure, source)) {
        delete source;
        return false;
    }
    return true;
}

}  // namespace

bool exposeAccessibleNames(HWND window, AccessibleNames names, long ownRole, AccessibleHook hook) noexcept {
    if (!window) return false;
    if (hook == AccessibleHook::OwnProcedure) return exposeThroughProcedure(window, names, ownRole);
    DWORD_PTR existing = 0;
    if (GetWindowSubclass(window, accessibleSubclass, kSubclassId, &existing))
        return renameSource(*reinterpret_cast<AccessibleSource*>(existing), names);  // the new names, the same object
    AccessibleSource* source = newSource(names, ownRole);
    if (!source) return false;
    if (!SetWindowSubclass(window, accessibleSubclass, kSubclassId, reinterpret_cast<DWORD_PTR>(source))) {
        delete source;
        return false;
    }
    return true;
}
