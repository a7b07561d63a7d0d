// The plug-in as the host sees it: the real ml_ranqo.dll loaded into the reference host.
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "res/resource.h"
#include "test_support_win32.h"

namespace {

std::vector<LPARAM> requestNumbers(const ReferenceHost& host) {
    std::vector<LPARAM> numbers;
    for (const auto& r : host.libraryRequests) numbers.push_back(r.request);
    return numbers;
}

template <typename T>
std::uint32_t word(T* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// A record's words as the plug-in sent them, compared by literal position.
void expectWords(const LibraryRequestCopy& copy, const std::vector<std::uint32_t>& words, const char* what) {
    ASSERT_EQ(copy.record.size(), words.size()) << what;
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(copy.record[i], words[i]) << what << ", word " << i;
}

using Plain = ::testing::Test;
using PluginShell = HostFixture;

TEST_F(PluginShell, DescriptorCarriesOurCallbacksAndTheHostFields) {
    startHost();
    auto get = reinterpret_cast<void*(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(host.plugins()[0].module, "winampGetMediaLibraryPlugin")));
    ASSERT_NE(get, nullptr);
    const auto* d = static_cast<const std::uint32_t*>(get());
    EXPECT_EQ(static_cast<const void*>(d), plugin().address()) << "every call hands out the one descriptor";
    // Eight words: version, description, init, quit, message procedure, then the host's three.
    EXPECT_EQ(d[0], 0x15u);
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(d[1])), "Ranqo ML plugin 1.1");
    for (int i = 2; i <= 4; ++i) EXPECT_NE(d[i], 0u) << "callback word " << i;
    EXPECT_EQ(d[5], word(host.mainWindow()));
    EXPECT_EQ(d[6], word(host.libraryWindow()));
    EXPECT_EQ(d[7], word(host.plugins()[0].module));
}

// Each request the plug-in's init makes, by literal number, with each record word at its
// literal position. The id word goes out 0; the library writes the item's id back into it.
TEST_F(PluginShell, InitAddsTheTreeItemWithTheRequestOfTheHostVersion) {
    startHost(0x5030);
    ASSERT_EQ(requestNumbers(host), (std::vector<LPARAM>{0x140, 0x126}));
    const std::uint32_t module = word(host.plugins()[0].module);
    expectWords(host.libraryRequests[0], {module, 146, 0xFFFFFFFFu, 1, 0, 0}, "tree image");
    const HostTreeItem* shown = host.findTreeItem("Ranqo");
    ASSERT_NE(shown, nullptr);
    EXPECT_GE(shown->imageIndex, 0) << "bitmap 146 loaded into the tree's image list";
    const LibraryRequestCopy& item = host.libraryRequests[1];
    expectWords(item, {28, 0, 0, item.word(3), 0, 0, static_cast<std::uint32_t>(shown->imageIndex)}, "tree item");
    EXPECT_EQ(item.title, "Ranqo") << "the 8-bit title at word 3";
    EXPECT_EQ(send(0x103, shown->id), -1) << "the id the library wrote back is the plug-in's";

    host.destroy();
    startHost(0x502F);
    ASSERT_EQ(requestNumbers(host), (std::vector<LPARAM>{0x101}));
    const LibraryRequestCopy& old = host.libraryRequests[0];
    expectWords(old, {0, old.word(1), 1, 0}, "old tree item");
    EXPECT_EQ(old.title, "Ranqo") << "the 8-bit title at word 1";
    EXPECT_EQ(send(0x103, treeItemId()), -1);
}

TEST_F(PluginShell, SecondInitChangesNothing) {
    startHost();
    const std::size_t before = host.libraryRequests.size();
    EXPECT_EQ(plugin().init(), 0);
    EXPECT_EQ(host.libraryRequests.size(), before);
    EXPECT_EQ(host.treeItems().size(), 1u);
}

TEST_F(PluginShell, MessageProcTable) {
    startHost();
    const INT_PTR ours = treeItemId();
    const INT_PTR other = ours + 77;
    POINT nowhere{-30000, -30000};
    RECT treeRect{};
    GetWindowRect(host.treeWindow(), &treeRect);
    POINT onTree{treeRect.left + 5, treeRect.top + 5};
    const struct {
        INT_PTR type, p1, p2, p3, answer;
        const char* what;
    } rows[] = {
        {0x100, other, reinterpret_cast<INT_PTR>(host.paneWindow()), 0, 0, "another plug-in's item: no view"},
        {0x101, other, 0, reinterpret_cast<INT_PTR>(host.mainWindow()), 0, "another item's right-click"},
        {0x103, other, reinterpret_cast<INT_PTR>(&onTree), 0, 0, "another item dragged"},
        {0x104, other, reinterpret_cast<INT_PTR>(&onTree), 0, 0, "another item dropped"},
        {0x1FF, other, 0, 0, 0, "last tree type, other item"},
        {0x101, ours, 1, reinterpret_cast<INT_PTR>(host.mainWindow()), 1, "actions other than 0"},
        {0x102, ours, 0, 0, 0, "0x102"},
        {0x103, ours, reinterpret_cast<INT_PTR>(&onTree), 0, -1, "dragged over the tree"},
        {0x103, ours, reinterpret_cast<INT_PTR>(&nowhere), 0, -1, "dragged anywhere"},
        {0x104, ours, reinterpret_cast<INT_PTR>(&onTree), 0, 1, "dropped onto the tree"},
        {0x104, ours, reinterpret_cast<INT_PTR>(&nowhere), 0, 1, "dropped where no window is"},
        {0x104, ours, 0, 0, 1, "dropped without a point"},
        {0x105, ours, 0, 0, 0, "0x105"},
        {0x1FF, ours, 0, 0, 0, "0x1FF"},
        {0x300, 3, 55, 0, 0, "send-to for another source type"},
        {0x0FF, ours, 0, 0, 0, "below the tree range"},
        {0x200, ours, 0, 0, 0, "past the tree range"},
        {0x301, 0, 0, 0, 0, "unknown type"},
        {0x500, 0, 0, 0, 0, "unknown type"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(send(row.type, row.p1, row.p2, row.p3), row.answer) << row.what;
    }
    EXPECT_EQ(host.currentView(), nullptr);
    EXPECT_TRUE(host.sendToEntries.empty()) << "only source type 0 adds the entry";
    EXPECT_TRUE(windowsCaptioned(L"Ranqo Options").empty());
    EXPECT_TRUE(windowsCaptioned(L"About").empty());
}

TEST_F(PluginShell, SendToMenuForSourceTypeZeroAddsOurEntry) {
    startHost();
    EXPECT_EQ(send(0x300, 0, 4242), 0);
    ASSERT_EQ(host.sendToEntries.size(), 1u);
    EXPECT_EQ(host.sendToEntries[0].label, "ItemCacheEx");
    EXPECT_EQ(host.sendToEntries[0].context, 4242);
    EXPECT_EQ(host.sendToEntries[0].messageProc, plugin().messageProc());
    const LibraryRequestCopy& entry = host.libraryRequests.back();
    EXPECT_EQ(entry.request, 0x400);
    ASSERT_EQ(entry.record.size(), 3u);
    EXPECT_EQ(entry.word(1), 4242u) << "the context at word 1";
    EXPECT_EQ(entry.word(2), word(reinterpret_cast<void*>(plugin().messageProc()))) << "the procedure at word 2";
}

// Ends the tree item's menu from inside its modal loop, as a user pressing Escape would.
void CALLBACK dismissMenu(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    EndMenu();
}

TEST_F(PluginShell, RightClickMenuDismissedOpensNothing) {
    startHost();
    SetForegroundWindow(host.mainWindow());
    const UINT_PTR timer = SetTimer(nullptr, 0, 300, dismissMenu);
    ASSERT_NE(timer, 0u);
    EXPECT_EQ(host.rightClickTreeItem(treeItemId()), 1);
    ReferenceHost::pump(100);
    EXPECT_TRUE(windowsCaptioned(L"Ranqo Options").empty());
    EXPECT_TRUE(windowsCaptioned(L"About").empty());
}

// Picks the menu's item at a position from inside its modal loop, by keyboard.
int menuPick = 0;
void CALLBACK pickMenuItem(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND menuWindow = FindWindowW(L"#32768", nullptr);
    for (int i = 0; i <= menuPick; ++i) PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
}

std::wstring aboutText;
void CALLBACK readAndCloseAbout(HWND, UINT, UINT_PTR id, DWORD) {
    for (HWND box : windowsCaptioned(L"About")) {
        KillTimer(nullptr, id);
        wchar_t text[256] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 256);
        aboutText = text;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
}

TEST_F(PluginShell, TreeItemMenuOpensTheAboutBoxAndTheOptions) {
    startHost();
    SetForegroundWindow(host.mainWindow());
    menuPick = 0;
    aboutText.clear();
    SetTimer(nullptr, 0, 300, pickMenuItem);
    const UINT_PTR reader = SetTimer(nullptr, 0, 100, readAndCloseAbout);
    EXPECT_EQ(host.rightClickTreeItem(treeItemId()), 1) << "answered once the about box closed";
    KillTimer(nullptr, reader);
    EXPECT_EQ(aboutText, L"Ranqo \nMore information: ranqo.example.org");

    menuPick = 1;
    SetTimer(nullptr, 0, 300, pickMenuItem);
    EXPECT_EQ(host.rightClickTreeItem(treeItemId()), 1);
    const auto dialogs = windowsCaptioned(L"Ranqo Options");
    ASSERT_EQ(dialogs.size(), 1u) << "Configuration opens the options";
    EXPECT_EQ(GetWindow(dialogs[0], GW_OWNER), host.mainWindow());
    SendMessageW(dialogs[0], WM_COMMAND, IDOK, 0);
}

const int kFlagBoxes[] = {IDC_SHOW_SIZE, IDC_SHOW_LENGTH, IDC_SHOW_PLAY_COUNT, IDC_SHOW_PLAY_LENGTH,
                          IDC_SHOW_LAST_PLAYED, IDC_SHOW_FIRST_PLAYED, IDC_SHOW_CREATED, IDC_SHOW_RATING};

TEST_F(PluginShell, ConfigurationOpensOptionsWithDefaultTicksAndKeepsClicks) {
    startHost();
    EXPECT_EQ(host.configurePlugin(0), 1);
    auto dialogs = windowsCaptioned(L"Ranqo Options");
    ASSERT_EQ(dialogs.size(), 1u);
    HWND dialog = dialogs[0];
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), host.mainWindow());
    for (int id : kFlagBoxes) {
        EXPECT_EQ(IsDlgButtonChecked(dialog, id), id == IDC_SHOW_RATING ? BST_UNCHECKED : BST_CHECKED) << id;
    }

    // A second request opens a second dialog.
    EXPECT_EQ(send(0x400, reinterpret_cast<INT_PTR>(host.mainWindow())), 1);
    ASSERT_EQ(windowsCaptioned(L"Ranqo Options").size(), 2u);

    // Tick Rating, untick Size, then leave with Escape: the changes stay.
    SendMessageW(GetDlgItem(dialog, IDC_SHOW_RATING), BM_CLICK, 0, 0);
    SendMessageW(GetDlgItem(dialog, IDC_SHOW_SIZE), BM_CLICK, 0, 0);
    SetForegroundWindow(dialog);
    SetFocus(GetDlgItem(dialog, IDOK));
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
    ReferenceHost::pumpUntil([&] { return !IsWindow(dialog); }, 2000);
    EXPECT_FALSE(IsWindow(dialog)) << "Escape closes the dialog";
    for (HWND other : windowsCaptioned(L"Ranqo Options")) SendMessageW(other, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(windowsCaptioned(L"Ranqo Options").empty());

    host.configurePlugin(0);
    dialogs = windowsCaptioned(L"Ranqo Options");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(IsDlgButtonChecked(dialogs[0], IDC_SHOW_RATING), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialogs[0], IDC_SHOW_SIZE), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialogs[0], IDC_SHOW_LENGTH), BST_CHECKED);
    SendMessageW(dialogs[0], WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(windowsCaptioned(L"Ranqo Options").empty());
}

// Every box of the options dialog sets its own column's key in the list file. Box i is
// clicked in run r when bit r of i is set: three runs give each box its own pattern, so
// any two boxes bound to each other's column differ in at least one run.
TEST_F(PluginShell, EachOptionsBoxSetsItsOwnColumnInTheListFile) {
    struct Box {
        int id;
        const wchar_t* key;
        int initially;
    };
    const Box boxes[] = {
        {1092, L"showsize", 1},       {1093, L"showlength", 1},     {1094, L"showplaycount", 1},
        {1095, L"showplaylength", 1}, {1096, L"showlastp", 1},      {1097, L"showfirstp", 1},
        {1098, L"showcreated", 1},    {1099, L"showrating", 0},
    };
    const std::wstring listFile = pluginFolder + L"\\ml_ranqo_list.ini";
    startHost();
    for (int run = 0; run < 3; ++run) {
        if (run > 0) {
            ASSERT_EQ(host.loadPlugins(), 1u);
        }
        ASSERT_EQ(host.configurePlugin(0), 1);
        const auto dialogs = windowsCaptioned(L"Ranqo Options");
        ASSERT_EQ(dialogs.size(), 1u);
        for (int i = 0; i < 8; ++i) {
            if (i >> run & 1) SendMessageW(GetDlgItem(dialogs[0], boxes[i].id), BM_CLICK, 0, 0);
        }
        SendMessageW(dialogs[0], WM_COMMAND, IDOK, 0);
        host.quitPlugins();
        host.freePlugins();
        for (int i = 0; i < 8; ++i) {
            const int expected = (i >> run & 1) ? 1 - boxes[i].initially : boxes[i].initially;
            EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(L"ml_ex", boxes[i].key, -1, listFile.c_str())), expected)
                << "run " << run << ", box " << boxes[i].id;
        }
        ASSERT_TRUE(DeleteFileW(listFile.c_str()));  // the next run starts from the defaults
    }
}

// Each box shows and sets its own flag. Every box has its own 3-bit code: bit 0 is its flag in
// the first list file, and each run of the host clicks the boxes whose code has that run's
// bit, then quits. Two boxes bound to each other's flags differ in some bit, so some run
// shows the wrong box ticked or writes the wrong key.
TEST_F(PluginShell, EachOptionsBoxShowsAndSetsItsOwnFlag) {
    const struct {
        int id;
        const wchar_t* key;
        int code;
    } boxes[] = {
        {IDC_SHOW_SIZE, L"showsize", 0},         {IDC_SHOW_LENGTH, L"showlength", 1},
        {IDC_SHOW_PLAY_COUNT, L"showplaycount", 2}, {IDC_SHOW_PLAY_LENGTH, L"showplaylength", 3},
        {IDC_SHOW_LAST_PLAYED, L"showlastp", 4},  {IDC_SHOW_FIRST_PLAYED, L"showfirstp", 5},
        {IDC_SHOW_CREATED, L"showcreated", 6},    {IDC_SHOW_RATING, L"showrating", 7},
    };
    std::wstring list = L"[ml_ex]\r\n";
    for (const auto& box : boxes) list += std::wstring(box.key) + L"=" + std::to_wstring(box.code & 1) + L"\r\n";
    for (int k = 0; k < 9; ++k) list += L"cwids" + std::to_wstring(k) + L"=" + std::to_wstring(111 + k) + L"\r\n";
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(wchar_t));
    const std::wstring listPath = pluginFolder + L"\\ml_ranqo_list.ini";
    ASSERT_TRUE(writeFileBytes(listPath, bytes));

    int clickedBits = 1;  // the bits whose clicks the flags hold so far
    for (const int bit : {2, 4, 1}) {
        startHost();
        host.configurePlugin(0);
        const auto dialogs = windowsCaptioned(L"Ranqo Options");
        ASSERT_EQ(dialogs.size(), 1u);
        for (const auto& box : boxes) {
            const bool flag = __builtin_parity(box.code & clickedBits);
            EXPECT_EQ(IsDlgButtonChecked(dialogs[0], box.id), flag ? BST_CHECKED : BST_UNCHECKED)
                << "box " << box.id << " before the clicks on bit " << bit;
        }
        for (const auto& box : boxes)
            if (box.code & bit) SendMessageW(GetDlgItem(dialogs[0], box.id), BM_CLICK, 0, 0);
        SendMessageW(dialogs[0], WM_COMMAND, IDOK, 0);
        host.destroy();
        clickedBits ^= bit;

        const std::string saved = readFileBytes(listPath);
        ASSERT_GE(saved.size(), 2u);
        const std::wstring text(reinterpret_cast<const wchar_t*>(saved.data() + 2), (saved.size() - 2) / 2);
        for (const auto& box : boxes) {
            const int flag = __builtin_parity(box.code & clickedBits);
            EXPECT_NE(text.find(L"\n" + std::wstring(box.key) + L"=" + std::to_wstring(flag) + L"\r"), std::wstring::npos)
                << std::string(box.key, box.key + std::wcslen(box.key)) << " after the clicks on bit " << bit;
        }
        if (bit == 2) {
            // A click puts back the default widths of the columns now shown (Length, Created,
            // Play Count, First played) in place of the list file's; Title takes its minimum
            // without a view.
            const int widths[] = {250, 45, 100, 62, 100};
            for (int k = 0; k < 5; ++k)
                EXPECT_NE(text.find(L"\ncwids" + std::to_wstring(k) + L"=" + std::to_wstring(widths[k]) + L"\r"),
                          std::wstring::npos)
                    << "cwids" << k;
        }
    }
}

LRESULT CALLBACK countingSubclass(HWND w, UINT m, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR counter) {
    ++*reinterpret_cast<int*>(counter);
    return DefSubclassProc(w, m, wp, lp);
}

WNDPROC chainedPrevious = nullptr;
int chainedCalls = 0;
LRESULT CALLBACK chainedProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    ++chainedCalls;
    return CallWindowProcW(chainedPrevious, w, m, wp, lp);
}

void poke(HWND main) {
    const wchar_t path[] = L"C:\\Music\\after-unload.mp3";
    SendMessageW(main, 0x400, reinterpret_cast<WPARAM>(path), 13003);
    SendMessageW(main, 0x400, 0, 0);
    SendMessageW(main, WM_NULL, 0, 0);
    SendMessageW(main, WM_TIMER, 1, 0);
    ReferenceHost::pump(50);
}

TEST_F(PluginShell, QuitRestoresTheMainWindowProcedure) {
    HostOptions options;
    options.pluginDirectory = pluginFolder;
    options.dataDirectory = dataFolder;
    ASSERT_TRUE(host.create(options));
    const LONG_PTR original = GetWindowLongPtrW(host.mainWindow(), GWLP_WNDPROC);
    ASSERT_EQ(host.loadPlugins(), 1u);
    EXPECT_NE(GetWindowLongPtrW(host.mainWindow(), GWLP_WNDPROC), original) << "init hooks the main window";
    host.quitPlugins();
    EXPECT_EQ(GetWindowLongPtrW(host.mainWindow(), GWLP_WNDPROC), original);
    host.freePlugins();
    poke(host.mainWindow());
    EXPECT_EQ(SendMessageW(host.mainWindow(), 0x400, 0, 0), 0x5070);
}

TEST_F(PluginShell, QuitClosesOptionsDialogsLeftOpen) {
    startHost();
    host.configurePlugin(0);
    host.configurePlugin(0);
    const auto dialogs = windowsCaptioned(L"Ranqo Options");
    ASSERT_EQ(dialogs.size(), 2u);
    host.quitPlugins();
    host.freePlugins();
    for (HWND dialog : dialogs) EXPECT_FALSE(IsWindow(dialog)) << "its procedure would be gone with the DLL";
    ReferenceHost::pump(50);
}

// Notes whether a menu is up when it fires, and closes it.
bool menuWasShown = false;
void CALLBACK noteAndDismissMenu(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND menuWindow = FindWindowW(L"#32768", nullptr);
    menuWasShown = menuWindow && IsWindowVisible(menuWindow);
    EndMenu();
}

TEST_F(PluginShell, QuitFreesTheTreeItemMenu) {
    startHost();
    // The host's own quit forgets the descriptor; call ours directly, twice: the second
    // must find nothing left to free, and the fixture's teardown quits once more.
    plugin().quit();
    plugin().quit();
    SetForegroundWindow(host.mainWindow());
    menuWasShown = false;
    SetTimer(nullptr, 0, 300, noteAndDismissMenu);
    EXPECT_EQ(host.rightClickTreeItem(treeItemId()), 1);
    ReferenceHost::pump(400);
    EXPECT_FALSE(menuWasShown) << "the menu was freed at quit, not left to a destructor at unload";
}

TEST_F(PluginShell, NoCrashAfterUnloadWithOtherSubclassesOnTop) {
    startHost();
    HWND main = host.mainWindow();
    int counted = 0;
    ASSERT_TRUE(SetWindowSubclass(main, countingSubclass, 7, reinterpret_cast<DWORD_PTR>(&counted)));
    chainedPrevious = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chainedProc)));
    host.quitPlugins();
    host.freePlugins();
    counted = 0;
    chainedCalls = 0;
    poke(main);
    EXPECT_GT(counted, 0) << "the other subclass still runs";
    EXPECT_GT(chainedCalls, 0);
    EXPECT_EQ(SendMessageW(main, 0x400, 0, 0), 0x5070) << "the host still answers";
    SetWindowLongPtrW(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chainedPrevious));
    RemoveWindowSubclass(main, countingSubclass, 7);
}

// The resources other code and the host depend on, read back from the built DLL.
class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryExW((testProgramFolder() + L"\\ml_ranqo.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }
    HMODULE module = nullptr;
};

struct TemplateReader {
    const unsigned char* p;
    std::uint16_t word() { std::uint16_t v; std::memcpy(&v, p, 2); p += 2; return v; }
    std::uint32_t dword() { std::uint32_t v; std::memcpy(&v, p, 4); p += 4; return v; }
    std::wstring text() {
        std::wstring s;
        while (std::uint16_t c = word()) s.push_back(static_cast<wchar_t>(c));
        return s;
    }
    // A string or an ordinal (0xFFFF then the number, given back as "#n").
    std::wstring textOrOrdinal() {
        std::uint16_t first;
        std::memcpy(&first, p, 2);
        if (first == 0xFFFF) { word(); return L"#" + std::to_wstring(word()); }
        return text();
    }
    void alignDword(const unsigned char* base) { while ((p - base) % 4) ++p; }
};

TEST_F(Resources, OptionsDialogTemplateIsExact) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDD_OPTIONS), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    ASSERT_NE(found, nullptr);
    const auto* base = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    TemplateReader r{base};
    EXPECT_EQ(r.word(), 1);       // extended template
    EXPECT_EQ(r.word(), 0xFFFF);
    r.dword();                    // help id
    EXPECT_EQ(r.dword(), 0u);     // extended style
    EXPECT_EQ(r.dword(), 0x80C800C8u);
    const std::uint16_t count = r.word();
    EXPECT_EQ(count, 10);
    r.word(); r.word();           // x, y
    EXPECT_EQ(r.word(), 218);
    EXPECT_EQ(r.word(), 116);
    EXPECT_EQ(r.textOrOrdinal(), L"");  // no menu
    EXPECT_EQ(r.textOrOrdinal(), L"");  // default class
    EXPECT_EQ(r.text(), L"Ranqo Options");
    EXPECT_EQ(r.word(), 8);       // points
    EXPECT_EQ(r.word(), 400);     // weight
    r.word();                     // italic, charset
    EXPECT_EQ(r.text(), L"MS Shell Dlg");

    const struct {
        std::uint32_t id;
        const wchar_t* text;
        std::uint32_t style;
        std::uint16_t x, y, cx, cy;
    } controls[] = {
        {1, L"OK", 0x50010001, 166, 100, 50, 14},
        {0xFFFFFFFF, L"Columns to show", 0x50000007, 3, 5, 82, 103},
        {1092, L"Song size", 0x50010003, 11, 16, 46, 10},
        {1093, L"Song length", 0x50010003, 11, 27, 54, 10},
        {1094, L"Play count", 0x50010003, 11, 49, 49, 10},
        {1095, L"Play length", 0x50010003, 11, 60, 51, 10},
        {1096, L"Last played", 0x50010003, 11, 71, 53, 10},
        {1097, L"First played", 0x50010003, 11, 82, 53, 10},
        {1098, L"Created", 0x50010003, 11, 38, 42, 10},
        {1099, L"Rating", 0x50010003, 11, 93, 37, 10},
    };
    for (const auto& c : controls) {
        r.alignDword(base);
        r.dword();  // help id
        EXPECT_EQ(r.dword(), 0u) << c.id;
        EXPECT_EQ(r.dword(), c.style) << c.id;
        EXPECT_EQ(r.word(), c.x);
        EXPECT_EQ(r.word(), c.y);
        EXPECT_EQ(r.word(), c.cx);
        EXPECT_EQ(r.word(), c.cy);
        EXPECT_EQ(r.dword(), c.id);
        EXPECT_EQ(r.textOrOrdinal(), L"#128") << "button class";
        EXPECT_EQ(r.textOrOrdinal(), c.text);
        const std::uint16_t extra = r.word();
        r.p += extra;
    }
}

TEST_F(Resources, ViewDialogTemplateIsExact) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(221), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    ASSERT_NE(found, nullptr);
    const auto* base = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    TemplateReader r{base};
    EXPECT_EQ(r.word(), 1);  // extended template: the search box has an extended style
    EXPECT_EQ(r.word(), 0xFFFF);
    r.dword();
    EXPECT_EQ(r.dword(), 0u);
    // The listed style, plus the shell font (DS_SHELLFONT) and DS_NOFAILCREATE: a control
    // that cannot be made (the link, outside common controls 6) does not cost the view.
    EXPECT_EQ(r.dword(), 0x46000440u | DS_SHELLFONT | DS_NOFAILCREATE);
    EXPECT_EQ(r.word(), 6);
    r.word(); r.word();
    EXPECT_EQ(r.word(), 291);
    EXPECT_EQ(r.word(), 274);
    EXPECT_EQ(r.textOrOrdinal(), L"");
    EXPECT_EQ(r.textOrOrdinal(), L"");
    EXPECT_EQ(r.text(), L"") << "no caption";
    EXPECT_EQ(r.word(), 8);
    EXPECT_EQ(r.word(), 400);  // weight
    r.word();                  // italic, charset
    EXPECT_EQ(r.text(), L"MS Shell Dlg 2") << "the shell font: every script, and it scales";

    const struct {
        std::uint32_t id;
        const wchar_t* windowClass;  // a compiler may also write a standard class as its ordinal
        const wchar_t* ordinal;
        const wchar_t* text;
        std::uint32_t style, exStyle;
        std::uint16_t x, y, cx, cy;
    } controls[] = {
        {1001, L"Static", L"#130", L"Text...", 0x50020000, 0, 0, 264, 238, 8},
        {1064, L"Static", L"#130", L"Search:", 0x50020000, 0, 260, 3, 26, 8},
        {1006, L"Edit", L"#129", L"", 0x50810080, 0x200, 231, 12, 56, 12},
        {1031, L"SysListView32", L"", L"", 0x50011049, 0, 0, 41, 289, 220},
        {1082, L"SysLink", L"", L"<a href=\"https://ranqo.example.org/\">Ranqo site</a>", 0x50010000, 0, 243, 264, 46, 8},
        {1091, L"Static", L"#130", L"#141", 0x50000903, 0, 3, 0, 20, 20},
    };
    for (const auto& c : controls) {
        r.alignDword(base);
        r.dword();
        EXPECT_EQ(r.dword(), c.exStyle) << c.id;
        EXPECT_EQ(r.dword(), c.style) << c.id;
        EXPECT_EQ(r.word(), c.x) << c.id;
        EXPECT_EQ(r.word(), c.y) << c.id;
        EXPECT_EQ(r.word(), c.cx) << c.id;
        EXPECT_EQ(r.word(), c.cy) << c.id;
        EXPECT_EQ(r.dword(), c.id);
        const std::wstring windowClass = r.textOrOrdinal();
        EXPECT_TRUE(windowClass == c.ordinal || lstrcmpiW(windowClass.c_str(), c.windowClass) == 0) << c.id;
        EXPECT_EQ(r.textOrOrdinal(), c.text) << c.id;
        const std::uint16_t extra = r.word();
        r.p += extra;
    }
}

TEST_F(Resources, ViewIconsAre16By16With32BitColourAndAMask) {
    for (int id : {141, 143, 148, 151}) {
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
        ASSERT_NE(icon, nullptr) << id;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info)) << id;
        BITMAP colour{}, mask{};
        ASSERT_NE(info.hbmColor, nullptr) << id;
        GetObjectW(info.hbmColor, sizeof colour, &colour);
        GetObjectW(info.hbmMask, sizeof mask, &mask);
        EXPECT_EQ(colour.bmWidth, 16) << id;
        EXPECT_EQ(colour.bmHeight, 16) << id;
        EXPECT_EQ(colour.bmBitsPixel, 32) << id;
        EXPECT_EQ(mask.bmWidth, 16) << id;
        EXPECT_EQ(mask.bmBitsPixel, 1) << id;
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST_F(Resources, ContextMenuHasThePopUpsInOrder) {
    HMENU menu = LoadMenuW(module, MAKEINTRESOURCEW(IDM_CONTEXT));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    const std::vector<std::vector<std::pair<UINT, std::wstring>>> expected{
        {{40002, L"About Ranqo Plugin"}, {40003, L"Configuration"}, {40020, L"Export ranking..."}},
        {{40005, L"Play"}, {40006, L"Enqueue"}, {0, L""}, {40013, L"View file info"}, {0, L""}, {40007, L"Clear from list"}},
        {{40005, L"Play"}, {40006, L"Enqueue"}, {0, L""}, {40007, L"Clear from list"}},
    };
    for (int popup = 0; popup < 3; ++popup) {
        wchar_t caption[64] = {};
        GetMenuStringW(menu, popup, caption, 64, MF_BYPOSITION);
        EXPECT_STREQ(caption, L"TreeItemContext");
        HMENU sub = GetSubMenu(menu, popup);
        ASSERT_EQ(GetMenuItemCount(sub), static_cast<int>(expected[popup].size()));
        for (int i = 0; i < GetMenuItemCount(sub); ++i) {
            MENUITEMINFOW info{};
            wchar_t text[64] = {};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
            info.dwTypeData = text;
            info.cch = 64;
            ASSERT_TRUE(GetMenuItemInfoW(sub, i, TRUE, &info));
            const auto& [id, label] = expected[popup][i];
            if (id == 0) {
                EXPECT_TRUE(info.fType & MFT_SEPARATOR) << popup << "/" << i;
            } else {
                EXPECT_EQ(info.wID, id);
                EXPECT_EQ(std::wstring(text), label);
            }
        }
    }
    DestroyMenu(menu);
}

TEST_F(Resources, TreeBitmapAndVersionInfo) {
    HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(IDB_TREE), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(info.bmHeight, 16);
    DeleteObject(bitmap);

    const std::wstring path = testProgramFolder() + L"\\ml_ranqo.dll";
    DWORD ignored = 0;
    std::vector<unsigned char> block(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
    auto value = [&](const wchar_t* name) {
        wchar_t* text = nullptr;
        UINT size = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        return VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&text), &size) && text ? std::wstring(text)
                                                                                                      : std::wstring();
    };
    EXPECT_EQ(value(L"ProductName"), L"Ranqo");
    EXPECT_EQ(value(L"OriginalFilename"), L"ml_ranqo.dll");
    EXPECT_FALSE(value(L"FileDescription").empty());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
}

}  // namespace
