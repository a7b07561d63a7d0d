#pragma once
// The play counters (ratings, play counts and lengths, the totals) are 32-bit signed in the
// list file. One that could in principle reach the limit wraps instead of overflowing.
#include <cstdint>

inline std::int32_t plusOne(std::int32_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}
