// The reference host's side of a plug-in's view: the pane that holds it, the skin it is drawn
// in, and the real answers to what the view asks (play or enqueue files, drag songs over the
// playlist, show a file's information), plus the library's own drags and drops onto it.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "host/name_list.h"
#include "host/reference_host_ids_win32.h"
#include "host/reference_host_win32.h"

namespace {

using namespace viewproto;

std::u16string asU16(const std::wstring& text) { return {reinterpret_cast<const char16_t*>(text.c_str()), text.size()}; }

// The names of a list in a plug-in's memory, bounded; with maxNames 1, a single string (never
// read past its NUL).
std::vector<std::wstring> namesAt(std::uint32_t address, std::size_t maxNames = kMaxNames) {
    std::vector<std::wstring> paths;
    const auto* data = reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(address));
    for (const std::u16string& name : readNameList(data, maxNames, kMaxNameChars))
        paths.emplace_back(reinterpret_cast<const wchar_t*>(name.c_str()), name.size());
    return paths;
}

bool ownedByThisThread(HWND window) {
    return window && IsWindow(window) && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

}  // namespace

// --- the pane -----------------------------------------------------------------------------------

HWND ReferenceHost::currentView() const {
    // The plug-in may have destroyed its view itself (at quit, say): a handle is only ours to
    // use while it is still a window in our pane.
    return view && pane && IsWindow(view) && GetParent(view) == pane ? view : nullptr;
}

void ReferenceHost::fitViewToPane() {
    HWND open = currentView();
    if (!open) return;
    RECT r{};
    GetClientRect(pane, &r);
    MoveWindow(open, 0, 0, r.right, r.bottom, TRUE);
}

// --- skins -------------------------------------------------------------------------------------

void ReferenceHost::applySkinToHost() {
    skin.skinTree(tree);
    if (main) RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
    for (const FileInfoShown& shown : fileInfoShown)
        if (shown.box && IsWindow(shown.box)) RedrawWindow(shown.box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void ReferenceHost::setSkin(SkinName name) {
    skin.select(name);
    skin.reskinLists();
    applySkinToHost();
    // What the library sends a view when its skin changes; the view asks for its colours and
    // font again.
    if (HWND open = currentView()) {
        HDC screen = GetDC(nullptr);
        const int bits = screen ? GetDeviceCaps(screen, BITSPIXEL) : 32;
        if (screen) ReleaseDC(nullptr, screen);
        SendMessageW(open, WM_DISPLAYCHANGE, static_cast<WPARAM>(bits),
                     MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
        RedrawWindow(open, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
}

LRESULT ReferenceHost::paintControl(UINT message, WPARAM deviceContext, LPARAM control) {
    HDC dc = reinterpret_cast<HDC>(deviceContext);
    if (reinterpret_cast<HWND>(control) == playlistBox && message == WM_CTLCOLORLISTBOX) {
        const int background = dropHighlight ? kColourDropTarget : kColourItemBackground;
        SetTextColor(dc, skin.colour(kColourItemText));
        SetBkColor(dc, skin.colour(background));
        return reinterpret_cast<LRESULT>(skin.brush(background));
    }
    return reinterpret_cast<LRESULT>(skinControlColour(skin, message, deviceContext));
}

// --- what the view asks of the player ------------------------------------------------------------

LRESULT ReferenceHost::answerFileInfoRequest(const void* record) {
    if (!record) return 0;
    const std::vector<std::wstring> path = namesAt(protocol::wordAt(record, protocol::file_info::kPath), 1);
    if (path.empty()) return 0;
    // The box belongs to the window the caller names when that is one of ours; a foreign or
    // stale handle gets the main window instead.
    HWND owner = protocol::pointerAt<HWND__>(record, protocol::file_info::kOwner);
    owner = ownedByThisThread(owner) ? GetAncestor(owner, GA_ROOT) : main;
    showFileInfo(path.front(), owner);
    return 0;
}

LRESULT ReferenceHost::answerSendToPlayer(const void* record) {
    if (!record) return 0;
    namespace f = protocol::send_to_player;
    if (protocol::intAt(record, f::kType) != f::kTypeFileNames) return 0;
    const std::vector<std::wstring> paths = namesAt(protocol::wordAt(record, f::kData));
    if (paths.empty()) return 0;
    // Anything but 0 appends: an unknown flag never costs the user the playlist.
    if (protocol::intAt(record, f::kEnqueue) == 0) replacePlaylist(paths);
    else appendToPlaylist(paths);
    return 0;
}

void ReferenceHost::replacePlaylist(const std::vector<std::wstring>& paths) {
    clearPlaylist();
    appendToPlaylist(paths);
    play(0);
}

void ReferenceHost::appendToPlaylist(const std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths) addToPlaylist(path);
    // The newest line in sight, so that the user sees what arrived.
    if (playlistBox && !entries.empty()) SendMessageW(playlistBox, LB_SETTOPINDEX, entries.size() - 1, 0);
}

// --- a plug-in's drag over the host --------------------------------------------------------------

bool ReferenceHost::pointOverPlaylist(POINT screen) const {
    if (!playlistBox) return false;
    HWND under = WindowFromPoint(screen);
    return under && (under == playlistBox || IsChild(playlistBox, under));
}

void ReferenceHost::setDropHighlight(bool on) {
    if (main) {
        if (on) SetTimer(main, kDragFeedbackTimer, kDragFeedbackTimerMilliseconds, nullptr);
        else KillTimer(main, kDragFeedbackTimer);
    }
    if (dropHighlight == on) return;
    dropHighlight = on;
    if (playlistBox) InvalidateRect(playlistBox, nullptr, TRUE);
}

LRESULT ReferenceHost::answerDragRequest(void* record, bool drop) {
    if (!record) {
        setDropHighlight(false);
        return 0;
    }
    namespace f = protocol::drop_item;
    const bool over = pointOverPlaylist(POINT{protocol::intAt(record, f::kX), protocol::intAt(record, f::kY)});
    // The result word tells the sender whether the playlist takes the drop there.
    protocol::setWordAt(record, f::kResult, over ? 1 : 0);
    if (!drop) {
        setDropHighlight(over);
        // The dragging window sets no cursor outside itself: the library's answer is the
        // only feedback the user gets, so say here whether a release would be taken.
        SetCursor(LoadCursorW(nullptr, over ? IDC_ARROW : IDC_NO));
        return 0;
    }
    setDropHighlight(false);
    if (!over) return 0;
    ++acceptedDrops;
    // A drop that carries its own names adds them; one without data (the view sends its songs
    // by request 0x302 just before) has nothing more to add.
    const std::int32_t type = protocol::intAt(record, f::kType);
    const std::uint32_t data = protocol::wordAt(record, f::kData);
    if ((type == f::kTypeSongs || type == protocol::send_to_player::kTypeFileNames) && data) appendToPlaylist(namesAt(data));
    return 0;
}

void ReferenceHost::onDragFeedbackTimer() {
    // A drag that ended without a drop (released over its own view, capture lost) leaves no
    // light on: the light needs a capture on this thread and the cursor over the playlist.
    POINT cursor{};
    const bool stillDragging = GetCapture() != nullptr && GetCursorPos(&cursor) && pointOverPlaylist(cursor);
    if (!stillDragging) setDropHighlight(false);
}

// --- the library's own drag of a tree item -------------------------------------------------------

bool ReferenceHost::beginTreeDrag(std::int32_t id) {
    for (const HostTreeItem& item : items) {
        if (item.id != id) continue;
        treeDrag.active = true;
        treeDrag.itemId = id;
        treeDrag.plugin = item.plugin;
        SetCapture(library);
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return true;
    }
    return false;
}

void ReferenceHost::endTreeDrag() {
    treeDrag.active = false;
    if (GetCapture() == library) ReleaseCapture();
}

void ReferenceHost::onTreeDragMouse(UINT message, LPARAM clientPoint) {
    POINT at{static_cast<short>(LOWORD(clientPoint)), static_cast<short>(HIWORD(clientPoint))};
    ClientToScreen(library, &at);
    const std::int32_t id = treeDrag.itemId;
    const std::size_t plugin = treeDrag.plugin;
    if (message == WM_MOUSEMOVE) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        POINT sent = at;  // the plug-in reads the point during the call only
        const INT_PTR answer = sendToPlugin(plugin, protocol::kTreeItemDragged, id, reinterpret_cast<INT_PTR>(&sent), 0);
        treeDragCalls.push_back(TreeDragCall{protocol::kTreeItemDragged, at, answer});
        return;
    }
    // Released: the capture goes first, so that whatever the plug-in does at the drop sees a
    // library no longer dragging.
    endTreeDrag();
    POINT sent = at;
    const INT_PTR answer = sendToPlugin(plugin, protocol::kTreeItemDropped, id, reinterpret_cast<INT_PTR>(&sent), 0);
    treeDragCalls.push_back(TreeDragCall{protocol::kTreeItemDropped, at, answer});
}

// --- the library's drop onto the view ------------------------------------------------------------

ViewDropOutcome ReferenceHost::dropOntoView(const std::vector<std::wstring>& paths) {
    ViewDropOutcome outcome;
    HWND open = currentView();
    if (!open) return outcome;
    outcome.delivered = true;
    RECT r{};
    GetWindowRect(open, &r);
    const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    std::vector<std::u16string> names;
    for (const std::wstring& path : paths) names.push_back(asU16(path));
    const std::u16string list = makeNameList(names);

    namespace f = protocol::drop_item;
    std::uint32_t hover[f::kWords] = {};
    protocol::setWordAt(hover, f::kType, f::kTypeSongs);
    protocol::setWordAt(hover, f::kX, static_cast<std::uint32_t>(at.x));
    protocol::setWordAt(hover, f::kY, static_cast<std::uint32_t>(at.y));
    SendMessageW(open, protocol::kChildMessage, reinterpret_cast<WPARAM>(hover), protocol::kChildDropOffer);
    outcome.hoverResult = protocol::intAt(hover, f::kResult);
    // The view may be gone after its answer; the drop itself goes only to a view still there.
    open = currentView();
    if (!open) return outcome;
    std::uint32_t drop[f::kWords] = {};
    protocol::setWordAt(drop, f::kType, f::kTypeSongs);
    protocol::setWordAt(drop, f::kData, protocol::addressWord(list.c_str()));
    protocol::setWordAt(drop, f::kX, static_cast<std::uint32_t>(at.x));
    protocol::setWordAt(drop, f::kY, static_cast<std::uint32_t>(at.y));
    protocol::setWordAt(drop, f::kFlags, 1);
    SendMessageW(open, protocol::kChildMessage, reinterpret_cast<WPARAM>(drop), protocol::kChildDropOffer);
    outcome.dropResult = protocol::intAt(drop, f::kResult);
    return outcome;
}

void ReferenceHost::dropSelectedFileOntoView() {
    const LRESULT selected = playlistBox ? SendMessageW(playlistBox, LB_GETCURSEL, 0, 0) : LB_ERR;
    const std::size_t index = selected >= 0 ? static_cast<std::size_t>(selected) : 0;
    if (index >= entries.size() || !currentView()) {
        MessageBeep(MB_ICONWARNING);
        return;
    }
    dropOntoView({entries[index].path});
}
