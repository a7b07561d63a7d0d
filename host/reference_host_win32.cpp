/*
 * Builds the host's windows, loads the plug-ins from a folder and carries messages between the two
 * sides. The window procedures find the one live object through a global pointer and pass each
 * request to a member that logs it and answers it. Plug-ins add tree items, images and menu
 * entries by sending messages to the library window, and a tree selection travels back through
 * sendToPlugin() to make a view inside the pane. The order is create(), loadPlugins(), then
 * destroy(), which tells the plug-ins to quit before their modules are freed. Callers pump
 * messages in between with pump() or pumpUntil().
 */
#include "host/reference_host_win32.h"

#include "host/reference_host_ids_win32.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

// The window procedures are static and reach their object through this pointer, so one host can be
// live at a time. create() sets it before the first window exists and destroy() clears it after
// the last one is gone.
ReferenceHost* theHost = nullptr;

constexpr wchar_t kMainClass[] = L"RanqoRefHostPlayer";
constexpr wchar_t kLibraryClass[] = L"RanqoRefHostLibrary";
// The pane borrows the class of the file-information boxes, so paneProc() has to compare the
// window with host->pane before it moves the view.
constexpr const wchar_t* kPaneClass = kFileInfoBoxClass;
constexpr int kTreeWidth = 200;

constexpr int kPlayerHeight = 160;
constexpr int kStatusHeight = 22;

// A class that is already registered is skipped, not treated as an error: nothing here unregisters
// them, so a second create() in the same process finds all three in place.
bool registerClasses(HINSTANCE instance, WNDPROC mainProc, WNDPROC libraryProc, WNDPROC paneProc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    const struct {
        const wchar_t* name;
        WNDPROC proc;
    } classes[] = {{kMainClass, mainProc}, {kLibraryClass, libraryProc}, {kPaneClass, paneProc}};
    for (const auto& c : classes) {
        WNDCLASSEXW existing{};
        existing.cbSize = sizeof existing;
        if (GetClassInfoExW(instance, c.name, &existing)) continue;
        wc.lpszClassName = c.name;
        wc.lpfnWndProc = c.proc;
        if (!RegisterClassExW(&wc)) return false;
    }
    return true;
}

// Copies the record's words as the plug-in wrote them, before the host writes any back.
LibraryRequestCopy copyRequest(WPARAM argument, LPARAM request, std::size_t words) {
    LibraryRequestCopy copy;
    copy.request = request;
    copy.argument = argument;
    // A null argument still yields a copy, with an empty record, so the log can show that the
    // request came.
    if (argument) {
        const void* record = reinterpret_cast<const void*>(argument);
        for (std::size_t i = 0; i < words; ++i) copy.record.push_back(protocol::wordAt(record, i));
    }
    return copy;
}

// Copies the text out of the plug-in's memory, because the logged title and the menu label are
// used after the call that brought them. A null pointer reads as an empty string.
std::string textAt(const void* record, std::size_t word) {
    const char* text = protocol::pointerAt<const char>(record, word);
    return text ? text : "";
}

}  // namespace

// The first call measures and the second fills. The length is passed explicitly, so the size
// counts no terminator and the string ends up exactly as long as the converted text. Empty text
// returns early because the API treats a zero length as an error.
std::string toAnsi(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

ReferenceHost::~ReferenceHost() { destroy(); }

// Returns false when a host is already live, this one included. Once theHost is set, a later
// failure leaves it set, so destroy() has to run before create() can be tried again; the
// destructor does that too.
bool ReferenceHost::create(const HostOptions& hostOptions) {
    if (theHost) return false;
    options = hostOptions;
    // Kept as members because onHostRequest() hands plug-ins raw pointers into these strings. They
    // must stay unchanged while a plug-in may still read them.
    pluginDirectoryAnsi = toAnsi(options.pluginDirectory);
    dataDirectoryAnsi = toAnsi(options.dataDirectory);

    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&icc);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!registerClasses(instance, mainProc, libraryProc, paneProc)) return false;
    theHost = this;

    // A host object may be created again after destroy(): nothing of the last run stays.
    items.clear();
    loaded.clear();
    libraryRequests.clear();
    hostRequests.clear();
    sendToEntries.clear();
    entries.clear();
    current = -1;
    playing = kStopped;
    playedBefore = 0;
    fileInfoShown.clear();
    treeDragCalls.clear();
    treeDrag = {};
    dropHighlight = false;
    acceptedDrops = 0;
    skin.select(options.skin);
    skin.activate();
    loadHistory();

    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kMenuOpenFolder, L"&Open folder...");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, kMenuExit, L"E&xit");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    HMENU player = CreatePopupMenu();
    AppendMenuW(player, MF_STRING, kMenuPlay, L"&Play");
    AppendMenuW(player, MF_STRING, kMenuPause, L"P&ause");
    AppendMenuW(player, MF_STRING, kMenuStop, L"&Stop");
    AppendMenuW(player, MF_STRING, kMenuNext, L"&Next");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(player), L"P&layer");
    HMENU libraryMenu = CreatePopupMenu();
    AppendMenuW(libraryMenu, MF_STRING, kMenuSkinDark, L"&Dark skin");
    AppendMenuW(libraryMenu, MF_STRING, kMenuSkinLight, L"&Light skin");
    AppendMenuW(libraryMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(libraryMenu, MF_STRING, kMenuDropOntoView, L"D&rop the selected playlist file onto the view");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(libraryMenu), L"&Library");
    // Left empty, since no plug-in is loaded yet; the Configure lines are put in when the menu
    // opens.
    HMENU plugins = CreatePopupMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(plugins), L"&Plug-ins");
    // The handle is kept so that WM_INITMENUPOPUP can recognise this menu and refill it.
    sendToMenu = CreatePopupMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sendToMenu), L"Send &to");

    // Until this call returns, main is not yet this window, so mainProc() passes the creation
    // messages to the default procedure. The first WM_SIZE is lost that way, which is why layout()
    // is called by hand below.
    main = CreateWindowExW(0, kMainClass, L"Ranqo reference host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                           40, 40, 1000, 700, nullptr, bar, instance, nullptr);
    if (!main) return false;
    library = CreateWindowExW(0, kLibraryClass, L"Media Library", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                              0, 0, 100, 100, main, nullptr, instance, nullptr);
    tree = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASLINES | TVS_SHOWSELALWAYS | TVS_LINESATROOT,
                           0, 0, kTreeWidth, 100, library, nullptr, instance, nullptr);
    pane = CreateWindowExW(0, kPaneClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, kTreeWidth, 0, 100, 100,
                           library, nullptr, instance, nullptr);
    statusLine = CreateWindowExW(0, L"STATIC", L"Stopped", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_CENTERIMAGE,
                                 0, 0, 100, kStatusHeight, main, reinterpret_cast<HMENU>(kStatusControl), instance, nullptr);
    playlistBox = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                                  WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                                  0, 0, 100, 100, main, reinterpret_cast<HMENU>(kPlaylistControl), instance, nullptr);
    // A stock font belongs to the system, so nothing has to delete it.
    if (HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))) {
        SendMessageW(statusLine, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SendMessageW(playlistBox, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    // The tree view does not take ownership of this list, so destroy() frees it once the window is
    // gone. The mask is needed for the transparent colour used when images are added.
    treeImages = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 4);
    TreeView_SetImageList(tree, treeImages, TVSIL_NORMAL);
    applySkinToHost();
    layout();
    if (options.show) ShowWindow(main, SW_SHOW);
    // The status line and the playlist do not count towards success; layout() tests both before
    // moving them.
    return library && tree && pane;
}

// Gathers the file names first and sorts them, so that load order does not depend on the order in
// which the directory lists them. The comparison is by character code: ml_Z.dll comes before
// ml_a.dll. A plug-in's position in loaded is the index used everywhere else, and a file that
// fails to load takes no index: if ml_a.dll fails, ml_b.dll becomes 0.
std::size_t ReferenceHost::loadPlugins() {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = options.pluginDirectory + L"\\ml_*.dll";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    std::vector<std::wstring> names;
    if (search != INVALID_HANDLE_VALUE) {
        do names.emplace_back(found.cFileName);
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
        LoadedPlugin plugin;
        plugin.path = options.pluginDirectory + L"\\" + name;
        plugin.module = LoadLibraryW(plugin.path.c_str());
        if (!plugin.module) continue;
        auto get = reinterpret_cast<GetPluginDescriptorFunction>(
            reinterpret_cast<void*>(GetProcAddress(plugin.module, protocol::descriptor::kExport)));
        // A module without the export, or one that answers null, is no plug-in and is unloaded
        // again at once.
        plugin.descriptor = PluginDescriptorView(get ? get() : nullptr);
        if (!plugin.descriptor) {
            FreeLibrary(plugin.module);
            continue;
        }
        // The window handles go in before init(), because a plug-in needs them to send its first
        // requests.
        plugin.descriptor.fillHostFields(main, library, plugin.module);
        // Entered in the list before init() runs: requests sent during init() reach addTreeItem(),
        // which tags each new item with initialisingPlugin, and a message back to the plug-in
        // needs its entry in loaded.
        loaded.push_back(plugin);
        initialisingPlugin = loaded.size() - 1;
        plugin.descriptor.init();
    }
    return loaded.size();
}

// Quits in reverse load order. Clearing each descriptor makes a second call harmless, which
// matters because both destroy() and WM_DESTROY come here, and from then on sendToPlugin() answers
// 0 for that plug-in. The modules stay loaded until freePlugins().
void ReferenceHost::quitPlugins() {
    // A plug-in quits with its view still open, as the library may do; whatever it leaves
    // behind goes now, while the code behind the view's procedure is still loaded.
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        if (it->descriptor) it->descriptor.quit();
        it->descriptor = PluginDescriptorView();
    }
    if (HWND open = currentView()) DestroyWindow(open);
    view = nullptr;
}

// Must follow quitPlugins(): a view window that outlived its module would have a procedure
// pointing into unloaded code.
void ReferenceHost::freePlugins() {
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) FreeLibrary(it->module);
    loaded.clear();
}

// Does nothing unless this object is the live host, so it may be called twice or without a
// successful create(). Plug-ins go before the windows because they may still use the handles they
// were given while quitting.
void ReferenceHost::destroy() {
    if (theHost != this) return;
    stop();
    quitPlugins();
    freePlugins();
    if (main) {
        // WM_DESTROY runs inside this call and calls quitPlugins() again, which now finds loaded
        // empty. The procedures still need theHost here, so it is cleared last.
        DestroyWindow(main);
        // The window's WM_DESTROY posted a quit for the message loop of a person's session;
        // the owner that destroys the host on purpose may start another one on this thread.
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
    main = library = tree = pane = nullptr;
    playlistBox = statusLine = nullptr;
    if (treeImages) ImageList_Destroy(treeImages);
    treeImages = nullptr;
    skin.deactivate();
    theHost = nullptr;
}

// Returns the first item added with exactly this title, or null. The pointer leads into items, so
// it must not be kept across a create(), which empties the list.
const HostTreeItem* ReferenceHost::findTreeItem(const std::string& title) const {
    for (const HostTreeItem& item : items)
        if (item.title == title) return &item;
    return nullptr;
}

// An index out of range, a plug-in that has already quit and one without a message procedure all
// give 0, so callers need no checks of their own.
INT_PTR ReferenceHost::sendToPlugin(std::size_t plugin, INT_PTR type, INT_PTR p1, INT_PTR p2, INT_PTR p3) {
    if (plugin >= loaded.size() || !loaded[plugin].descriptor) return 0;
    const PluginMessageProc proc = loaded[plugin].descriptor.messageProc();
    return proc ? proc(type, p1, p2, p3) : 0;
}

void ReferenceHost::selectTreeItem(std::int32_t id) {
    // Leaving an item destroys its view; coming back makes a new one.
    HWND old = currentView();
    // Cleared before the window is destroyed, so that code running during the destruction gets no
    // view from currentView(). An unknown id therefore still closes the old view and leaves the
    // pane empty.
    view = nullptr;
    if (old) DestroyWindow(old);
    for (const HostTreeItem& item : items) {
        if (item.id != id) continue;
        // Needed when the call did not come from a click. The notification this causes carries
        // TVC_UNKNOWN, which onTreeNotify() ignores.
        TreeView_SelectItem(tree, item.item);
        HWND made = reinterpret_cast<HWND>(sendToPlugin(item.plugin, protocol::kTreeCreateView, id, reinterpret_cast<INT_PTR>(pane), 0));
        // Only a child of the pane is the pane's to place; anything else the plug-in answers
        // is left alone.
        if (made && IsWindow(made) && GetParent(made) == pane) {
            view = made;
            fitViewToPane();
            ShowWindow(view, SW_SHOW);
        }
        // Leaves the loop without looking at item again, because the plug-in may have added items
        // during the call.
        return;
    }
}

INT_PTR ReferenceHost::rightClickTreeItem(std::int32_t id) {
    for (const HostTreeItem& item : items)
        if (item.id == id) return sendToPlugin(item.plugin, protocol::kTreeItemClicked, id, protocol::kClickRightButton, reinterpret_cast<INT_PTR>(main));
    return 0;
}

INT_PTR ReferenceHost::configurePlugin(std::size_t plugin) {
    return sendToPlugin(plugin, protocol::kConfigure, reinterpret_cast<INT_PTR>(main), 0, 0);
}

// Plug-ins answer by sending kLibraryAddSendToEntry while their call is still running, so
// sendToEntries is complete when the loop ends. The number passed is the index plus one: plug-in 0
// gets 1.
void ReferenceHost::buildSendToMenu(INT_PTR sourceType) {
    sendToEntries.clear();
    for (std::size_t i = 0; i < loaded.size(); ++i) sendToPlugin(i, protocol::kBuildSendToMenu, sourceType, static_cast<INT_PTR>(i + 1), 0);
}

// The condition is never true, so this runs for the whole time unless a quit message ends it.
void ReferenceHost::pump(DWORD milliseconds) {
    pumpUntil([] { return false; }, milliseconds);
}

// The condition is tested before the clock, so a timeout of 0 still gives it one chance. Both are
// looked at again only after the queue has been emptied, so a slow handler can make the call last
// longer than the timeout.
bool ReferenceHost::pumpUntil(const std::function<bool()>& done, DWORD timeoutMilliseconds) {
    const ULONGLONG end = GetTickCount64() + timeoutMilliseconds;
    for (;;) {
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return false;
        // Waits in slices of at most 10 ms, so that a condition changed without any message, by
        // another thread for instance, is still noticed soon. With 25 ms left the waits are at
        // most 10, 10 and 5 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 10)), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The quit message has been taken off the queue and is not posted again; the caller
            // learns only whether the condition held.
            if (msg.message == WM_QUIT) return done();
            // Modeless dialogs (the plug-in's options) get their keys, Escape among them.
            HWND active = GetActiveWindow();
            // #32770 is the system's class for dialogs. A longer class name is cut to 15
            // characters, which still cannot match it.
            wchar_t cls[16] = {};
            if (active && GetClassNameW(active, cls, 16) && std::wcscmp(cls, L"#32770") == 0 && IsDialogMessageW(active, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// Runs on each WM_SIZE of the main window and once from create(). Widths and heights that would
// turn negative in a small window are held at 0.
void ReferenceHost::layout() {
    if (!main) return;
    RECT r{};
    GetClientRect(main, &r);
    // The player's status line and playlist along the bottom, the Media Library above.
    const LONG libraryHeight = std::max<LONG>(r.bottom - kPlayerHeight, 0);
    MoveWindow(library, 0, 0, r.right, libraryHeight, TRUE);
    MoveWindow(tree, 0, 0, kTreeWidth, libraryHeight, TRUE);
    // The pane's WM_SIZE places the view.
    MoveWindow(pane, kTreeWidth, 0, std::max<LONG>(r.right - kTreeWidth, 0), libraryHeight, TRUE);
    // With a client height of 600 the library gets 440, the status line sits at 442 and is 22
    // high, and the playlist starts at 466 with 134 left.
    if (statusLine) MoveWindow(statusLine, 6, libraryHeight + 2, std::max<LONG>(r.right - 12, 0), kStatusHeight, TRUE);
    if (playlistBox)
        MoveWindow(playlistBox, 0, libraryHeight + kStatusHeight + 4, r.right,
                   std::max<LONG>(r.bottom - libraryHeight - kStatusHeight - 4, 0), TRUE);
}

// Records the item and shows it under the root, in order of arrival. The hasChildren flag is kept
// in the record and not passed to the tree.
std::int32_t ReferenceHost::addTreeItem(const std::string& title, std::int32_t imageIndex, bool hasChildren) {
    HostTreeItem item;
    item.id = nextItemId++;
    item.title = title;
    item.imageIndex = imageIndex;
    item.hasChildren = hasChildren;
    item.plugin = initialisingPlugin;
    // The length -1 makes the size include the terminator, so "abc" gives 4. A failed conversion
    // gives 0, and the minimum of 1 below keeps a valid empty string for the tree.
    const int wideSize = MultiByteToWideChar(CP_ACP, 0, title.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(wideSize, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, title.c_str(), -1, wide.data(), wideSize);
    TVINSERTSTRUCTW insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = wide.data();
    // This id is what ties the tree's notifications back to items: selecting, dragging and
    // right-clicking all read it from lParam.
    insert.item.lParam = item.id;
    insert.item.iImage = insert.item.iSelectedImage = imageIndex;
    item.item = TreeView_InsertItem(tree, &insert);
    items.push_back(item);
    return item.id;
}

// Each request is logged before it is answered, unknown ones included, and those get 0.
LRESULT ReferenceHost::onHostRequest(WPARAM argument, LPARAM request) {
    hostRequests.push_back(request);
    switch (request) {
    case protocol::kRequestVersion: return options.version;
    case protocol::kRequestIsPlaying: return playing;
    // Plug-ins share the host's address space, so they get the pointer itself. It points into a
    // member and they must not free it.
    case protocol::kRequestPluginDirectory: return reinterpret_cast<LRESULT>(pluginDirectoryAnsi.c_str());
    case protocol::kRequestDataDirectory: return reinterpret_cast<LRESULT>(dataDirectoryAnsi.c_str());
    case protocol::kRequestBasicFileInfo: return answerBasicFileInfo(reinterpret_cast<void*>(argument));
    case protocol::kRequestFileInfoDialog: return answerFileInfoRequest(reinterpret_cast<const void*>(argument));
    }
    return 0;
}

// Runs the beforeLibraryAnswer hook first, then logs and answers. Where a record gets a result
// written back, its copy is taken beforehand, so the log shows what the plug-in sent.
LRESULT ReferenceHost::onLibraryRequest(WPARAM argument, LPARAM request) {
    if (beforeLibraryAnswer) beforeLibraryAnswer(request);
    void* record = reinterpret_cast<void*>(argument);
    switch (request) {
    case protocol::kLibraryAddTreeItemOld: {
        namespace f = protocol::old_tree_item;
        LibraryRequestCopy copy = copyRequest(argument, request, f::kWords);
        if (!record) return 0;
        copy.title = textAt(record, f::kTitle);
        libraryRequests.push_back(copy);
        // The old record has no image index, so -1 stands in for it. The new id goes back twice,
        // in the record and as the return value.
        const std::int32_t id = addTreeItem(copy.title, -1, protocol::intAt(record, f::kHasChildren) != 0);
        protocol::setWordAt(record, f::kId, static_cast<std::uint32_t>(id));
        return id;
    }
    case protocol::kLibraryAddTreeImage: {
        namespace f = protocol::tree_image;
        libraryRequests.push_back(copyRequest(argument, request, f::kWords));
        // Failure is -1 here, because 0 is a valid image index.
        if (!record) return -1;
        HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(protocol::pointerAt<HINSTANCE__>(record, f::kInstance),
                                                         MAKEINTRESOURCEW(protocol::wordAt(record, f::kResourceId)), IMAGE_BITMAP,
                                                         protocol::intAt(record, f::kWidth), protocol::intAt(record, f::kHeight), 0));
        if (!bitmap) return -1;
        // Filter 1: magenta is transparent.
        const int index = ImageList_AddMasked(treeImages, bitmap, RGB(255, 0, 255));
        // The image list has its own copy of the pixels, so the bitmap can go whether or not it
        // was added; a failed add returns -1 as well.
        DeleteObject(bitmap);
        return index;
    }
    case protocol::kLibraryAddTreeItem: {
        namespace f = protocol::tree_item;
        LibraryRequestCopy copy = copyRequest(argument, request, f::kWords);
        // The record says how long it is: a shorter one has no image index to read.
        if (!record || protocol::intAt(record, f::kSize) < static_cast<std::int32_t>(4 * f::kWords)) return 0;
        copy.title = textAt(record, f::kTitle);
        libraryRequests.push_back(copy);
        const std::int32_t id = addTreeItem(copy.title, protocol::intAt(record, f::kImageIndex),
                                            protocol::intAt(record, f::kHasChildren) != 0);
        protocol::setWordAt(record, f::kId, static_cast<std::uint32_t>(id));
        return id;
    }
    case protocol::kLibraryAddSendToEntry: {
        namespace f = protocol::send_to_entry;
        // Expected while buildSendToMenu() is asking, since the next build empties the list first.
        // The stored procedure pointer is good only while the plug-in's module stays loaded.
        libraryRequests.push_back(copyRequest(argument, request, f::kWords));
        if (record)
            sendToEntries.push_back({textAt(record, f::kLabel), static_cast<INT_PTR>(protocol::intAt(record, f::kContext)),
                                     protocol::pointerAt<std::remove_pointer_t<PluginMessageProc>>(record, f::kMessageProc)});
        return 0;
    }
    case protocol::kLibraryHandleDrag:
    case protocol::kLibraryHandleDrop:
        // Drag and drop share one record layout and differ only in the flag. The copy comes first
        // because answerDragRequest() writes its result into the same record.
        libraryRequests.push_back(copyRequest(argument, request, protocol::drop_item::kWords));
        return answerDragRequest(record, request == protocol::kLibraryHandleDrop);
    case protocol::kLibrarySendToPlayer:
        libraryRequests.push_back(copyRequest(argument, request, protocol::send_to_player::kWords));
        return answerSendToPlayer(record);
    case protocol::kLibrarySkinListControl:
        // The argument is a window handle here, so it is logged as a number; copyRequest() would
        // try to read memory through it.
        libraryRequests.push_back(LibraryRequestCopy{request, argument, {}, {}});
        skin.skinList(reinterpret_cast<HWND>(argument));
        return 0;
    case protocol::kLibraryGetSkinFunction:
        libraryRequests.push_back(LibraryRequestCopy{request, argument, {}, {}});
        return skin.answerFunctionRequest(argument);
    default:
        // Nothing is known about the argument of an unknown request, so it is logged without being
        // read through.
        libraryRequests.push_back(LibraryRequestCopy{request, argument, {}, {}});
        return 0;
    }
}

LRESULT ReferenceHost::onTreeNotify(const NMHDR& header) {
    if (header.hwndFrom != tree) return 0;
    if (header.code == TVN_SELCHANGEDW) {
        const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
        // TVC_UNKNOWN marks a selection made by code, such as the one in selectTreeItem(). Acting
        // on it would enter that function again and make a second view.
        if (change.action != TVC_UNKNOWN) selectTreeItem(static_cast<std::int32_t>(change.itemNew.lParam));
        return 0;
    }
    if (header.code == static_cast<UINT>(NM_CUSTOMDRAW)) {
        // The selected item in the skin's selection colours, focused or not: the system's
        // colours for an unfocused selection are unreadable on a dark tree.
        auto& draw = const_cast<NMTVCUSTOMDRAW&>(reinterpret_cast<const NMTVCUSTOMDRAW&>(header));
        // Without this answer the control sends no notices for single items, and the branch below
        // would not run.
        if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT && (draw.nmcd.uItemState & CDIS_SELECTED)) {
            draw.clrText = skin.colour(viewproto::kColourSelectionText);
            draw.clrTextBk = skin.colour(viewproto::kColourSelectionBackground);
        }
        return CDRF_DODEFAULT;
    }
    if (header.code == TVN_BEGINDRAGW) {
        const auto& drag = reinterpret_cast<const NMTREEVIEWW&>(header);
        // From here the library window holds the capture, so the moves and the release arrive in
        // libraryProc() and not in the tree.
        beginTreeDrag(static_cast<std::int32_t>(drag.itemNew.lParam));
        return 0;
    }
    if (header.code == static_cast<UINT>(NM_RCLICK)) {
        // This notification carries no item, so the item is found from the cursor's position.
        // Returning 1 tells the tree that the click has been handled; a click on empty space falls
        // through to 0.
        TVHITTESTINFO hit{};
        GetCursorPos(&hit.pt);
        ScreenToClient(tree, &hit.pt);
        if (HTREEITEM item = TreeView_HitTest(tree, &hit)) {
            TVITEMW tvi{};
            tvi.mask = TVIF_PARAM;
            tvi.hItem = item;
            TreeView_GetItem(tree, &tvi);
            rightClickTreeItem(static_cast<std::int32_t>(tvi.lParam));
            return 1;
        }
    }
    return 0;
}

void ReferenceHost::onMenuCommand(int id) {
    switch (id) {
    case kMenuExit: DestroyWindow(main); return;
    case kMenuOpenFolder: openFolderDialog(); return;
    case kMenuPlay: play(); return;
    case kMenuPause: pause(); return;
    case kMenuStop: stop(); return;
    case kMenuNext: next(); return;
    case kMenuSkinDark: setSkin(SkinName::Dark); return;
    case kMenuSkinLight: setSkin(SkinName::Light); return;
    case kMenuDropOntoView: dropSelectedFileOntoView(); return;
    }
    // The menu id is the first id plus the plug-in's index, so kMenuConfigureFirst + 2 configures
    // plug-in 2. An index beyond the loaded plug-ins ends in sendToPlugin(), which answers 0.
    if (id >= kMenuConfigureFirst && id < kMenuConfigureFirst + 100) configurePlugin(static_cast<std::size_t>(id - kMenuConfigureFirst));
}

// Handles messages only for the window stored in main; anything else gets the default treatment.
LRESULT CALLBACK ReferenceHost::mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    ReferenceHost* host = theHost;
    if (host && host->main == window) {
        switch (message) {
        case protocol::kPlayerMessage: return host->onHostRequest(wParam, lParam);
        case WM_SIZE: host->layout(); return 0;
        case WM_COMMAND:
            // A control puts its handle in lParam, while a menu command leaves it 0.
            if (lParam) host->onControlCommand(LOWORD(wParam), HIWORD(wParam));
            else host->onMenuCommand(LOWORD(wParam));
            return 0;
        case WM_TIMER:
            if (wParam == kPlaybackTimer) host->onPlaybackTimer();
            else if (wParam == kDragFeedbackTimer) host->onDragFeedbackTimer();
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORLISTBOX: return host->paintControl(message, wParam, lParam);
        case WM_ERASEBKGND: {
            RECT r{};
            GetClientRect(window, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, host->skin.brush(viewproto::kColourWindowBackground));
            return 1;
        }
        case WM_INITMENUPOPUP: {
            HMENU menu = reinterpret_cast<HMENU>(wParam);
            if (menu == host->sendToMenu) {
                while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
                // Asks the plug-ins afresh each time the menu opens, so the lines match what they
                // offer at that moment. Ids count up in the order of sendToEntries.
                host->buildSendToMenu(0);
                int id = kMenuSendToFirst;
                for (const HostSendToEntry& entry : host->sendToEntries)
                    AppendMenuA(menu, MF_STRING, static_cast<UINT_PTR>(id++), entry.label.c_str());
                if (host->sendToEntries.empty()) AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, L"(none)");
            } else if (GetMenuItemID(menu, 0) == kMenuSkinDark) {
                // The Library menu, recognised by its first command. The radio mark and the state
                // of the drop command are worked out on opening, so setSkin() and selectTreeItem()
                // need not keep the menu up to date.
                CheckMenuRadioItem(menu, kMenuSkinDark, kMenuSkinLight,
                                   host->skin.current() == SkinName::Light ? kMenuSkinLight : kMenuSkinDark, MF_BYCOMMAND);
                EnableMenuItem(menu, kMenuDropOntoView, MF_BYCOMMAND | (host->currentView() ? MF_ENABLED : MF_GRAYED));
            } else if (GetMenuItemCount(menu) == 0 || GetMenuItemID(menu, 0) >= kMenuConfigureFirst) {
                while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
                for (std::size_t i = 0; i < host->loaded.size(); ++i) {
                    const PluginDescriptorView& d = host->loaded[i].descriptor;
                    std::string label = std::string("Configure ") + (d && d.description() ? d.description() : "?");
                    // The id must stay first id plus index, because onMenuCommand() subtracts the
                    // first id to get the plug-in back.
                    AppendMenuA(menu, MF_STRING, kMenuConfigureFirst + i, label.c_str());
                }
            }
            return 0;
        }
        case WM_CLOSE: DestroyWindow(window); return 0;
        case WM_DESTROY:
            // Reached both when the user closes the window and from destroy(). A parent gets
            // WM_DESTROY before its children are destroyed, so an open view still exists when the
            // plug-ins quit.
            host->stop();
            host->quitPlugins();
            PostQuitMessage(0);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK ReferenceHost::libraryProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    ReferenceHost* host = theHost;
    if (host) {
        switch (message) {
        // Plug-ins send this to the library window they were given; the value returned here is the
        // result of their SendMessage.
        case protocol::kLibraryMessage: return host->onLibraryRequest(wParam, lParam);
        case WM_NOTIFY: return host->onTreeNotify(*reinterpret_cast<const NMHDR*>(lParam));
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            // Mouse messages count only during a tree drag, and the release of either button ends
            // it.
            if (host->treeDrag.active) {
                host->onTreeDragMouse(message, lParam);
                return 0;
            }
            break;
        // endTreeDrag() clears the active flag before it releases the capture, so the message
        // caused by that release finds nothing left to end.
        case WM_CAPTURECHANGED:
            // Lost before the button came up: the drag ends without a drop.
            if (host->treeDrag.active && reinterpret_cast<HWND>(lParam) != window) host->endTreeDrag();
            return 0;
        case WM_ERASEBKGND: {
            RECT r{};
            GetClientRect(window, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, host->skin.brush(viewproto::kColourWindowBackground));
            return 1;
        }
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The pane, and the file-information boxes that share its class.
LRESULT CALLBACK ReferenceHost::paneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    ReferenceHost* host = theHost;
    if (host) {
        switch (message) {
        case WM_SIZE:
            // The information boxes arrive here too, and their resizing must not move the view.
            // The same test skips the pane's own first WM_SIZE, which is sent before create() has
            // stored its handle.
            if (window == host->pane) host->fitViewToPane();
            return 0;
        case WM_ERASEBKGND: {
            RECT r{};
            GetClientRect(window, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, host->skin.brush(viewproto::kColourWindowBackground));
            return 1;
        }
        case WM_CTLCOLORSTATIC: return reinterpret_cast<LRESULT>(skinControlColour(host->skin, message, wParam));
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
