#pragma once
#include <cstdint>

// A FILETIME held as its two 32-bit halves, the way records and the list file carry it.
struct FileTime {
    std::uint32_t low = 0;
    std::uint32_t high = 0;

    std::uint64_t value() const { return (std::uint64_t{high} << 32) | low; }
    static FileTime from(std::uint64_t v) {
        return FileTime{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
    }
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// 100-ns units per minute: the list file keeps its save time in whole minutes.
inline constexpr std::uint64_t kFileTimeUnitsPerMinute = 600'000'000;
