// ml_fakeview.dll: a small Media Library plug-in of the tests' own that exercises the host's
// view pane and skin the way a real view does (a child dialog in the pane, the skin functions,
// an anchor table, a skinned list), and writes down what the host does to it. It declares the
// host's language itself, from the numbers the host speaks.
#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iterator>

#include "fake_view_probe.h"

namespace {

using MessageProc = INT_PTR(__cdecl*)(INT_PTR, INT_PTR, INT_PTR, INT_PTR);
struct Descriptor {
    std::int32_t version;
    const char* description;
    int(__cdecl* init)();
    void(__cdecl* quit)();
    MessageProc messageProc;
    HWND hostWindow;
    HWND libraryParent;
    HINSTANCE instance;
};
static_assert(sizeof(Descriptor) == 32 && offsetof(Descriptor, messageProc) == 16 && offsetof(Descriptor, instance) == 28);

struct TreeItem {
    std::int32_t size, id, parentId;
    const char* title;
    std::int32_t titleLength, hasChildren, imageIndex;
};
static_assert(sizeof(TreeItem) == 28 && offsetof(TreeItem, title) == 12);

struct AnchorEntry {
    std::int32_t controlId;
    std::uint32_t anchor;
    std::int32_t rect[4];
};
static_assert(sizeof(AnchorEntry) == 24 && offsetof(AnchorEntry, rect) == 8);

struct DropItem {
    std::int32_t type;
    const wchar_t* data;
    std::int32_t result, x, y, flags, last;
};
static_assert(sizeof(DropItem) == 28 && offsetof(DropItem, result) == 8);

using ColourFunction = COLORREF(__cdecl*)(int);
using DialogMessageFunction = INT_PTR(__cdecl*)(HWND, UINT, WPARAM, LPARAM);
using ResizeFunction = void(__cdecl*)(HWND, AnchorEntry*, int);

constexpr UINT kLibraryMessage = 0x1400;

int __cdecl fakeInit();
void __cdecl fakeQuit();
INT_PTR __cdecl fakeMessageProc(INT_PTR, INT_PTR, INT_PTR, INT_PTR);

Descriptor descriptor{0x15, "Fake view plug-in", fakeInit, fakeQuit, fakeMessageProc, nullptr, nullptr, nullptr};
FakeViewProbe probe;
std::int32_t viewItem = 0;
std::int32_t plainItem = 0;
AnchorEntry anchors[kFakeAnchorCount];

LRESULT ask(WPARAM argument, LPARAM request) { return SendMessageW(descriptor.libraryParent, kLibraryMessage, argument, request); }

std::int32_t addItem(const char* title) {
    TreeItem item{28, 0, 0, title, 0, 0, -1};
    ask(reinterpret_cast<WPARAM>(&item), 0x126);
    return item.id;
}

void createControls(HWND dialog) {
    RECT c{};
    GetClientRect(dialog, &c);
    const int w = c.right, h = c.bottom;
    probe.initialClient = SIZE{w, h};
    struct {
        const wchar_t* cls;
        const wchar_t* text;
        DWORD style;
        int x, y, cx, cy;
    } controls[kFakeAnchorCount] = {
        {L"STATIC", L"Status", 0, 0, h - 16, w - 70, 12},
        {L"STATIC", L"Link", 0, w - 64, h - 16, 60, 12},
        {WC_LISTVIEWW, L"", LVS_REPORT | WS_BORDER, 0, 40, w - 4, h - 60},
        {L"STATIC", L"Search:", 0, w - 130, 4, 40, 12},
        {L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL, w - 86, 20, 80, 16},
    };
    for (int i = 0; i < kFakeAnchorCount; ++i) {
        const auto& k = controls[i];
        CreateWindowExW(0, k.cls, k.text, WS_CHILD | WS_VISIBLE | k.style, k.x, k.y, k.cx, k.cy, dialog,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFakeControlIds[i])), descriptor.instance, nullptr);
        probe.initialRects[i] = RECT{k.x, k.y, k.x + k.cx, k.y + k.cy};
        anchors[i] = AnchorEntry{kFakeControlIds[i], kFakeAnchors[i], {0, 0, 0, 0}};
    }
    HWND list = GetDlgItem(dialog, 1031);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 160;
    column.pszText = const_cast<wchar_t*>(L"Title");
    ListView_InsertColumn(list, 0, &column);
    column.pszText = const_cast<wchar_t*>(L"Rating");
    column.cx = 80;
    ListView_InsertColumn(list, 1, &column);
}

INT_PTR onInitDialog(HWND dialog) {
    probe.view = dialog;
    ++probe.viewsCreated;
    probe.colourFunction = reinterpret_cast<void*>(ask(1, 0x600));
    probe.dialogMessageFunction = reinterpret_cast<void*>(ask(2, 0x600));
    probe.resizeInitFunction = reinterpret_cast<void*>(ask(32, 0x600));
    probe.resizeFunction = reinterpret_cast<void*>(ask(33, 0x600));
    createControls(dialog);
    if (auto init = reinterpret_cast<ResizeFunction>(probe.resizeInitFunction)) init(dialog, anchors, kFakeAnchorCount);
    HWND list = GetDlgItem(dialog, 1031);
    if (probe.font) DeleteObject(probe.font);
    probe.font = reinterpret_cast<HFONT>(ask(66, 0x600));
    if (probe.font) SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(probe.font), FALSE);
    ask(reinterpret_cast<WPARAM>(list), 0x500);
    return FALSE;
}

void onDrop(const DropItem& item) {
    if (probe.dropCount < static_cast<int>(std::size(probe.drops))) {
        FakeDropSeen& seen = probe.drops[probe.dropCount];
        seen.type = item.type;
        seen.hadData = item.data != nullptr;
        seen.flags = item.flags;
        if (item.data) std::wcsncpy(seen.firstName, item.data, MAX_PATH - 1);
    }
    ++probe.dropCount;
}

INT_PTR CALLBACK viewProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (auto skin = reinterpret_cast<DialogMessageFunction>(probe.dialogMessageFunction)) {
        if (INT_PTR answer = skin(dialog, message, wParam, lParam)) return answer;
    }
    switch (message) {
    case WM_INITDIALOG: return onInitDialog(dialog);
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED)
            if (auto resize = reinterpret_cast<ResizeFunction>(probe.resizeFunction)) resize(dialog, anchors, kFakeAnchorCount);
        return TRUE;
    case WM_DISPLAYCHANGE:
        ++probe.displayChanges;
        return TRUE;
    case 0x8800:
        if (lParam == 0x100 && wParam) {
            auto* item = reinterpret_cast<DropItem*>(wParam);
            onDrop(*item);
            if (item->type == 6) item->result = 1;
        }
        return TRUE;
    case WM_DESTROY:
        ++probe.viewsDestroyed;
        probe.view = nullptr;
        return TRUE;
    }
    return FALSE;
}

HWND createView(HWND parent) {
    struct alignas(4) Template {
        DLGTEMPLATE dialog;
        WORD menu, windowClass, title;
    } t{};
    t.dialog.style = WS_CHILD | DS_CONTROL | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    t.dialog.cx = 240;
    t.dialog.cy = 180;
    return CreateDialogIndirectParamW(descriptor.instance, &t.dialog, parent, viewProc, 0);
}

bool insideView(HWND window) {
    return probe.view && window && (window == probe.view || IsChild(probe.view, window));
}

int __cdecl fakeInit() {
    viewItem = addItem(kFakeViewItemTitle);
    plainItem = addItem(kFakePlainItemTitle);
    return 0;
}

void __cdecl fakeQuit() {
    ++probe.quits;
    if (probe.destroyViewAtQuit && probe.view && IsWindow(probe.view)) DestroyWindow(probe.view);
    if (probe.font) DeleteObject(probe.font);
    probe.font = nullptr;
}

INT_PTR __cdecl fakeMessageProc(INT_PTR type, INT_PTR param1, INT_PTR param2, INT_PTR) {
    if (param1 == plainItem) return 0;
    if (param1 != viewItem) return 0;
    switch (type) {
    case 0x100: return reinterpret_cast<INT_PTR>(createView(reinterpret_cast<HWND>(param2)));
    case 0x103:
    case 0x104: {
        const POINT at = param2 ? *reinterpret_cast<const POINT*>(param2) : POINT{-1, -1};
        if (probe.treeDragCount < static_cast<int>(std::size(probe.treeDrags)))
            probe.treeDrags[probe.treeDragCount] = FakeTreeDragSeen{type, at};
        ++probe.treeDragCount;
        if (type == 0x103) return -1;
        return insideView(WindowFromPoint(at)) ? -1 : 1;
    }
    }
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) void* __cdecl winampGetMediaLibraryPlugin() { return &descriptor; }
extern "C" __declspec(dllexport) FakeViewProbe* __cdecl fakeViewProbe() { return &probe; }
