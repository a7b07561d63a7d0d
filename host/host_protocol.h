#pragma once
// What a Media Library plug-in and the host say to each other, declared again from the host's
// side: every number as the literal value the host speaks, every record as 32-bit words read
// and written by position. The reference host and its tests use only this file, never the
// plug-in's own headers, so a request number or a field the plug-in gets wrong meets a host
// that disagrees instead of one that shares the mistake.
//
// Portable: no windows.h. Records live in the plug-in's memory (32-bit process); a pointer
// field is a word holding an address.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace protocol {

// ---- The player's main window: message 0x400, argument in wParam, request in lParam.
inline constexpr std::uint32_t kPlayerMessage = 0x400;

inline constexpr std::int32_t kRequestVersion = 0;
inline constexpr std::int32_t kRequestIsPlaying = 104;         // 1 while playing
inline constexpr std::int32_t kRequestPluginDirectory = 336;   // 8-bit path, the host's memory
inline constexpr std::int32_t kRequestDataDirectory = 337;     // 8-bit path, the host's memory
inline constexpr std::int32_t kRequestBasicFileInfo = 1291;    // 0 when the record was filled
inline constexpr std::int32_t kRequestFileInfoDialog = 1293;
inline constexpr std::int32_t kNotifyFileStartedPlaying = 13003;  // wParam: UTF-16 path

// Versions below this one know only the old tree-item request.
inline constexpr std::int32_t kFirstVersionWithTreeImages = 0x5030;

// ---- The Media Library's parent window: message 0x1400, argument in wParam, request in lParam.
inline constexpr std::uint32_t kLibraryMessage = 0x1400;

inline constexpr std::int32_t kLibraryAddTreeItemOld = 0x101;
inline constexpr std::int32_t kLibraryAddTreeImage = 0x140;
inline constexpr std::int32_t kLibraryAddTreeItem = 0x126;
inline constexpr std::int32_t kLibraryHandleDrag = 0x300;
inline constexpr std::int32_t kLibraryHandleDrop = 0x301;
inline constexpr std::int32_t kLibrarySendToPlayer = 0x302;
inline constexpr std::int32_t kLibraryAddSendToEntry = 0x400;
inline constexpr std::int32_t kLibrarySkinListControl = 0x500;
inline constexpr std::int32_t kLibraryGetSkinFunction = 0x600;

// Arguments of kLibraryGetSkinFunction.
inline constexpr std::int32_t kSkinColour = 1;        // (index): 0 item background, 1 item text
inline constexpr std::int32_t kSkinDialogMessage = 2;  // (window, message, wParam, lParam)
inline constexpr std::int32_t kSkinChildResizeSetup = 32;
inline constexpr std::int32_t kSkinChildResize = 33;
inline constexpr std::int32_t kSkinFont = 66;

// Types the library passes to the plug-in's message procedure (type, param1, param2, param3).
inline constexpr std::int32_t kTreeFirst = 0x100;
inline constexpr std::int32_t kTreeCreateView = 0x100;  // param1 item, param2 parent window
inline constexpr std::int32_t kTreeItemClicked = 0x101;  // param2 action, param3 owner
inline constexpr std::int32_t kTreeItemDragged = 0x103;  // param2 screen point
inline constexpr std::int32_t kTreeItemDropped = 0x104;  // param2 screen point
inline constexpr std::int32_t kTreeLast = 0x1FF;
inline constexpr std::int32_t kBuildSendToMenu = 0x300;  // param1 source type, param2 context
inline constexpr std::int32_t kConfigure = 0x400;        // param1 owner
inline constexpr std::int32_t kClickRightButton = 0;     // action of kTreeItemClicked

// The child message the library sends a plug-in's view to offer a drop (wParam: drop item).
inline constexpr std::uint32_t kChildMessage = 0x8800;
inline constexpr std::int32_t kChildDropOffer = 0x100;

// ---- Records, as word positions. kWords is the record's length in words.

// Handed out by the plug-in's export; the host fills the last three words.
namespace descriptor {
inline constexpr const char* kExport = "winampGetMediaLibraryPlugin";
enum : std::size_t {
    kVersion = 0,  // 0x15
    kDescription = 1,  // 8-bit text
    kInit = 2,
    kQuit = 3,
    kMessageProc = 4,
    kHostWindow = 5,
    kLibraryParent = 6,
    kModuleInstance = 7,
    kWords = 8
};
}  // namespace descriptor

namespace basic_file_info {
enum : std::size_t {
    kFileName = 0,     // UTF-16 path
    kQuickCheck = 1,   // 0
    kLength = 2,       // seconds, written by the host
    kTitle = 3,        // buffer the host fills
    kTitleLength = 4,  // the buffer's size in characters (150)
    kWords = 5
};
}  // namespace basic_file_info

namespace file_info {
enum : std::size_t { kOwner = 0, kPath = 1, kWords = 2 };
}

namespace old_tree_item {
enum : std::size_t { kParentId = 0, kTitle = 1, kHasChildren = 2, kId = 3, kWords = 4 };
}

namespace tree_image {
enum : std::size_t {
    kInstance = 0,
    kResourceId = 1,
    kImageIndex = 2,
    kFilter = 3,
    kWidth = 4,
    kHeight = 5,
    kWords = 6
};
}  // namespace tree_image

namespace tree_item {
enum : std::size_t {
    kSize = 0,  // the record's size in bytes, 28
    kId = 1,    // written by the library
    kParentId = 2,
    kTitle = 3,
    kTitleLength = 4,
    kHasChildren = 5,
    kImageIndex = 6,
    kWords = 7
};
}  // namespace tree_item

namespace drop_item {
enum : std::size_t {
    kType = 0,
    kData = 1,
    kResult = 2,
    kX = 3,  // screen coordinates
    kY = 4,
    kFlags = 5,
    kLast = 6,
    kWords = 7
};
// The type a view's own drag carries (without data); the host also sends it for songs, with
// data a UTF-16 list of file names, each ended by a NUL, the list ended by an empty name.
inline constexpr std::int32_t kTypeSongs = 6;
}  // namespace drop_item

namespace send_to_player {
enum : std::size_t { kType = 0, kData = 1, kEnqueue = 2, kWords = 3 };
inline constexpr std::int32_t kTypeFileNames = 7;  // UTF-16 names, each ended by NUL, then an empty one
}  // namespace send_to_player

namespace send_to_entry {
enum : std::size_t { kLabel = 0, kContext = 1, kMessageProc = 2, kWords = 3 };
}

// ---- Reading and writing records by word. Unaligned-safe; never past the word given.

inline std::uint32_t wordAt(const void* record, std::size_t word) {
    std::uint32_t value = 0;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + 4 * word, 4);
    return value;
}

inline std::int32_t intAt(const void* record, std::size_t word) {
    return static_cast<std::int32_t>(wordAt(record, word));
}

inline void setWordAt(void* record, std::size_t word, std::uint32_t value) {
    std::memcpy(static_cast<unsigned char*>(record) + 4 * word, &value, 4);
}

// A word holding an address in this (32-bit) process.
template <typename T>
T* pointerAt(const void* record, std::size_t word) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(wordAt(record, word)));
}

template <typename T>
std::uint32_t addressWord(T* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace protocol
