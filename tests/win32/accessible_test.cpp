// Names for screen readers on a list of the test's own, hooked through a window procedure of
// ours: what a reader in this process hears, that procedures and subclasses put on the list
// later stay in its chain to the end, and that a reader holding the object past the list's
// end gets an error.
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <string>

#include "view/accessible_win32.h"

namespace {

int lateSubclassEnds = 0;
int lateProcedureEnds = 0;
WNDPROC beneathLate = nullptr;

LRESULT CALLBACK lateSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
    if (message == WM_NCDESTROY) {
        ++lateSubclassEnds;
        RemoveWindowSubclass(window, lateSubclass, id);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK lateProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCDESTROY) ++lateProcedureEnds;
    return CallWindowProcW(beneathLate, window, message, wParam, lParam);
}

std::wstring nameOf(IAccessible* object, long child) {
    VARIANT which{};
    which.vt = VT_I4;
    which.lVal = child;
    BSTR name = nullptr;
    if (object->get_accName(which, &name) != S_OK) return L"(failed)";
    std::wstring text = name ? name : L"";
    SysFreeString(name);
    return text;
}

IAccessible* askFor(HWND window) {
    IAccessible* object = nullptr;
    if (AccessibleObjectFromWindow(window, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&object)) != S_OK) return nullptr;
    return object;
}

class Accessible : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        lateSubclassEnds = lateProcedureEnds = 0;
        INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&classes);
        list = CreateWindowW(WC_LISTVIEWW, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 0, 300, 200, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(list, nullptr);
        SendMessageW(list, LVM_SETITEMCOUNT, 3, 0);
    }
    void TearDown() override {
        if (IsWindow(list)) DestroyWindow(list);
        CoUninitialize();
    }
    static AccessibleNames rowNames(const wchar_t* prefix) {
        return [prefix](long child) -> std::u16string {
            if (child <= 0) return {};
            std::wstring text = prefix + std::to_wstring(child);
            return std::u16string(text.begin(), text.end());
        };
    }
    HWND list = nullptr;
};

TEST_F(Accessible, OwnProcedureAnswersUnderLaterHooksAndEndsWithTheList) {
    const LONG_PTR listProcedure = GetWindowLongPtrW(list, GWLP_WNDPROC);
    ASSERT_TRUE(exposeAccessibleNames(list, rowNames(L"row "), 0, AccessibleHook::OwnProcedure));
    EXPECT_NE(GetWindowLongPtrW(list, GWLP_WNDPROC), listProcedure) << "a procedure of ours, not a subclass of the list's";
    IAccessible* first = askFor(list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(nameOf(first, 2), L"row 2");

    // A subclass put on later and taken off again leaves ours as it was.
    ASSERT_TRUE(SetWindowSubclass(list, lateSubclass, 5, 0));
    ASSERT_TRUE(RemoveWindowSubclass(list, lateSubclass, 5));
    // Named again, as a new view on the same list does: the same object, the new names.
    ASSERT_TRUE(exposeAccessibleNames(list, rowNames(L"song "), 0, AccessibleHook::OwnProcedure));
    EXPECT_EQ(nameOf(first, 2), L"song 2");

    // What the host or a skin may put on the list afterwards, both ways.
    ASSERT_TRUE(SetWindowSubclass(list, lateSubclass, 5, 0));
    beneathLate = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(lateProcedure)));
    IAccessible* second = askFor(list);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(nameOf(second, 1), L"song 1") << "asked through both later hooks";
    EXPECT_EQ(nameOf(second, 0), nameOf(second, CHILDID_SELF)) << "the list itself keeps the system's name";

    DestroyWindow(list);
    EXPECT_EQ(lateSubclassEnds, 1) << "the later subclass saw the list's end";
    EXPECT_EQ(lateProcedureEnds, 1) << "so did the later procedure";
    EXPECT_EQ(nameOf(first, 1), L"(failed)") << "cut off with the list";
    EXPECT_EQ(nameOf(second, 1), L"(failed)");
    first->Release();
    second->Release();
}

TEST_F(Accessible, TwoListsKeepTheirOwnNamesAndEnds) {
    HWND other = CreateWindowW(WC_LISTVIEWW, L"", WS_OVERLAPPEDWINDOW | LVS_REPORT | LVS_OWNERDATA, 0, 0, 300, 200, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    SendMessageW(other, LVM_SETITEMCOUNT, 3, 0);
    ASSERT_TRUE(exposeAccessibleNames(list, rowNames(L"old "), 0, AccessibleHook::OwnProcedure));
    ASSERT_TRUE(exposeAccessibleNames(other, rowNames(L"new "), 0, AccessibleHook::OwnProcedure));
    IAccessible* old = askFor(list);
    IAccessible* fresh = askFor(other);
    ASSERT_NE(old, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(nameOf(old, 3), L"old 3");
    EXPECT_EQ(nameOf(fresh, 3), L"new 3");
    DestroyWindow(list);  // the older view closes while the newer is open
    EXPECT_EQ(nameOf(old, 3), L"(failed)");
    EXPECT_EQ(nameOf(fresh, 3), L"new 3") << "the other list still answers";
    SendMessageW(other, LVM_SETITEMCOUNT, 2, 0);  // and still gets its messages through ours
    EXPECT_EQ(SendMessageW(other, LVM_GETITEMCOUNT, 0, 0), 2);
    DestroyWindow(other);
    EXPECT_EQ(nameOf(fresh, 3), L"(failed)");
    old->Release();
    fresh->Release();
}

}  // namespace
