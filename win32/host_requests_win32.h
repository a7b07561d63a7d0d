#pragma once
// What the plug-in and the host player say to each other through the player's main window:
// message 0x400 (WM_USER) with the argument in wParam and the request number in lParam.
#include <windows.h>

#include <cstddef>
#include <cstdint>

inline constexpr UINT kHostMessage = 0x400;

inline constexpr LPARAM kHostGetVersion = 0;
inline constexpr LPARAM kHostIsPlaying = 104;
inline constexpr LPARAM kHostGetPluginDirectory = 336;  // answers an 8-bit path the host owns
inline constexpr LPARAM kHostGetDataDirectory = 337;    // answers an 8-bit path the host owns
inline constexpr LPARAM kHostGetBasicFileInfo = 1291;   // 0 when the record was filled in
inline constexpr LPARAM kHostShowFileInfo = 1293;
// Sent by the host to its own main window; wParam points to the UTF-16 path.
inline constexpr LPARAM kHostFileStartedPlaying = 13003;

// Host versions below this one only know the old tree-item request.
inline constexpr std::int32_t kFirstVersionWithTreeImages = 0x5030;

inline constexpr int kBasicInfoTitleChars = 150;

struct BasicFileInfoRecord {
    const wchar_t* fileName;
    std::int32_t quickCheck;   // 0
    std::int32_t length;       // seconds, written by the host
    wchar_t* title;            // kBasicInfoTitleChars units, written by the host
    std::int32_t titleLength;  // kBasicInfoTitleChars
};
static_assert(sizeof(void*) == 4, "the host speaks 32-bit records");
static_assert(offsetof(BasicFileInfoRecord, fileName) == 0);
static_assert(offsetof(BasicFileInfoRecord, quickCheck) == 4);
static_assert(offsetof(BasicFileInfoRecord, length) == 8);
static_assert(offsetof(BasicFileInfoRecord, title) == 12);
static_assert(offsetof(BasicFileInfoRecord, titleLength) == 16);
static_assert(sizeof(BasicFileInfoRecord) == 20);

struct FileInfoRecord {
    HWND owner;
    const wchar_t* path;
};
static_assert(offsetof(FileInfoRecord, path) == 4);
static_assert(sizeof(FileInfoRecord) == 8);
