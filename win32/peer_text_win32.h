#pragma once
// Text that a peer (the host, another plug-in) hands us by pointer. The peer is supposed to
// end it with a NUL, but a faulty one may not; reading past the memory that holds it would
// take the whole player down, so the length is found without ever touching memory that is
// not committed and readable.
#include <windows.h>

#include <cstddef>
#include <optional>

// The longest path the file functions accept, without its terminator.
inline constexpr std::size_t kMaxPeerPathUnits = 32767;

// The number of units before the terminator, looking at no more than maxUnits + 1 units and
// only at readable memory; nothing for a null pointer or a text that does not end there.
std::optional<std::size_t> boundedTextLength(const wchar_t* text, std::size_t maxUnits) noexcept;
