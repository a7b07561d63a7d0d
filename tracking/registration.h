#pragma once
// Registering a play: the file the host started is found again (by path, or by size and
// title after a move) or added as a new song, counted, and made the current song.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "model/plugin_state.h"
#include "model/services.h"

// The host's title buffer: 149 units and the terminator.
inline constexpr std::size_t kTitleBufferUnits = 150;

// What the host's basic-file-info request fills in. The title starts empty; the core reads
// it up to its first NUL and never past unit 149, whatever the host wrote.
struct BasicFileInfo {
    std::int32_t length = 0;  // seconds
    std::array<char16_t, kTitleBufferUnits> title{};
};

// Sends the basic-file-info request for path (NUL-terminated through c_str()); answers the
// host's result, 0 when title and length are valid.
using BasicFileInfoRequest =
    std::function<std::int32_t(const std::u16string& path, BasicFileInfo& info)>;

struct RegistrationHooks {
    BasicFileInfoRequest requestFileInfo;  // empty: every request counts as failed
    // Redraws the view row of a record when the view exists; does nothing otherwise.
    std::function<void(std::int32_t viewRow)> refreshRow;
    // rebuildView: does nothing while there is no view.
    std::function<void()> rebuildView;
};

// Keeps a copy of the path the host reports playing. Answers false, changing nothing, for a
// notification without a path: the caller then arms no registration.
bool setCurrentPath(PluginState& state, const char16_t* path);
// The same for a path whose length the caller found (an empty one still counts as a path).
bool setCurrentPath(PluginState& state, std::u16string_view path);

// The title used for the second search and a new record: a title that the host formats as
// "m:ss - Artist - Title" loses everything up to two units after its second '-'; any other
// title is answered unchanged. The result is a view into title.
std::u16string_view cleanTitle(std::u16string_view title);

// Whether title matches "%d:%02d - %1s" with all three conversions, exactly as the Windows C
// library's wide formatted input accepts it (its blanks include the Unicode space
// separators; digits are 0-9 only).
bool matchesTimePrefix(std::u16string_view title);

// Puts the current song's icon back to its resting state (normal, or new while its newness
// countdown runs) and redraws its row. No current song: nothing happens.
void clearPlayingIcon(PluginState& state, const std::function<void(std::int32_t)>& refreshRow);

// Registers one play of state.currentPath: counts it, finds or creates its record and makes
// that the current song. Without a current path nothing happens.
void registerPlay(PluginState& state, const Services& services, const RegistrationHooks& hooks);
