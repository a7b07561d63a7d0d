#pragma once
// What the host's skin holds for a plug-in's view, declared from the host's side: the colour
// function's palette, the anchor table that its child-resize functions read, and the bounds on
// the name lists a view hands over. The request and message numbers and the records they
// carry are in host/host_protocol.h. Portable: no windows.h.
#include <cstddef>
#include <cstdint>

namespace viewproto {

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

// Bounds on what the host reads from a plug-in's name lists: no name longer than the longest
// Windows path, no list longer than this many names.
inline constexpr std::size_t kMaxNameChars = 32768;  // a name plus its NUL
inline constexpr std::size_t kMaxNames = 1 << 20;

}  // namespace viewproto
