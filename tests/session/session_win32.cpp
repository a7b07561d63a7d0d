#include "tests/session/session_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>

#include "host/reference_host_win32.h"
#include "host/synthetic_input_win32.h"
#include "res/resource.h"
#include "tests/fixtures/sound_files.h"

namespace {

constexpr int kEarlierRunSongs = 2;  // the first two of sessionSongs()

void pump(DWORD milliseconds) { ReferenceHost::pump(milliseconds); }

// A person at the machine: every move, click and key goes through the system's input queue
// and reaches whatever window is under the pointer or has the focus, as real input does.
class Person {
public:
    void moveTo(POINT at) {
        mouseTo(at);
        pump(30);
    }
    // The button's press and release are queued together: the list and the tree watch for a
    // drag inside their press handling, reading the queue until the button comes up.
    void click(POINT at, bool right = false) {
        moveTo(at);
        mouse(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
        mouse(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
        pump(150);
    }
    void controlClick(POINT at) {
        moveTo(at);
        key(VK_CONTROL, false);
        mouse(MOUSEEVENTF_LEFTDOWN);
        mouse(MOUSEEVENTF_LEFTUP);
        key(VK_CONTROL, true);
        pump(150);
    }
    void doubleClick(POINT at) {
        moveTo(at);
        for (int i = 0; i < 2; ++i) {
            mouse(MOUSEEVENTF_LEFTDOWN);
            mouse(MOUSEEVENTF_LEFTUP);
        }
        pump(200);
    }
    // Press at from, move there in small steps, release at to; during(...) runs just before
    // the release, while the drag hovers over its target.
    void drag(POINT from, POINT to, const std::function<void()>& during) {
        moveTo(from);
        // The press and the first moves past the drag distance are queued together, for the
        // list's own watch for a drag to read.
        mouse(MOUSEEVENTF_LEFTDOWN);
        for (int i = 1; i <= 3; ++i) mouseTo(POINT{from.x + 8 * i, from.y + 8 * i});
        pump(150);
        constexpr int kSteps = 12;
        for (int i = 1; i <= kSteps; ++i)
            moveTo(POINT{from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps});
        pump(200);
        if (during) during();
        mouse(MOUSEEVENTF_LEFTUP);
        pump(200);
    }
    void key(WORD vk, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        SendInput(1, &in, sizeof in);
    }
    void tap(WORD vk) {
        key(vk, false);
        key(vk, true);
    }
    void type(const std::wstring& text) { typeText(text); }
    void closeWindowWithKeys() {
        key(VK_MENU, false);
        tap(VK_F4);
        key(VK_MENU, true);
    }

private:
    static void mouseTo(POINT at) { sendMouseAt(0, at); }
    static void mouse(DWORD flags) { sendMouseButton(flags); }
};

// A point near the bottom right of the window's client area, on screen.
POINT bottomOf(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    POINT p{r.right - 30, r.bottom - 8};
    ClientToScreen(window, &p);
    return p;
}

POINT centreOnScreen(HWND window, RECT r) {
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(window, &p);
    return p;
}

std::wstring cellText(HWND list, int row, int column) {
    wchar_t text[1024] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 1024;
    const auto n = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return std::wstring(text, static_cast<std::size_t>(std::max<LRESULT>(n, 0)));
}

int columnNamed(HWND list, const wchar_t* header) {
    HWND headerWindow = ListView_GetHeader(list);
    for (int i = 0; i < Header_GetItemCount(headerWindow); ++i) {
        wchar_t text[64] = {};
        HDITEMW item{};
        item.mask = HDI_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        Header_GetItem(headerWindow, i, &item);
        if (std::wstring(text) == header) return i;
    }
    return -1;
}

// One run of the host: its windows on screen, the plug-in loaded, a person at the keyboard.
class Run {
public:
    Run(const std::wstring& root, SessionReport& report, const SessionShot& shot) : root(root), report(report), shot(shot) {}
    ~Run() { host.destroy(); }

    bool start(const std::vector<std::wstring>& playlist) {
        HostOptions options;
        options.pluginDirectory = root + L"\\Plugins";
        options.dataDirectory = root + L"\\data";
        if (!host.create(options)) return fail(L"the host did not start");
        for (const std::wstring& file : playlist) host.addToPlaylist(file);
        if (host.loadPlugins() != 1) return fail(L"the plug-in did not load");
        SetWindowPos(host.mainWindow(), HWND_TOP, 10, 10, 1180, 820, SWP_SHOWWINDOW);
        SetForegroundWindow(host.mainWindow());
        pump(300);
        return true;
    }
    bool openView() {
        step("opening the view");
        const HostTreeItem* item = host.findTreeItem("Ranqo");
        if (!item) return fail(L"no Ranqo tree item");
        RECT r{};
        TreeView_GetItemRect(host.treeWindow(), item->item, &r, TRUE);
        person.click(centreOnScreen(host.treeWindow(), r));
        pump(300);
        // The tree selects its only item when the click gives it the focus, and the host takes
        // no selection it did not see made as a choice; the host program itself starts with
        // the item selected for a person, and so does the session then.
        if (!host.currentView()) host.selectTreeItem(item->id);
        pump(300);
        view = host.currentView();
        if (!view) return fail(L"clicking the tree item opened no view");
        list = GetDlgItem(view, IDC_LIST);
        return true;
    }
    // Double-clicks the playlist's first line and waits for the player to play it all.
    bool playPlaylist(const std::function<void()>& meanwhile = {}) {
        step("playing the playlist");
        RECT r{};
        SendMessageW(host.playlistWindow(), LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
        person.doubleClick(centreOnScreen(host.playlistWindow(), r));
        if (host.playState() != kPlaying) return fail(L"a double-click on the playlist played nothing");
        return waitForPlayer(meanwhile);
    }
    bool waitForPlayer(const std::function<void()>& meanwhile = {}) {
        const DWORD bound = static_cast<DWORD>(host.playlist().size()) * (kSessionSongMilliseconds + 2000) + 5000;
        if (meanwhile) {
            pump(kSessionSongMilliseconds + 2000);
            meanwhile();
        }
        if (!ReferenceHost::pumpUntil([&] { return host.playState() == kStopped; }, bound))
            return fail(L"the player never stopped");
        pump(1200);  // the view's last tick
        return true;
    }
    int rowOf(const std::wstring& title) const {
        const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < rows; ++row)
            if (cellText(list, row, 0) == title) return row;
        return -1;
    }
    // Where a person points to take the row: inside its title.
    POINT rowPoint(int row) const {
        RECT r{};
        r.left = LVIR_BOUNDS;
        SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
        POINT p{r.left + 40, (r.top + r.bottom) / 2};
        ClientToScreen(list, &p);
        return p;
    }
    bool typeSearch(const std::wstring& text) {
        RECT r{};
        HWND box = GetDlgItem(view, IDC_SEARCH);
        GetClientRect(box, &r);
        person.click(centreOnScreen(box, r));
        // Whatever the box held goes first.
        person.tap(VK_END);
        person.key(VK_SHIFT, false);
        person.tap(VK_HOME);
        person.key(VK_SHIFT, true);
        person.tap(VK_DELETE);
        pump(50);
        person.type(text);
        pump(600);  // the view filters 150 ms after the last key
        return true;
    }
    // Right-clicks the row and, once the menu stands, chooses with these keys.
    bool menuOnRow(int row, const std::wstring& shotName, std::vector<WORD> keys) {
        step("right-click on a row");
        if (row < 0) return fail(L"the row to right-click is not in the view");
        pendingMenuKeys = std::move(keys);
        pendingMenuShot = shotName;
        menuRun = this;
        // The menu runs its own message loop; a thread timer still fires inside it.
        const UINT_PTR timer = SetTimer(nullptr, 0, 300, onMenuTimer);
        person.click(rowPoint(row), true);
        pump(600);
        KillTimer(nullptr, timer);
        menuRun = nullptr;
        if (!pendingMenuKeys.empty()) return fail(L"no menu came up for " + shotName);
        return true;
    }
    int rowCount() const { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }
    std::vector<std::wstring> titles() const {
        std::vector<std::wstring> t;
        for (int row = 0; row < rowCount(); ++row) t.push_back(cellText(list, row, 0));
        return t;
    }
    // A click on a column's header, apart from the last click so that it is no double-click.
    bool clickHeader(const wchar_t* text) {
        step("a click on a column header");
        HWND header = ListView_GetHeader(list);
        const int column = columnNamed(list, text);
        if (column < 0) return fail(L"no column to sort by");
        RECT r{};
        Header_GetItemRect(header, column, &r);
        pump(GetDoubleClickTime() + 100);
        person.click(centreOnScreen(header, r));
        pump(200);
        return true;
    }
    // The tree item's menu, its last item, and the save dialog given the name as typed.
    bool exportTo(const std::wstring& path) {
        step("exporting the ranking");
        const HostTreeItem* item = host.findTreeItem("Ranqo");
        if (!item) return fail(L"no Ranqo tree item");
        RECT r{};
        TreeView_GetItemRect(host.treeWindow(), item->item, &r, TRUE);
        pendingMenuKeys = {VK_UP, VK_RETURN};  // up from the top wraps to the last item
        pendingMenuShot = L"menu-export";
        pendingSavePath = path;
        menuRun = this;
        const UINT_PTR menuTimer = SetTimer(nullptr, 0, 300, onMenuTimer);
        const UINT_PTR dialogTimer = SetTimer(nullptr, 0, 400, onSaveDialogTimer);
        person.click(centreOnScreen(host.treeWindow(), r), true);
        pump(600);
        KillTimer(nullptr, menuTimer);
        KillTimer(nullptr, dialogTimer);
        menuRun = nullptr;
        if (!pendingMenuKeys.empty()) return fail(L"no menu came up on the tree item");
        if (!pendingSavePath.empty()) return fail(L"no save dialog came up for the export");
        return true;
    }
    void snap(const std::wstring& name) {
        if (!shot) return;
        pump(300);
        shot(name);
    }
    bool quit() {
        step("quitting");
        // Back to the host's own window first: the keys go to the window that has the focus.
        person.click(bottomOf(host.playlistWindow()));
        pump(100);
        person.closeWindowWithKeys();
        if (!ReferenceHost::pumpUntil([&] { return !IsWindow(host.mainWindow()); }, 3000)) {
            DestroyWindow(host.mainWindow());
            return fail(L"Alt+F4 did not close the host");
        }
        return true;
    }
    bool fail(const std::wstring& what) {
        report.failures.push_back(what);
        return false;
    }
    // What the person is doing, for whoever watches the session's output.
    static void step(const char* what) {
        std::fprintf(stderr, "session: %s\n", what);
        std::fflush(stderr);
    }
    std::vector<std::wstring> playlist() const {
        std::vector<std::wstring> p;
        for (const PlaylistEntry& e : host.playlist()) p.push_back(e.path);
        return p;
    }

    ReferenceHost host;
    Person person;
    HWND view = nullptr;
    HWND list = nullptr;

private:
    static void CALLBACK onMenuTimer(HWND, UINT, UINT_PTR, DWORD) {
        Run* self = menuRun;
        if (!self || self->pendingMenuKeys.empty()) return;
        // The menu is up only when its window shows.
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (!menu || !IsWindowVisible(menu)) return;
        if (self->shot) self->shot(self->pendingMenuShot);
        for (WORD vk : self->pendingMenuKeys) self->person.tap(vk);
        self->pendingMenuKeys.clear();
    }

    // Inside the save dialog's own loop: the name typed into its name box, then Enter.
    static void CALLBACK onSaveDialogTimer(HWND, UINT, UINT_PTR, DWORD) {
        Run* self = menuRun;
        if (!self || self->pendingSavePath.empty()) return;
        HWND dialog = FindWindowW(L"#32770", L"Export ranking");
        if (!dialog || !IsWindowVisible(dialog)) return;
        const std::wstring path = std::move(self->pendingSavePath);
        self->pendingSavePath.clear();
        // The name box holds a suggested name, selected: typing replaces it.
        self->person.key(VK_CONTROL, false);
        self->person.tap('A');
        self->person.key(VK_CONTROL, true);
        self->person.type(path);
        if (self->shot) self->shot(L"export-dialog");
        self->person.tap(VK_RETURN);
    }

    static Run* menuRun;
    std::wstring pendingSavePath;
    std::vector<WORD> pendingMenuKeys;
    std::wstring pendingMenuShot;
    std::wstring root;
    SessionReport& report;
    const SessionShot& shot;
};
Run* Run::menuRun = nullptr;

bool writeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(f);
    return ok;
}

}  // namespace

const std::vector<SessionSong>& sessionSongs() {
    static const std::vector<SessionSong> songs{
        {L"01 Kalimera.wav", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
         L"\x039a\x03b1\x03bb\x03b7\x03bc\x03ad\x03c1\x03b1"},
        {L"02 Sakura.wav", "\xE6\xA1\x9C\xE3\x81\xAE\xE6\xAD\x8C", L"\x685c\x306e\x6b4c"},
        {L"03 Morning Light.wav", "Morning Light", L"Morning Light"},
        {L"04 Harbour.wav", "Harbour", L"Harbour"},
        {L"05 Night Train.wav", "Night Train", L"Night Train"},
    };
    return songs;
}

SessionReport runSession(const std::wstring& root, const std::wstring& dll, const SessionShot& shot,
                         const std::wstring& musicFolder) {
    SessionReport report;
    const std::wstring music = musicFolder.empty() ? root + L"\\music" : musicFolder;
    CreateDirectoryW(music.c_str(), nullptr);
    CreateDirectoryW((root + L"\\Plugins").c_str(), nullptr);
    CreateDirectoryW((root + L"\\data").c_str(), nullptr);
    std::vector<std::wstring> paths;
    for (const SessionSong& song : sessionSongs()) {
        paths.push_back(music + L"\\" + song.file);
        if (!writeFile(paths.back(), makeWav(kSessionSongMilliseconds, song.title))) report.failures.push_back(L"cannot write " + song.file);
    }
    if (!CopyFileW(dll.c_str(), (root + L"\\Plugins\\ml_ranqo.dll").c_str(), FALSE)) {
        report.failures.push_back(L"cannot copy the plug-in");
        return report;
    }
    auto title = [](int i) { return sessionSongs()[static_cast<std::size_t>(i)].shown; };

    {  // An earlier run: the Greek and the Japanese song played once each.
        Run run(root, report, shot);
        if (!run.start({paths[0], paths[1]}) || !run.playPlaylist() || !run.quit()) return report;
    }
    {  // The session.
        Run run(root, report, shot);
        if (!run.start({paths[2], paths[3], paths[4]}) || !run.openView()) return report;
        run.snap(L"list-from-earlier-run");
        if (!run.playPlaylist([&] { run.snap(L"playing"); })) return report;
        run.snap(L"played");

        run.typeSearch(L"ight");
        run.snap(L"search");
        report.cleared = paths[4];
        if (!run.menuOnRow(run.rowOf(title(4)), L"menu-clear", {VK_UP, VK_RETURN})) return report;
        run.snap(L"cleared");
        run.typeSearch(L"");

        const int first = run.rowOf(title(0)), second = run.rowOf(title(1));
        if (first < 0 || second < 0) {
            run.fail(L"the earlier run's songs are not in the view");
            return report;
        }
        run.person.click(run.rowPoint(first));
        run.person.controlClick(run.rowPoint(second));
        report.enqueued = first < second ? std::vector<std::wstring>{paths[0], paths[1]} : std::vector<std::wstring>{paths[1], paths[0]};
        if (!run.menuOnRow(second, L"menu-enqueue", {VK_DOWN, VK_DOWN, VK_RETURN})) return report;
        report.playlistAfterEnqueue = run.playlist();
        run.snap(L"enqueued");

        report.dragged = paths[3];
        const int dragRow = run.rowOf(title(3));
        if (dragRow < 0) return report;
        RECT box{};
        GetClientRect(run.host.playlistWindow(), &box);
        run.person.drag(run.rowPoint(dragRow), centreOnScreen(run.host.playlistWindow(), box), [&] { run.snap(L"dragging"); });
        report.playlistAfterDrag = run.playlist();
        run.snap(L"dropped");

        report.doubleClicked = paths[2];
        const int playRow = run.rowOf(title(2));
        if (playRow < 0) return report;
        run.person.doubleClick(run.rowPoint(playRow));
        if (run.host.playState() != kPlaying) {
            run.fail(L"a double-click on a row played nothing");
            return report;
        }
        pump(1500);
        run.snap(L"double-clicked");
        if (!run.waitForPlayer()) return report;

        // Sorted by title, with the header's arrow; two more clicks give the ranking back.
        if (!run.clickHeader(L"Title")) return report;
        report.sortedByTitle = run.titles();
        wchar_t status[512] = {};
        GetDlgItemTextW(run.view, IDC_STATUS, status, 512);
        report.sortedStatus = status;
        run.snap(L"sorted");
        if (!run.clickHeader(L"Title") || !run.clickHeader(L"Title")) return report;

        // A clear with the Delete key, and Ctrl+Z brings the song back.
        const int clearRow = run.rowOf(title(3));
        if (clearRow < 0) return report;
        pump(GetDoubleClickTime() + 100);
        run.person.click(run.rowPoint(clearRow));
        run.person.tap(VK_DELETE);
        pump(300);
        report.rowsAfterDeleteKey = run.rowCount();
        run.snap(L"cleared-by-key");
        run.person.key(VK_CONTROL, false);
        run.person.tap('Z');
        run.person.key(VK_CONTROL, true);
        pump(300);
        report.rowsAfterUndo = run.rowCount();
        run.snap(L"undone");

        // Beside the music, as a user would keep a playlist.
        report.exportFile = music + L"\\Ranqo ranking.m3u8";
        if (!run.exportTo(report.exportFile)) return report;
        HANDLE file = INVALID_HANDLE_VALUE;
        ReferenceHost::pumpUntil([&] {
            file = CreateFileW(report.exportFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            return file != INVALID_HANDLE_VALUE;
        }, 5000);
        if (file == INVALID_HANDLE_VALUE) {
            run.fail(L"the export wrote no file");
            return report;
        }
        char bytes[4096];
        DWORD read = 0;
        if (ReadFile(file, bytes, sizeof bytes, &read, nullptr)) report.exported.assign(bytes, read);
        CloseHandle(file);
        run.snap(L"exported");
        if (!run.quit()) return report;
    }
    {  // The restart.
        Run run(root, report, shot);
        if (!run.start({}) || !run.openView()) return report;
        pump(300);
        const int playCount = columnNamed(run.list, L"Play Count"), playLength = columnNamed(run.list, L"Play length");
        const int rows = static_cast<int>(SendMessageW(run.list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < rows; ++row)
            report.rowsAfterRestart.push_back({cellText(run.list, row, 0), cellText(run.list, row, playCount),
                                               cellText(run.list, row, playLength)});
        run.snap(L"restarted");
        run.quit();
    }
    return report;
}
