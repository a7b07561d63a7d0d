#pragma once
// The view's settings as every layer sees them: which columns exist, which are shown, how
// wide they are and how the list is sorted. Plain data; the list file loads and saves it.
#include <array>
#include <cstdint>

enum class ColumnKind : std::int32_t {
    Title = 0,
    Size = 1,
    Length = 2,
    Created = 3,
    Rating = 4,
    PlayCount = 5,
    PlayLength = 6,
    LastPlayed = 7,
    FirstPlayed = 8,
};

inline constexpr int kColumnCount = 9;

// The widths a list file without "cwids" keys gives, by column position.
inline constexpr std::array<std::int32_t, kColumnCount> kDefaultPositionWidths{
    300, 54, 45, 100, 62, 64, 100, 100, 100};

struct ViewSettings {
    // Visibility of the eight optional columns (Title is always shown). The initial values
    // are the list file's defaults, which a load replaces.
    bool showSize = true;
    bool showLength = true;
    bool showCreated = true;
    bool showLastPlayed = true;
    bool showFirstPlayed = true;
    bool showPlayLength = true;
    bool showPlayCount = true;
    bool showRating = false;
    std::int32_t sortDirection = 0;  // stored only
    std::int32_t sortColumn = 0;     // a column position
    std::array<std::int32_t, kColumnCount> widths = kDefaultPositionWidths;
    bool widthsDirty = false;
};

// Position -> kind. Positions past the last visible column keep older values.
using ColumnMap = std::array<ColumnKind, kColumnCount>;
