// What a real Windows host needs of the view beyond what Wine forgives: our own common-controls
// context whatever the host has active, a view that opens without its link control.
// This test program carries no manifest, like a host that never asked for common controls 6.
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <string>
#include <utility>
#include <vector>

#include "res/resource.h"
#include "test_support_win32.h"

namespace {

// Every window made on this thread while the hook is on: its class and the context that was
// active when it was made, told by the manifest that context came from.
struct Made {
    std::wstring windowClass;
    std::wstring contextSource;  // the root manifest's path, empty for none
    bool linkClassInContext = false;
};
std::vector<Made> made;
bool refuseLinks = false;  // a system without the link control, as common controls 5 is

std::wstring sourceOf(HANDLE context) {
    if (!context || context == INVALID_HANDLE_VALUE) return L"";
    alignas(ACTIVATION_CONTEXT_DETAILED_INFORMATION) char buffer[4096];
    SIZE_T needed = 0;
    if (!QueryActCtxW(0, context, nullptr, ActivationContextDetailedInformation, buffer, sizeof buffer, &needed)) return L"";
    const auto* info = reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(buffer);
    return info->lpRootManifestPath ? info->lpRootManifestPath : L"";
}

bool isLinkClass(const wchar_t* name) {
    if (IS_INTRESOURCE(name)) return false;
    const std::wstring text(name);
    return text.size() >= 7 && lstrcmpiW(text.c_str() + text.size() - 7, L"SysLink") == 0;
}

LRESULT CALLBACK watchCreation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTW& create = *reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
        if (refuseLinks && isLinkClass(create.lpszClass)) return 1;  // the creation fails
        wchar_t name[128] = {};
        GetClassNameW(reinterpret_cast<HWND>(wParam), name, 128);
        HANDLE active = nullptr;
        GetCurrentActCtx(&active);
        ACTCTX_SECTION_KEYED_DATA found{};
        found.cbSize = sizeof found;
        const bool link =
            FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_WINDOW_CLASS_REDIRECTION, L"SysLink", &found) != FALSE;
        made.push_back({name, sourceOf(active), link});
        if (active) ReleaseActCtx(active);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The tree item's menu: picks its item at a position from inside the menu's loop.
int menuPick = 0;
void CALLBACK pickMenuItem(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND menuWindow = FindWindowW(L"#32768", nullptr);
    for (int i = 0; i <= menuPick; ++i) PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
}
void CALLBACK closeAbout(HWND, UINT, UINT_PTR id, DWORD) {
    for (HWND box : windowsCaptioned(L"About")) {
        KillTimer(nullptr, id);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
}

class ViewPlatform : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        made.clear();
        refuseLinks = false;
        hook = SetWindowsHookExW(WH_CBT, watchCreation, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
    }
    void TearDown() override {
        UnhookWindowsHookEx(hook);
        HostFixture::TearDown();
    }
    // A context of the host's own, without common controls 6, made from a manifest file.
    HANDLE hostContext() {
        const std::wstring manifest = root + L"\\host.manifest";
        writeFileBytes(manifest,
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                       "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
                       "<assemblyIdentity type=\"win32\" name=\"Ranqo.Tests.Host\" version=\"1.0.0.0\"/>\r\n"
                       "</assembly>\r\n");
        ACTCTXW description{};
        description.cbSize = sizeof description;
        description.lpSource = manifest.c_str();
        return CreateActCtxW(&description);
    }
    std::wstring dllPath() const { return pluginFolder + L"\\ml_ranqo.dll"; }
    // The windows of that class made so far, each with the context it was made in.
    static std::vector<Made> madeOf(const wchar_t* windowClass) {
        std::vector<Made> found;
        for (const Made& m : made)
            if (lstrcmpiW(m.windowClass.c_str(), windowClass) == 0) found.push_back(m);
        return found;
    }
    static HANDLE current() {
        HANDLE active = nullptr;
        GetCurrentActCtx(&active);
        if (active) ReleaseActCtx(active);
        return active;
    }

    HHOOK hook = nullptr;
};

TEST_F(ViewPlatform, ViewOptionsMenuAndAboutBoxAreMadeInTheDllsOwnContext) {
    writeListFile(pluginFolder, {song(L"One", 10)});
    ASSERT_NO_FATAL_FAILURE(startHost());
    const HANDLE foreign = hostContext();
    ASSERT_NE(foreign, INVALID_HANDLE_VALUE);
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(foreign, &cookie));
    ASSERT_FALSE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_WINDOW_CLASS_REDIRECTION, L"SysLink", nullptr))
        << "the host's context has no common controls 6";

    host.selectTreeItem(treeItemId());
    ASSERT_NE(host.currentView(), nullptr);
    EXPECT_EQ(current(), foreign) << "the host's context is active again after the creation";
    EXPECT_NE(GetDlgItem(host.currentView(), IDC_LINK), nullptr);
    EXPECT_EQ(host.configurePlugin(0), 1);
    SetForegroundWindow(host.mainWindow());
    menuPick = 0;  // About
    SetTimer(nullptr, 0, 300, pickMenuItem);
    const UINT_PTR closer = SetTimer(nullptr, 0, 100, closeAbout);
    EXPECT_EQ(host.rightClickTreeItem(treeItemId()), 1);
    KillTimer(nullptr, closer);
    EXPECT_EQ(current(), foreign);
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(foreign);

    // The view, its controls, the options dialog, the about box and the menu.
    const struct {
        const wchar_t* windowClass;
        std::size_t atLeast;
    } expected[] = {{L"#32770", 3}, {L"SysListView32", 1}, {L"SysLink", 1}, {L"#32768", 1}, {L"Edit", 1}};
    for (const auto& e : expected) {
        const std::vector<Made> windows = madeOf(e.windowClass);
        EXPECT_GE(windows.size(), e.atLeast) << e.windowClass;
        for (const Made& m : windows) {
            EXPECT_EQ(lstrcmpiW(m.contextSource.c_str(), dllPath().c_str()), 0) << e.windowClass << " made in " << testing::PrintToString(m.contextSource);
            EXPECT_TRUE(m.linkClassInContext) << e.windowClass;
        }
    }
    for (HWND dialog : windowsCaptioned(L"Ranqo Options")) SendMessageW(dialog, WM_COMMAND, IDOK, 0);
}

TEST_F(ViewPlatform, TheViewOpensWhenTheLinkControlCannotBeMade) {
    writeListFile(pluginFolder, {song(L"One", 10), song(L"Two", 5)});
    ASSERT_NO_FATAL_FAILURE(startHost());
    refuseLinks = true;
    host.selectTreeItem(treeItemId());
    HWND view = host.currentView();
    ASSERT_NE(view, nullptr) << "the view opens without its link";
    EXPECT_EQ(GetDlgItem(view, IDC_LINK), nullptr);
    EXPECT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 2; }, 2000)) << "and fills its rows";
    EXPECT_NE(GetDlgItem(view, IDC_LOGO), nullptr) << "the logo still leads to the maker's page";
    RECT pane{};
    GetClientRect(host.paneWindow(), &pane);
    SetWindowPos(view, nullptr, 0, 0, pane.right - 10, pane.bottom - 10, SWP_NOMOVE | SWP_NOZORDER);
    ReferenceHost::pump(50);
    EXPECT_TRUE(IsWindow(view)) << "a resize without the link control";
}

// Paints and background erasures of the list, as its own procedure receives them.
struct Painting {
    int paints = 0;
    int erasures = 0;
};
LRESULT CALLBACK countPainting(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto& counted = *reinterpret_cast<Painting*>(data);
    if (message == WM_PAINT) ++counted.paints;
    if (message == WM_ERASEBKGND) ++counted.erasures;
    return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(ViewPlatform, SameRowsInANewOrderRedrawWithoutErasingTheList) {
    writeListFile(pluginFolder, {song(L"One", 30), song(L"Two", 20), song(L"Three", 10)});
    ASSERT_NO_FATAL_FAILURE(startHost());
    ShowWindow(host.mainWindow(), SW_SHOW);  // only a list on screen paints
    host.selectTreeItem(treeItemId());
    HWND view = host.currentView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 3; }, 2000));
    HWND list = viewList(view);
    EXPECT_TRUE(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_DOUBLEBUFFER);
    UpdateWindow(list);
    Painting counted;
    ASSERT_TRUE(SetWindowSubclass(list, countPainting, 1, reinterpret_cast<DWORD_PTR>(&counted)));
    // A blank typed into the search rebuilds the view with the same rows, as a climb does.
    SetDlgItemTextW(view, IDC_SEARCH, L" ");
    ReferenceHost::pump(400);
    UpdateWindow(list);
    EXPECT_GE(counted.paints, 1) << "the list was redrawn";
    EXPECT_EQ(counted.erasures, 0) << "without wiping it first";
    RemoveWindowSubclass(list, countPainting, 1);
}

// The platform answers the DLL asks for, replaced in its import table: high contrast, and the
// DPI of a window on a monitor of another DPI (GetDpiForWindow, which the DLL looks up).
bool fakeHighContrast = false;
UINT fakeDpi = 0;  // 0: the platform's own answer
using SystemParameters = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT);
SystemParameters realSystemParameters = nullptr;
BOOL WINAPI fakeSystemParameters(UINT action, UINT size, PVOID data, UINT flags) {
    if (action == SPI_GETHIGHCONTRAST && fakeHighContrast && data) {
        auto* contrast = static_cast<HIGHCONTRASTW*>(data);
        contrast->dwFlags = HCF_HIGHCONTRASTON | HCF_AVAILABLE;
        contrast->lpszDefaultScheme = nullptr;
        return TRUE;
    }
    return realSystemParameters(action, size, data, flags);
}
UINT WINAPI fakeDpiForWindow(HWND) { return fakeDpi; }
using ProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
ProcAddress realProcAddress = nullptr;
FARPROC WINAPI fakeProcAddress(HMODULE module, LPCSTR name) {
    if (fakeDpi && !IS_INTRESOURCE(name) && lstrcmpA(name, "GetDpiForWindow") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&fakeDpiForWindow));
    return realProcAddress(module, name);
}

// The width of an icon's image, in pixels.
int iconWidth(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}
int logoWidth(HWND view) { return iconWidth(reinterpret_cast<HICON>(SendDlgItemMessageW(view, IDC_LOGO, STM_GETICON, 0, 0))); }

class ViewLook : public ViewPlatform {
protected:
    void SetUp() override {
        ViewPlatform::SetUp();
        fakeHighContrast = false;
        fakeDpi = 0;
    }
    void patch() {
        HMODULE dll = host.plugins().at(0).module;
        realSystemParameters = reinterpret_cast<SystemParameters>(
            patchImport(dll, "user32.dll", "SystemParametersInfoW", reinterpret_cast<void*>(&fakeSystemParameters)));
        realProcAddress =
            reinterpret_cast<ProcAddress>(patchImport(dll, "kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&fakeProcAddress)));
        ASSERT_NE(realSystemParameters, nullptr);
        ASSERT_NE(realProcAddress, nullptr);
    }
    HWND openView(std::size_t rows) {
        host.selectTreeItem(treeItemId());
        HWND view = host.currentView();
        if (view) ReferenceHost::pumpUntil([&] { return viewRowCount(view) == static_cast<int>(rows); }, 2000);
        return view;
    }
    static std::vector<int> widths(HWND view) {
        std::vector<int> shown;
        HWND list = viewList(view);
        for (int i = 0; i < Header_GetItemCount(ListView_GetHeader(list)); ++i)
            shown.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0)));
        return shown;
    }
    static int iconSize(HWND view) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(reinterpret_cast<HIMAGELIST>(SendMessageW(viewList(view), LVM_GETIMAGELIST, LVSIL_SMALL, 0)), &cx, &cy);
        return cx == cy ? cx : -1;
    }
    // What the view answers a control's colour request: text colour and brush colour.
    static std::pair<COLORREF, COLORREF> controlColours(HWND view, UINT message, int control) {
        HDC dc = CreateCompatibleDC(nullptr);
        SetTextColor(dc, RGB(1, 2, 3));
        const auto brush = reinterpret_cast<HBRUSH>(
            SendMessageW(view, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(GetDlgItem(view, control))));
        LOGBRUSH description{};
        COLORREF fill = CLR_INVALID;
        if (brush == GetStockObject(DC_BRUSH)) fill = GetDCBrushColor(dc);
        else if (brush && GetObjectW(brush, sizeof description, &description)) fill = description.lbColor;
        const COLORREF text = GetTextColor(dc);
        DeleteDC(dc);
        return {text, fill};
    }
};

TEST_F(ViewLook, HighContrastTakesTheSystemColoursAndGivesThemBack) {
    writeListFile(pluginFolder, {song(L"One", 10)});
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_NO_FATAL_FAILURE(patch());
    HWND view = openView(1);
    ASSERT_NE(view, nullptr);
    HWND list = viewList(view);
    const auto skinText = static_cast<COLORREF>(SendMessageW(list, LVM_GETTEXTCOLOR, 0, 0));
    const auto skinBackground = static_cast<COLORREF>(SendMessageW(list, LVM_GETBKCOLOR, 0, 0));
    const auto skinStatus = controlColours(view, WM_CTLCOLORSTATIC, IDC_STATUS);
    ASSERT_NE(skinBackground, GetSysColor(COLOR_WINDOW)) << "the host's skin differs from the system's colours";

    // The user switches high contrast on: the system tells the host's top-level window only.
    fakeHighContrast = true;
    SendMessageW(host.mainWindow(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETTEXTCOLOR, 0, 0), static_cast<LRESULT>(GetSysColor(COLOR_WINDOWTEXT)));
    EXPECT_EQ(SendMessageW(list, LVM_GETBKCOLOR, 0, 0), static_cast<LRESULT>(GetSysColor(COLOR_WINDOW)));
    EXPECT_EQ(SendMessageW(list, LVM_GETTEXTBKCOLOR, 0, 0), static_cast<LRESULT>(GetSysColor(COLOR_WINDOW)));
    EXPECT_EQ(controlColours(view, WM_CTLCOLORSTATIC, IDC_STATUS), std::make_pair(GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNFACE)))
        << "the status line, not the skin's";
    EXPECT_EQ(controlColours(view, WM_CTLCOLOREDIT, IDC_SEARCH), std::make_pair(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOW)));
    EXPECT_EQ(controlColours(view, WM_CTLCOLORSTATIC, IDC_LOGO).first, GetSysColor(COLOR_HOTLIGHT)) << "the system's link colour";

    // New columns from the options keep the system's colours; a view opened again starts with them.
    EXPECT_EQ(host.configurePlugin(0), 1);
    for (HWND dialog : windowsCaptioned(L"Ranqo Options")) SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETBKCOLOR, 0, 0), static_cast<LRESULT>(GetSysColor(COLOR_WINDOW)));
    DestroyWindow(view);
    view = openView(1);
    ASSERT_NE(view, nullptr);
    list = viewList(view);
    EXPECT_EQ(SendMessageW(list, LVM_GETBKCOLOR, 0, 0), static_cast<LRESULT>(GetSysColor(COLOR_WINDOW)));
    EXPECT_EQ(controlColours(view, WM_CTLCOLORSTATIC, IDC_STATUS), std::make_pair(GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNFACE)));

    // Off again, told by a colour change this time: the skin's colours come back.
    fakeHighContrast = false;
    SendMessageW(host.mainWindow(), WM_SYSCOLORCHANGE, 0, 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETTEXTCOLOR, 0, 0), static_cast<LRESULT>(skinText));
    EXPECT_EQ(SendMessageW(list, LVM_GETBKCOLOR, 0, 0), static_cast<LRESULT>(skinBackground));
    EXPECT_EQ(controlColours(view, WM_CTLCOLORSTATIC, IDC_STATUS), skinStatus);
}

TEST_F(ViewLook, ADpiChangeScalesIconsAndWidthsAndTheFileKeepsThemAt96Dpi) {
    writeListFile(pluginFolder, {song(L"One", 10), song(L"Two", 5)});
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_NO_FATAL_FAILURE(patch());
    HWND view = openView(2);
    ASSERT_NE(view, nullptr);
    const HWND list = viewList(view);
    ASSERT_EQ(iconSize(view), 16);
    EXPECT_EQ(logoWidth(view), 16);
    const std::vector<int> at96 = widths(view);
    ASSERT_GE(at96.size(), 3u);
    selectViewRow(view, 1, true);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, 123);  // dragged, not yet taken

    // The host's window moved to a monitor at 150 %; its children hear it after it.
    fakeDpi = 144;
    SendMessageW(view, 0x02E3 /* WM_DPICHANGED_AFTERPARENT */, 0, 0);
    EXPECT_EQ(iconSize(view), 24) << "row icons at 24 pixels";
    EXPECT_EQ(logoWidth(view), 24) << "and the logo";
    std::vector<int> expected;
    for (std::size_t i = 0; i < at96.size(); ++i) expected.push_back(MulDiv(i == 1 ? 123 : at96[i], 3, 2));
    EXPECT_EQ(widths(view), expected) << "the drag taken at 96 DPI, then every width at 144";
    EXPECT_EQ(viewRowCount(view), 2) << "the rows stay";
    EXPECT_TRUE(viewRowSelected(view, 1)) << "and so does the selection";

    // Dragged at 144 DPI: stored at 96.
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 2, 150);
    NMHDR focus{list, IDC_LIST, static_cast<UINT>(NM_SETFOCUS)};
    SendMessageW(view, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&focus));
    DestroyWindow(view);
    view = openView(2);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(iconSize(view), 24) << "a new view at the window's DPI";
    EXPECT_EQ(widths(view)[2], 150);
    DestroyWindow(view);
    host.quitPlugins();
    const auto keys = readListFileKeys(pluginFolder + L"\\ml_ranqo_list.ini");
    EXPECT_EQ(keys.at(L"cwids0"), std::to_wstring(at96[0])) << "widths that were not dragged stay as they were";
    EXPECT_EQ(keys.at(L"cwids1"), L"123");
    EXPECT_EQ(keys.at(L"cwids2"), L"100");
}

// What a screen reader asks the list and the logo, as a client in this process asks it.
std::wstring accessibleName(IAccessible* object, long child) {
    VARIANT which{};
    which.vt = VT_I4;
    which.lVal = child;
    BSTR name = nullptr;
    if (object->get_accName(which, &name) != S_OK) return L"(failed)";
    std::wstring text = name ? name : L"";
    SysFreeString(name);
    return text;
}

TEST_F(ViewPlatform, ScreenReadersHearPlayingNewAndTheLogosName) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::vector<Song> songs{song(L"Fresh", 30), song(L"Heard", 20), song(L"Other", 10)};
    songs[0].old = 3;
    writeListFile(pluginFolder, songs);
    ASSERT_NO_FATAL_FAILURE(startHost());
    host.selectTreeItem(treeItemId());
    HWND view = host.currentView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 3; }, 2000));
    const std::wstring heard = songPath(songs[1], 1);
    SendMessageW(host.mainWindow(), 0x400, reinterpret_cast<WPARAM>(heard.c_str()), 13003);
    ReferenceHost::pump(100);  // registered: the current song
    host.setPlaying(1);

    IAccessible* list = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(viewList(view), OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&list)), S_OK);
    EXPECT_EQ(accessibleName(list, 1), L"Fresh, new");
    EXPECT_EQ(accessibleName(list, 2), L"Heard, playing");
    EXPECT_EQ(accessibleName(list, 3), L"Other");
    EXPECT_EQ(viewCell(view, 1, 0), L"Heard") << "the cell itself shows the title alone";
    host.setPlaying(0);
    EXPECT_EQ(accessibleName(list, 2), L"Heard") << "stopped: nothing plays";

    IAccessible* logo = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(GetDlgItem(view, IDC_LOGO), OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&logo)), S_OK);
    EXPECT_EQ(accessibleName(logo, CHILDID_SELF), L"Ranqo site");
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{};
    ASSERT_EQ(logo->get_accRole(self, &role), S_OK);
    EXPECT_EQ(role.vt, VT_I4);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_LINK);

    // The view goes while the reader still holds both: they answer an error from then on.
    DestroyWindow(view);
    EXPECT_EQ(accessibleName(list, 1), L"(failed)");
    EXPECT_EQ(accessibleName(logo, CHILDID_SELF), L"(failed)");
    list->Release();
    logo->Release();
    CoUninitialize();
}

}  // namespace
