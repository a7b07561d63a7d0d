// The view on a display at 144 DPI (150 %), as Wine shows it in a prefix set to that DPI
// (scripts/wine-at-dpi.sh): icons, column widths and the dialog font scale with the window,
// and the list file keeps every width at 96 DPI.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "res/resource.h"
#include "test_support_win32.h"

namespace {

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

class ViewAt144Dpi : public HostFixture {
protected:
    void SetUp() override {
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
        ASSERT_EQ(dpi, 144) << "this program runs in a prefix at 144 DPI (scripts/wine-at-dpi.sh 144)";
        HostFixture::SetUp();
    }
    HWND openView(int rows) {
        host.selectTreeItem(treeItemId());
        HWND view = host.currentView();
        if (view) ReferenceHost::pumpUntil([&] { return viewRowCount(view) == rows; }, 2000);
        return view;
    }
    static std::vector<int> widths(HWND view) {
        std::vector<int> shown;
        HWND list = viewList(view);
        for (int i = 0; i < Header_GetItemCount(ListView_GetHeader(list)); ++i)
            shown.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0)));
        return shown;
    }
};

TEST_F(ViewAt144Dpi, IconsWidthsAndFontScaleAndTheFileKeeps96Dpi) {
    // Title and Rating at widths of the user's own; the other columns at their defaults.
    writeListFile(pluginFolder, {song(L"One", 10), song(L"Two", 5)},
                  L"showrating=1\r\ncwids0=300\r\ncwids1=54\r\ncwids2=54\r\ncwids3=45\r\ncwids4=100\r\n"
                  L"cwids5=62\r\ncwids6=64\r\ncwids7=100\r\ncwids8=100\r\n");
    ASSERT_NO_FATAL_FAILURE(startHost());
    HWND view = openView(2);
    ASSERT_NE(view, nullptr);
    HWND list = viewList(view);

    int cx = 0, cy = 0;
    ImageList_GetIconSize(reinterpret_cast<HIMAGELIST>(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0)), &cx, &cy);
    EXPECT_EQ(cx, 24);
    EXPECT_EQ(cy, 24);
    EXPECT_EQ(logoWidth(view), 24) << "the logo as well";
    const std::vector<int> expected{450, 81, 81, 68, 150, 93, 96, 150, 150};
    EXPECT_EQ(widths(view), expected) << "every stored width at 150 %";
    LOGFONTW font{};
    ASSERT_TRUE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(view, IDC_SEARCH), WM_GETFONT, 0, 0)), sizeof font, &font));
    EXPECT_EQ(font.lfHeight, -MulDiv(8, 144, 72)) << "the dialog's 8 points at 144 DPI";

    // The row icons come from images of their own size: the icon resource holds a 24x24 image.
    HMODULE dll = host.plugins().at(0).module;
    HRSRC group = FindResourceW(dll, MAKEINTRESOURCEW(IDI_ROW_PLAYING), reinterpret_cast<LPCWSTR>(RT_GROUP_ICON));
    ASSERT_NE(group, nullptr);
    const int chosen = LookupIconIdFromDirectoryEx(static_cast<PBYTE>(LockResource(LoadResource(dll, group))), TRUE, 24, 24, LR_DEFAULTCOLOR);
    HRSRC image = FindResourceW(dll, MAKEINTRESOURCEW(chosen), reinterpret_cast<LPCWSTR>(RT_ICON));
    ASSERT_NE(image, nullptr);
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(dll, image)));
    EXPECT_EQ(header->biWidth, 24);

    // The user drags Title to 600 pixels and Size shut: stored at 96 DPI, the closed one not.
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 600);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 2, 0);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 3, 69);  // one pixel off a scaled 45 is still a drag
    NMHDR focus{list, IDC_LIST, static_cast<UINT>(NM_SETFOCUS)};
    SendMessageW(view, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&focus));
    DestroyWindow(view);
    host.quitPlugins();
    const auto keys = readListFileKeys(pluginFolder + L"\\ml_ranqo_list.ini");
    EXPECT_EQ(keys.at(L"cwids0"), L"400");
    EXPECT_EQ(keys.at(L"cwids1"), L"54") << "a width as it was set stays exactly as stored";
    EXPECT_EQ(keys.at(L"cwids2"), L"54");
    EXPECT_EQ(keys.at(L"cwids3"), L"46");
    EXPECT_EQ(keys.at(L"cwids4"), L"100");
}

}  // namespace
