// The hyperlink control on windows of the test's own: what it keeps in window properties,
// that a destroyed control gets back everything that was its own, and that procedures put on
// top of the link later stay in the chain to the end.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <vector>

#include "view/hyperlink_win32.h"

namespace {

const wchar_t* const kProperties[] = {L"_Hyperlink_Original_Font_", L"_Hyperlink_Underline_Font_", L"_Hyperlink_From_Static_"};

WNDPROC staticProc = nullptr;  // the system's static control procedure
HFONT plainFont = nullptr;

// What a control looked like while the link handed WM_DESTROY on, and which of the
// procedures set on top of the links later still saw the windows' last message.
struct AtDestroy {
    int controls = 0;
    int controlsRestored = 0;
    int parentsDestroyed = 0;
    int lateSubclassEnds = 0;   // WM_NCDESTROY seen by a common-controls subclass set later
    int lateProcedureEnds = 0;  // ... and by a procedure set later with SetWindowLongPtrW
} seen;

LRESULT CALLBACK ownStaticProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        ++seen.controls;
        bool clean = true;
        for (const wchar_t* name : kProperties) clean = clean && !GetPropW(control, name);
        clean = clean && reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)) == plainFont;
        if (clean) ++seen.controlsRestored;
    }
    return CallWindowProcW(staticProc, control, message, wParam, lParam);
}

LRESULT CALLBACK parentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CTLCOLORSTATIC: return reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH));
    case WM_DESTROY: ++seen.parentsDestroyed; return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK lateSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
    if (message == WM_NCDESTROY) {
        ++seen.lateSubclassEnds;
        RemoveWindowSubclass(window, lateSubclass, id);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// One procedure set with SetWindowLongPtrW per window, the one it replaced kept by window.
struct Replaced {
    HWND window;
    WNDPROC previous;
};
std::vector<Replaced> replaced;
LRESULT CALLBACK lateProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC previous = nullptr;
    for (const Replaced& r : replaced)
        if (r.window == window) previous = r.previous;
    if (message == WM_NCDESTROY) ++seen.lateProcedureEnds;
    return CallWindowProcW(previous, window, message, wParam, lParam);
}
void putOnTop(HWND window) {
    SetWindowSubclass(window, lateSubclass, 9, 0);
    replaced.push_back({window, reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(lateProcedure)))});
}

class Hyperlink : public ::testing::Test {
protected:
    void SetUp() override {
        seen = {};
        replaced.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = parentProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"HyperlinkTestParent";
        RegisterClassW(&wc);
        parent = CreateWindowW(L"HyperlinkTestParent", L"links", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                               nullptr, wc.hInstance, nullptr);
        ASSERT_NE(parent, nullptr);
        plainFont = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
        first = control(L"first", 10);
        second = control(L"second", 40);
        other = control(L"other", 70);
    }
    void TearDown() override {
        if (IsWindow(parent)) DestroyWindow(parent);
        DeleteObject(plainFont);
        UnregisterClassW(L"HyperlinkTestParent", GetModuleHandleW(nullptr));
    }
    // A static with the plain font, whose procedure is the test's own before it becomes a link.
    HWND control(const wchar_t* text, int y) {
        HWND c = CreateWindowW(L"STATIC", text, WS_CHILD | WS_VISIBLE, 10, y, 100, 20, parent, nullptr, nullptr, nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(plainFont), FALSE);
        staticProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ownStaticProc)));
        return c;
    }
    static HFONT fontOf(HWND c) { return reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)); }

    HWND parent = nullptr, first = nullptr, second = nullptr, other = nullptr;
};

TEST_F(Hyperlink, TwoLinksOneParentSubclassAndTheLinkColour) {
    EXPECT_TRUE(makeHyperlink(first));
    const LONG_PTR parentAfterFirst = GetWindowLongPtrW(parent, GWLP_WNDPROC);
    EXPECT_TRUE(makeHyperlink(parent, GetDlgCtrlID(second)));
    EXPECT_TRUE(makeHyperlink(second)) << "a link made twice stays one link";
    EXPECT_EQ(GetWindowLongPtrW(parent, GWLP_WNDPROC), parentAfterFirst) << "subclassed once";
    for (HWND link : {first, second}) {
        EXPECT_EQ(GetPropW(link, L"_Hyperlink_From_Static_"), reinterpret_cast<HANDLE>(1));
        EXPECT_EQ(GetPropW(link, L"_Hyperlink_Original_Font_"), plainFont);
        EXPECT_TRUE(GetWindowLongPtrW(link, GWL_STYLE) & SS_NOTIFY);
        LOGFONTW underline{};
        ASSERT_TRUE(GetObjectW(GetPropW(link, L"_Hyperlink_Underline_Font_"), sizeof underline, &underline));
        EXPECT_TRUE(underline.lfUnderline);
        EXPECT_EQ(underline.lfHeight, -12);
    }

    HDC dc = CreateCompatibleDC(nullptr);
    for (HWND c : {first, second, other}) {
        SetTextColor(dc, RGB(1, 2, 3));
        const LRESULT brush = SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(c));
        EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH))) << "the parent's own answer";
        EXPECT_EQ(GetTextColor(dc), c == other ? RGB(1, 2, 3) : kHyperlinkColour);
    }
    DeleteDC(dc);
}

TEST_F(Hyperlink, AParentThatColoursItsLinksItselfIsNotSubclassed) {
    const LONG_PTR parentProcedure = GetWindowLongPtrW(parent, GWLP_WNDPROC);
    EXPECT_TRUE(makeHyperlink(parent, GetDlgCtrlID(first), LinkParent::ColoursItself));
    EXPECT_EQ(GetWindowLongPtrW(parent, GWLP_WNDPROC), parentProcedure) << "the parent's messages pass nothing of ours";
    EXPECT_EQ(GetPropW(first, L"_Hyperlink_From_Static_"), reinterpret_cast<HANDLE>(1)) << "a link all the same";
    HDC dc = CreateCompatibleDC(nullptr);
    for (HWND c : {first, other}) {
        SetTextColor(dc, RGB(1, 2, 3));
        SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(c));
        EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3)) << "the parent's own colours";
        EXPECT_EQ(colourHyperlinkText(dc, c), c == first);
        EXPECT_EQ(GetTextColor(dc), c == first ? kHyperlinkColour : RGB(1, 2, 3)) << "the link colour where the parent asks";
    }
    EXPECT_FALSE(colourHyperlinkText(dc, nullptr));
    DeleteDC(dc);
}

TEST_F(Hyperlink, HoverUnderlinesAndCapturesUntilTheMouseLeaves) {
    makeHyperlink(first);
    const auto underline = static_cast<HFONT>(GetPropW(first, L"_Hyperlink_Underline_Font_"));
    EXPECT_EQ(SendMessageW(first, WM_SETCURSOR, reinterpret_cast<WPARAM>(first), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), TRUE);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));

    SendMessageW(first, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(fontOf(first), underline);
    EXPECT_EQ(GetCapture(), first);
    SendMessageW(first, WM_MOUSEMOVE, 0, MAKELPARAM(50, 10));  // still inside
    EXPECT_EQ(fontOf(first), underline);
    EXPECT_EQ(GetCapture(), first);
    SendMessageW(first, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(-20), 5));  // left of it
    EXPECT_EQ(fontOf(first), plainFont);
    EXPECT_NE(GetCapture(), first);
}

TEST_F(Hyperlink, DestructionGivesBackFontAndPropertiesAndKeepsLaterSubclassesInTheChain) {
    makeHyperlink(first);
    makeHyperlink(second);
    SendMessageW(first, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));  // hovered: the underline is in use
    ReleaseCapture();
    // What the host or another plug-in may put on our windows afterwards, both ways.
    putOnTop(first);
    putOnTop(parent);
    const HANDLE underline = GetPropW(first, L"_Hyperlink_Underline_Font_");
    DestroyWindow(first);
    EXPECT_EQ(seen.controls, 1);
    EXPECT_EQ(seen.controlsRestored, 1) << "plain font, no property left";
    EXPECT_EQ(GetObjectType(underline), 0u) << "the underlined copy is deleted";
    EXPECT_NE(GetObjectType(plainFont), 0u) << "the plain font is not ours";
    EXPECT_EQ(seen.lateSubclassEnds, 1) << "a later subclass of the link saw its end";
    EXPECT_EQ(seen.lateProcedureEnds, 1) << "so did a procedure set on top of it";
    EXPECT_EQ(GetPropW(second, L"_Hyperlink_From_Static_"), reinterpret_cast<HANDLE>(1)) << "the other link stays";

    DestroyWindow(parent);
    EXPECT_EQ(seen.controls, 3);
    EXPECT_EQ(seen.controlsRestored, 3);
    EXPECT_EQ(seen.parentsDestroyed, 1) << "the parent's own procedure ran its end";
    EXPECT_EQ(seen.lateSubclassEnds, 2) << "and the subclass set on it later too";
    EXPECT_EQ(seen.lateProcedureEnds, 2);
}

TEST_F(Hyperlink, AControlWithoutAFontGetsAnUnderlinedSystemFont) {
    SendMessageW(other, WM_SETFONT, 0, FALSE);
    makeHyperlink(other);
    EXPECT_EQ(GetPropW(other, L"_Hyperlink_Original_Font_"), nullptr);
    LOGFONTW underline{}, system{};
    ASSERT_TRUE(GetObjectW(GetPropW(other, L"_Hyperlink_Underline_Font_"), sizeof underline, &underline));
    GetObjectW(GetStockObject(SYSTEM_FONT), sizeof system, &system);
    EXPECT_TRUE(underline.lfUnderline);
    EXPECT_EQ(underline.lfHeight, system.lfHeight);
    EXPECT_STREQ(underline.lfFaceName, system.lfFaceName);
    EXPECT_TRUE(makeHyperlink(nullptr));
    EXPECT_TRUE(makeHyperlink(parent, 4242)) << "no such item";
}

}  // namespace
