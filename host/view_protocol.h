#pragma once
// What the host says to a plug-in's view, declared from the host's side: the skin functions
// that the Media Library hands out, the anchor table that its child-resize functions read,
// and the numbers that reach a view. Portable: no windows.h (window and device handles travel
// as opaque pointers here; the _win32 files give them their types).
#include <cstddef>
#include <cstdint>

namespace viewproto {

// Media Library request 0x600 (message 0x1400, wParam the argument, lParam 0x600): which
// function to hand out. Any other argument answers 0.
inline constexpr std::int32_t kRequestSkinFunction = 0x600;
inline constexpr std::int32_t kSkinColourFunction = 1;
inline constexpr std::int32_t kSkinDialogMessageFunction = 2;
inline constexpr std::int32_t kSkinResizeInitFunction = 32;
inline constexpr std::int32_t kSkinResizeFunction = 33;
inline constexpr std::int32_t kSkinFont = 66;  // a new font each time; the caller deletes it

// Media Library request 0x500: wParam is a list-view window to skin.
inline constexpr std::int32_t kRequestSkinList = 0x500;

// The colour function's indices. The first two are what every plug-in asks; the rest are
// this host's own palette, answered to anyone who asks for them.
enum SkinColourIndex : int {
    kColourItemBackground = 0,
    kColourItemText = 1,
    kColourWindowBackground = 2,
    kColourWindowText = 3,
    kColourSelectionBackground = 4,
    kColourSelectionText = 5,
    kColourHeaderBackground = 6,
    kColourHeaderText = 7,
    kColourEditBackground = 8,
    kColourEditText = 9,
    kColourDivider = 10,
    kColourDropTarget = 11,  // the playlist while a drag hovers over it
    kColourCount = 12
};

// One control of a view's anchor table, in the plug-in's memory. The anchor word has one
// hex digit per edge, highest first: left, top, right, bottom. A nonzero digit keeps that edge
// at a fixed distance from the dialog's right (left/right digits) or bottom (top/bottom
// digits) edge; 0 keeps it at a fixed distance from the left or top edge.
struct AnchorEntry {
    std::int32_t controlId;
    std::uint32_t anchor;
    std::int32_t rect[4];  // written by the set-up function, read by the resize function
};
static_assert(offsetof(AnchorEntry, controlId) == 0);
static_assert(offsetof(AnchorEntry, anchor) == 4);
static_assert(offsetof(AnchorEntry, rect) == 8);
static_assert(sizeof(AnchorEntry) == 24);

// A view's table is small; anything longer than this is not a table.
inline constexpr int kMaxAnchorEntries = 256;

// The child message the library sends a view to offer it a drop: wParam a drop-item record,
// lParam kChildDropOffer.
inline constexpr std::uint32_t kChildMessage = 0x8800;
inline constexpr std::int32_t kChildDropOffer = 0x100;

// Drop-item record: seven 32-bit words.
struct DropItem {
    std::int32_t type;
    std::uint32_t data;  // an address in the 32-bit process, 0 for none
    std::int32_t result;
    std::int32_t x;  // screen coordinates
    std::int32_t y;
    std::int32_t flags;
    std::int32_t last;
};
static_assert(offsetof(DropItem, data) == 4);
static_assert(offsetof(DropItem, result) == 8);
static_assert(offsetof(DropItem, x) == 12);
static_assert(offsetof(DropItem, y) == 16);
static_assert(offsetof(DropItem, flags) == 20);
static_assert(offsetof(DropItem, last) == 24);
static_assert(sizeof(DropItem) == 28);

// The drop-item type the host uses for songs: data is a UTF-16 list of file names, each ended
// by a NUL, the list ended by an empty name.
inline constexpr std::int32_t kDropTypeSongs = 6;

// Send-to-player record: three 32-bit words.
struct SendToPlayer {
    std::int32_t type;   // kSendTypeFileNames
    std::uint32_t data;  // address of the UTF-16 name list
    std::int32_t enqueue;  // 0 plays anew, 1 appends
};
static_assert(offsetof(SendToPlayer, data) == 4);
static_assert(offsetof(SendToPlayer, enqueue) == 8);
static_assert(sizeof(SendToPlayer) == 12);
inline constexpr std::int32_t kSendTypeFileNames = 7;

// File-information record (player request 1293): two 32-bit words.
struct FileInformation {
    std::uint32_t owner;  // a window
    std::uint32_t path;   // address of a UTF-16 path
};
static_assert(offsetof(FileInformation, path) == 4);
static_assert(sizeof(FileInformation) == 8);

// Message-procedure types for a tree item dragged by the library (param2: a screen point).
inline constexpr std::int32_t kTreeItemDragged = 0x103;
inline constexpr std::int32_t kTreeItemDropped = 0x104;

// Bounds on what the host reads from a plug-in's name lists: no name longer than the longest
// Windows path, no list longer than this many names.
inline constexpr std::size_t kMaxNameChars = 32768;  // a name plus its NUL
inline constexpr std::size_t kMaxNames = 1 << 20;

}  // namespace viewproto
