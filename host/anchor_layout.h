#pragma once
// The child-resize rule the host applies to a view's anchor table, without Windows: what the
// set-up function stores for a control, and where the resize function puts it later.
#include <cstdint>

struct EdgeBox {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// From a control's edges (dialog client coordinates) and the client's size: what to keep for
// each edge, the edge itself when it follows the left/top, its distance from the right/bottom
// when it follows those.
EdgeBox captureAnchoredEdges(std::uint32_t anchor, EdgeBox control, std::int32_t clientWidth, std::int32_t clientHeight);

// The control's edges for a new client size, from what capture kept. Never inverted: a
// control squeezed below nothing keeps zero width or height at its left/top edge.
EdgeBox placeAnchoredEdges(std::uint32_t anchor, EdgeBox kept, std::int32_t clientWidth, std::int32_t clientHeight);
