#pragma once
// The reference host: a small player and Media Library of our own that speaks the host's
// side of every request the plug-in makes, loads ml_*.dll plug-ins from its plug-in folder,
// and can be driven by a person or, in-process, by tests. One host per process.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_protocol.h"
#include "host/host_skin_win32.h"
#include "host/play_history.h"

// The plug-in's entry points as the host calls them.
using GetPluginDescriptorFunction = void*(__cdecl*)();
using PluginInitFunction = int(__cdecl*)();
using PluginQuitFunction = void(__cdecl*)();
using PluginMessageProc = INT_PTR(__cdecl*)(INT_PTR type, INT_PTR param1, INT_PTR param2, INT_PTR param3);

// A plug-in's descriptor as the host reads it: eight words in the plug-in's memory, the
// first five the plug-in's, the last three filled in by the host.
class PluginDescriptorView {
public:
    PluginDescriptorView() = default;
    explicit PluginDescriptorView(void* record) : record(record) {}
    explicit operator bool() const { return record != nullptr; }
    const void* address() const { return record; }

    std::int32_t version() const { return protocol::intAt(record, protocol::descriptor::kVersion); }
    const char* description() const { return protocol::pointerAt<const char>(record, protocol::descriptor::kDescription); }
    // Calls the plug-in's init (0 when it has none) and quit (nothing when it has none).
    int init() const {
        const auto f = function<PluginInitFunction>(protocol::descriptor::kInit);
        return f ? f() : 0;
    }
    void quit() const {
        if (const auto f = function<PluginQuitFunction>(protocol::descriptor::kQuit)) f();
    }
    PluginMessageProc messageProc() const { return function<PluginMessageProc>(protocol::descriptor::kMessageProc); }
    HWND hostWindow() const { return protocol::pointerAt<HWND__>(record, protocol::descriptor::kHostWindow); }
    HWND libraryParent() const { return protocol::pointerAt<HWND__>(record, protocol::descriptor::kLibraryParent); }
    HINSTANCE moduleInstance() const { return protocol::pointerAt<HINSTANCE__>(record, protocol::descriptor::kModuleInstance); }
    void fillHostFields(HWND main, HWND library, HINSTANCE instance) const {
        protocol::setWordAt(record, protocol::descriptor::kHostWindow, protocol::addressWord(main));
        protocol::setWordAt(record, protocol::descriptor::kLibraryParent, protocol::addressWord(library));
        protocol::setWordAt(record, protocol::descriptor::kModuleInstance, protocol::addressWord(instance));
    }

private:
    template <typename F>
    F function(std::size_t word) const {
        return reinterpret_cast<F>(static_cast<std::uintptr_t>(protocol::wordAt(record, word)));
    }
    void* record = nullptr;
};

struct HostOptions {
    std::wstring pluginDirectory;  // where ml_*.dll are loaded from, answered to the plug-in-directory request
    std::wstring dataDirectory;    // answered to the data-directory request
    std::int32_t version = 0x5070;
    bool show = true;
    SkinName skin = SkinName::Dark;
};

// The is-playing answers.
enum PlayState : int { kStopped = 0, kPlaying = 1, kPaused = 3 };

struct PlaylistEntry {
    std::wstring path;
    std::wstring title;                    // from the file's tags, else its name
    std::uint32_t lengthMilliseconds = 0;  // 0: unknown, played for kUnknownLengthMilliseconds
    bool present = false;                  // the file could be read when it was added
};

// How long the simulated player plays a file whose length it cannot tell.
inline constexpr std::uint32_t kUnknownLengthMilliseconds = 30000;

struct LoadedPlugin {
    std::wstring path;
    HMODULE module = nullptr;
    PluginDescriptorView descriptor;  // empty once the plug-in has quit
};

struct HostTreeItem {
    std::int32_t id = 0;
    std::string title;
    std::int32_t imageIndex = -1;
    bool hasChildren = false;
    std::size_t plugin = 0;  // index of the plug-in that added it
    HTREEITEM item = nullptr;
};

// A file-information box the host opened, for whom.
struct FileInfoShown {
    std::wstring path;
    HWND owner = nullptr;
    HWND box = nullptr;
};

// A call of a plug-in's message procedure while the library dragged its tree item.
struct TreeDragCall {
    INT_PTR type = 0;  // 0x103 while moving, 0x104 at the release
    POINT point{};     // screen coordinates
    INT_PTR answer = 0;
};

// What became of a drop the library offered a view (child message 0x8800).
struct ViewDropOutcome {
    bool delivered = false;  // there was a view to offer it to
    std::int32_t hoverResult = 0;  // the record's result after the offer without data
    std::int32_t dropResult = 0;   // and after the drop with the names
};

struct HostSendToEntry {
    std::string label;
    INT_PTR context = 0;
    PluginMessageProc messageProc = nullptr;
};

// A Media Library request as the plug-in made it: the words of its record at that moment.
struct LibraryRequestCopy {
    LPARAM request = 0;
    WPARAM argument = 0;
    std::vector<std::uint32_t> record;
    std::string title;  // the 8-bit title of a tree-item record

    // The record's word at that position; 0 past its end (a test then fails on the value).
    std::uint32_t word(std::size_t index) const { return index < record.size() ? record[index] : 0; }
    std::int32_t integer(std::size_t index) const { return static_cast<std::int32_t>(word(index)); }
};

class ReferenceHost {
public:
    ReferenceHost() = default;
    ReferenceHost(const ReferenceHost&) = delete;
    ReferenceHost& operator=(const ReferenceHost&) = delete;
    ~ReferenceHost();

    bool create(const HostOptions& options);
    // Loads every ml_*.dll of the plug-in folder, fills its descriptor and initialises it.
    std::size_t loadPlugins();
    // Quit every plug-in, newest first, then free the libraries.
    void quitPlugins();
    void freePlugins();
    void destroy();

    HWND mainWindow() const { return main; }
    HWND libraryWindow() const { return library; }
    HWND treeWindow() const { return tree; }
    HWND paneWindow() const { return pane; }
    HWND playlistWindow() const { return playlistBox; }
    // The view in the pane, or nullptr: a window the plug-in destroyed itself is never
    // handed out again.
    HWND currentView() const;
    const std::vector<LoadedPlugin>& plugins() const { return loaded; }
    const std::vector<HostTreeItem>& treeItems() const { return items; }
    const HostTreeItem* findTreeItem(const std::string& title) const;

    INT_PTR sendToPlugin(std::size_t plugin, INT_PTR type, INT_PTR param1, INT_PTR param2, INT_PTR param3);
    // What the Media Library does when the user selects, right-clicks or configures.
    void selectTreeItem(std::int32_t id);
    INT_PTR rightClickTreeItem(std::int32_t id);
    INT_PTR configurePlugin(std::size_t plugin);
    // Asks every plug-in for its send-to entries, as the library does before showing the menu.
    void buildSendToMenu(INT_PTR sourceType);

    // Skins: the library's look, and what its skin functions answer. A change reaches the
    // open view as WM_DISPLAYCHANGE.
    void setSkin(SkinName name);
    SkinName skinName() const { return skin.current(); }
    HostSkin& hostSkin() { return skin; }

    // The library drags the tree item as a person does after pressing it: from here on,
    // mouse messages to the library window (which holds the capture) go to the plug-in as
    // 0x103 while moving and 0x104 at the button's release.
    bool beginTreeDrag(std::int32_t id);
    bool treeDragActive() const { return treeDrag.active; }
    // Offers the open view a drop of these files (child message 0x8800), first without data
    // as while hovering, then with the names, at the view's centre.
    ViewDropOutcome dropOntoView(const std::vector<std::wstring>& paths);
    // While a plug-in's drag hovers over the playlist, it is drawn highlighted.
    bool playlistHighlighted() const { return dropHighlight; }
    int dropsAccepted() const { return acceptedDrops; }

    // Overrides the is-playing answer without touching the player (for tests of the tick).
    void setPlaying(int state) { playing = state; }

    // The player. Playback is simulated in real time by a window timer on the main window,
    // so it advances only while the thread pumps messages. Every start of a file sends the
    // main window the file-started-playing notification and counts the play in the host's
    // recent-plays table (written at once under <data directory>\Plugins\ml\).
    std::size_t addToPlaylist(const std::wstring& path);  // answers the new entry's index
    std::size_t addFolderToPlaylist(const std::wstring& folder);  // its .wav/.mp3 files, by name
    void clearPlaylist();
    bool play(std::size_t index);  // false when there is no such entry
    void play();                   // resumes when paused, else (re)starts the current entry
    void pause();                  // pauses while playing, resumes while paused
    void stop();
    bool next();                   // false (and stopped) after the last entry
    int playState() const { return playing; }
    int currentIndex() const { return current; }
    const std::vector<PlaylistEntry>& playlist() const { return entries; }
    std::uint32_t positionMilliseconds() const;
    const PlayHistory& playHistory() const { return history; }
    // <data directory>\Plugins\ml, where recent.dat and recent.idx live.
    std::wstring recentTableFolder() const;

    std::vector<LibraryRequestCopy> libraryRequests;
    std::vector<LPARAM> hostRequests;  // the number of every player request, in order
    // Called with a Media Library request's number before the library answers it, as a host
    // whose other plug-ins react to what ours asks (a test may re-enter the plug-in here).
    std::function<void(LPARAM request)> beforeLibraryAnswer;
    std::vector<HostSendToEntry> sendToEntries;
    std::vector<FileInfoShown> fileInfoShown;
    std::vector<TreeDragCall> treeDragCalls;

    // Runs the message loop for that long (dialog keys reach modeless dialogs).
    static void pump(DWORD milliseconds);
    // Runs the message loop until done() holds or the time is up; answers done().
    static bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMilliseconds);

private:
    static LRESULT CALLBACK mainProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    static LRESULT CALLBACK libraryProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    static LRESULT CALLBACK paneProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    LRESULT onHostRequest(WPARAM argument, LPARAM request);
    LRESULT onLibraryRequest(WPARAM argument, LPARAM request);
    LRESULT onTreeNotify(const NMHDR& header);
    void onMenuCommand(int id);
    void layout();
    std::int32_t addTreeItem(const std::string& title, std::int32_t imageIndex, bool hasChildren);
    void showFileInfo(const std::wstring& path, HWND owner);
    // The answers to what a plug-in's view asks of the library and the player.
    LRESULT answerFileInfoRequest(const void* record);
    LRESULT answerSendToPlayer(const void* record);
    LRESULT answerDragRequest(void* record, bool drop);
    void replacePlaylist(const std::vector<std::wstring>& paths);
    void appendToPlaylist(const std::vector<std::wstring>& paths);
    bool pointOverPlaylist(POINT screen) const;
    void setDropHighlight(bool on);
    void onDragFeedbackTimer();
    void fitViewToPane();
    void applySkinToHost();
    void onTreeDragMouse(UINT message, LPARAM clientPoint);
    void endTreeDrag();
    void dropSelectedFileOntoView();
    LRESULT paintControl(UINT message, WPARAM deviceContext, LPARAM control);
    LRESULT answerBasicFileInfo(void* record);
    void startEntry(std::size_t index);
    void onPlaybackTimer();
    void onControlCommand(int id, int code);
    void openFolderDialog();
    void loadHistory();
    void saveHistory();
    void refreshPlaylistBox();
    void refreshPlaylistLine(std::size_t index);
    std::wstring playlistLine(std::size_t index) const;
    void refreshStatus();

    HostOptions options;
    std::string pluginDirectoryAnsi;
    std::string dataDirectoryAnsi;
    HWND main = nullptr;
    HWND library = nullptr;
    HWND tree = nullptr;
    HWND pane = nullptr;
    HWND view = nullptr;
    HostSkin skin;
    struct {
        bool active = false;
        std::int32_t itemId = 0;
        std::size_t plugin = 0;
    } treeDrag;
    bool dropHighlight = false;
    int acceptedDrops = 0;
    HMENU sendToMenu = nullptr;
    HIMAGELIST treeImages = nullptr;
    std::vector<LoadedPlugin> loaded;
    std::vector<HostTreeItem> items;
    std::int32_t nextItemId = 1000;
    std::size_t initialisingPlugin = 0;
    int playing = kStopped;

    HWND playlistBox = nullptr;
    HWND statusLine = nullptr;
    std::vector<PlaylistEntry> entries;
    int current = -1;
    ULONGLONG resumedAt = 0;         // tick count when playback last started or resumed
    std::uint32_t playedBefore = 0;  // milliseconds of the entry played before that
    PlayHistory history;
    bool historyUnreadable = false;  // a table we cannot read is moved aside before the first write
};

// Wide <-> 8-bit in the ANSI code page, as the host hands directories to plug-ins.
std::string toAnsi(const std::wstring& text);
