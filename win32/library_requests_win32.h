#pragma once
// What the plug-in and the Media Library say to each other: requests are message 0x1400 to
// the library parent (argument in wParam, request number in lParam); the library calls the
// plug-in's message procedure with the types below.
#include <windows.h>

#include <cstddef>
#include <cstdint>

inline constexpr UINT kLibraryMessage = 0x1400;

inline constexpr LPARAM kLibraryAddTreeItemOld = 0x101;
inline constexpr LPARAM kLibraryAddTreeImage = 0x140;
inline constexpr LPARAM kLibraryAddTreeItem = 0x126;
inline constexpr LPARAM kLibraryHandleDrag = 0x300;
inline constexpr LPARAM kLibraryHandleDrop = 0x301;
inline constexpr LPARAM kLibrarySendToPlayer = 0x302;
inline constexpr LPARAM kLibraryAddSendToEntry = 0x400;
inline constexpr LPARAM kLibrarySkinListControl = 0x500;
inline constexpr LPARAM kLibraryGetSkinFunction = 0x600;

// The arguments of kLibraryGetSkinFunction.
inline constexpr WPARAM kSkinColourFunction = 1;
inline constexpr WPARAM kSkinDialogMessageFunction = 2;
inline constexpr WPARAM kSkinResizeInitFunction = 32;
inline constexpr WPARAM kSkinResizeFunction = 33;
inline constexpr WPARAM kSkinFont = 66;  // answers a new HFONT each time, ours to delete

// The skin colour indexes.
inline constexpr int kSkinItemBackground = 0;
inline constexpr int kSkinItemText = 1;

// Message procedure types.
inline constexpr INT_PTR kTreeFirst = 0x100;
inline constexpr INT_PTR kTreeCreateView = 0x100;
inline constexpr INT_PTR kTreeItemClicked = 0x101;
inline constexpr INT_PTR kTreeItemDragged = 0x103;
inline constexpr INT_PTR kTreeItemDropped = 0x104;
inline constexpr INT_PTR kTreeLast = 0x1FF;
inline constexpr INT_PTR kBuildSendToMenu = 0x300;
inline constexpr INT_PTR kConfigure = 0x400;
inline constexpr INT_PTR kClickRightButton = 0;  // action of kTreeItemClicked

// The child message the library sends the view for a drop.
inline constexpr UINT kLibraryChildMessage = 0x8800;
inline constexpr LPARAM kChildDropOffer = 0x100;

using MessageProc = INT_PTR(__cdecl*)(INT_PTR type, INT_PTR param1, INT_PTR param2, INT_PTR param3);

// A request to the library: kLibraryMessage to its parent window, answering 0 without one.
inline LRESULT askLibrary(HWND library, WPARAM argument, LPARAM request) {
    return library ? SendMessageW(library, kLibraryMessage, argument, request) : 0;
}
// The same with a record that the library reads, or fills in, before it answers.
template <typename Record>
LRESULT askLibrary(HWND library, Record* record, LPARAM request) {
    return askLibrary(library, reinterpret_cast<WPARAM>(record), request);
}

struct OldTreeItemRecord {
    std::int32_t parentId;  // 0: top level
    const char* title;
    std::int32_t hasChildren;
    std::int32_t id;  // written by the library
};
static_assert(sizeof(void*) == 4, "the Media Library speaks 32-bit records");
static_assert(offsetof(OldTreeItemRecord, title) == 4);
static_assert(offsetof(OldTreeItemRecord, hasChildren) == 8);
static_assert(offsetof(OldTreeItemRecord, id) == 12);
static_assert(sizeof(OldTreeItemRecord) == 16);

struct TreeImageRecord {
    HINSTANCE instance;
    std::int32_t resourceId;
    std::int32_t imageIndex;  // -1
    std::int32_t filter;      // 1
    std::int32_t width;       // 0
    std::int32_t height;      // 0
};
static_assert(offsetof(TreeImageRecord, resourceId) == 4);
static_assert(offsetof(TreeImageRecord, imageIndex) == 8);
static_assert(offsetof(TreeImageRecord, filter) == 12);
static_assert(offsetof(TreeImageRecord, width) == 16);
static_assert(offsetof(TreeImageRecord, height) == 20);
static_assert(sizeof(TreeImageRecord) == 24);

struct TreeItemRecord {
    std::int32_t size;  // 28
    std::int32_t id;    // written by the library
    std::int32_t parentId;
    const char* title;
    std::int32_t titleLength;
    std::int32_t hasChildren;
    std::int32_t imageIndex;
};
static_assert(offsetof(TreeItemRecord, id) == 4);
static_assert(offsetof(TreeItemRecord, parentId) == 8);
static_assert(offsetof(TreeItemRecord, title) == 12);
static_assert(offsetof(TreeItemRecord, titleLength) == 16);
static_assert(offsetof(TreeItemRecord, hasChildren) == 20);
static_assert(offsetof(TreeItemRecord, imageIndex) == 24);
static_assert(sizeof(TreeItemRecord) == 28);

struct DropItemRecord {
    std::int32_t type;  // 6
    void* data;
    std::int32_t result;
    std::int32_t x;  // screen coordinates
    std::int32_t y;
    std::int32_t flags;
    std::int32_t last;  // 0
};
static_assert(offsetof(DropItemRecord, data) == 4);
static_assert(offsetof(DropItemRecord, result) == 8);
static_assert(offsetof(DropItemRecord, x) == 12);
static_assert(offsetof(DropItemRecord, y) == 16);
static_assert(offsetof(DropItemRecord, flags) == 20);
static_assert(offsetof(DropItemRecord, last) == 24);
static_assert(sizeof(DropItemRecord) == 28);

struct SendToPlayerRecord {
    std::int32_t type;  // 7: NUL-separated UTF-16 names ended by an empty one
    const wchar_t* data;
    std::int32_t enqueue;  // 0 plays anew, 1 appends
};
static_assert(offsetof(SendToPlayerRecord, data) == 4);
static_assert(offsetof(SendToPlayerRecord, enqueue) == 8);
static_assert(sizeof(SendToPlayerRecord) == 12);

struct SendToEntry {
    const char* label;
    INT_PTR context;
    MessageProc messageProc;
};
static_assert(offsetof(SendToEntry, context) == 4);
static_assert(offsetof(SendToEntry, messageProc) == 8);
static_assert(sizeof(SendToEntry) == 12);

// One control of the view for the library's child resizing. The anchor word holds one hex
// digit per edge (left, top, right, bottom): 1 keeps that edge at a fixed distance from the
// dialog's right (left, right) or bottom (top, bottom) edge. The library fills rect at set-up.
struct AnchorEntry {
    std::int32_t controlId;
    std::uint32_t anchor;
    std::int32_t rect[4];
};
static_assert(offsetof(AnchorEntry, anchor) == 4);
static_assert(offsetof(AnchorEntry, rect) == 8);
static_assert(sizeof(AnchorEntry) == 24);

// The library's skin functions (all __cdecl, whatever the platform's default).
using SkinColourFunction = COLORREF(__cdecl*)(int index);
using SkinDialogMessageFunction = INT_PTR(__cdecl*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using SkinResizeFunction = void(__cdecl*)(HWND dialog, AnchorEntry* anchors, int count);

// The skin functions a view fetched at its initialisation; kept after the view is gone, and
// replaced by the next view's. Any of them may be absent.
struct SkinFunctions {
    SkinColourFunction colour = nullptr;
    SkinDialogMessageFunction dialogMessage = nullptr;
    SkinResizeFunction resizeInit = nullptr;
    SkinResizeFunction resize = nullptr;
};
