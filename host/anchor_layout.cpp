/*
 * Converts a control's edges to stored offsets and back for a new client size; both directions
 * must get the same anchor word, since the stored numbers don't record which side they were
 * measured from.
 */
#include "host/anchor_layout.h"

#include <algorithm>

namespace {

// Digit order, highest first: left, top, right, bottom.
bool followsFarEdge(std::uint32_t anchor, int shift) { return ((anchor >> shift) & 0xF) != 0; }

// Anchor 0x0011 has nonzero right and bottom digits, so those two edges move with the client size.
constexpr int kLeftShift = 12;
constexpr int kTopShift = 8;
constexpr int kRightShift = 4;
constexpr int kBottomShift = 0;

// Tables come from another module: whatever they hold, the sums stay in a window's range.
std::int32_t bounded(std::int64_t value) {
    constexpr std::int64_t kLimit = 1 << 24;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -kLimit, kLimit));
}

// A near edge is stored unclamped; place bounds it later. The subtraction is 64-bit so extreme
// inputs cannot overflow before clamping.
std::int32_t keep(bool far, std::int32_t edge, std::int32_t extent) {
    return far ? bounded(std::int64_t(extent) - edge) : edge;
}

// Undoes keep: right edge 290 in width 300 is kept as 10, and width 400 gives 390.
std::int32_t place(bool far, std::int32_t kept, std::int32_t extent) {
    return far ? bounded(std::int64_t(extent) - kept) : bounded(kept);
}

}  // namespace

EdgeBox captureAnchoredEdges(std::uint32_t anchor, EdgeBox c, std::int32_t width, std::int32_t height) {
    return {keep(followsFarEdge(anchor, kLeftShift), c.left, width), keep(followsFarEdge(anchor, kTopShift), c.top, height),
            keep(followsFarEdge(anchor, kRightShift), c.right, width),
            keep(followsFarEdge(anchor, kBottomShift), c.bottom, height)};
}

EdgeBox placeAnchoredEdges(std::uint32_t anchor, EdgeBox k, std::int32_t width, std::int32_t height) {
    EdgeBox box{place(followsFarEdge(anchor, kLeftShift), k.left, width), place(followsFarEdge(anchor, kTopShift), k.top, height),
                place(followsFarEdge(anchor, kRightShift), k.right, width),
                place(followsFarEdge(anchor, kBottomShift), k.bottom, height)};
    // With left 50 and right kept as 10, width 40 puts right at 30, so it is raised to 50.
    box.right = std::max(box.right, box.left);
    box.bottom = std::max(box.bottom, box.top);
    return box;
}
