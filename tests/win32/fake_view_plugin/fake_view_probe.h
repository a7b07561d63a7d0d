#pragma once
// What the fake view plug-in (ml_fakeview.dll) saw of the host, for the host's own tests. The
// DLL exports fakeViewProbe(), answering the one probe it fills in.
#include <windows.h>

#include <cstdint>

inline constexpr const char* kFakeViewProbeExport = "fakeViewProbe";
inline constexpr const char* kFakeViewItemTitle = "Fake view";    // answers a view at 0x100
inline constexpr const char* kFakePlainItemTitle = "Fake plain";  // answers no view

// Controls of the fake view, in the order of its anchor table.
inline constexpr int kFakeAnchorCount = 5;
inline constexpr int kFakeControlIds[kFakeAnchorCount] = {1001, 1082, 1031, 1064, 1006};
inline constexpr std::uint32_t kFakeAnchors[kFakeAnchorCount] = {0x0111, 0x1111, 0x0011, 0x1010, 0x1010};

struct FakeDropSeen {
    std::int32_t type = 0;
    bool hadData = false;
    wchar_t firstName[MAX_PATH] = {};
    std::int32_t flags = 0;
};

struct FakeTreeDragSeen {
    INT_PTR type = 0;
    POINT point{};
};

struct FakeViewProbe {
    bool destroyViewAtQuit = true;  // set by a test before quit
    HWND view = nullptr;
    int viewsCreated = 0;
    int viewsDestroyed = 0;
    int displayChanges = 0;
    int quits = 0;
    SIZE initialClient{};               // the dialog's client size when the set-up ran
    RECT initialRects[kFakeAnchorCount] = {};  // each control then, in dialog client coordinates
    // The skin functions as the host answered request 0x600 at the view's creation.
    void* colourFunction = nullptr;
    void* dialogMessageFunction = nullptr;
    void* resizeInitFunction = nullptr;
    void* resizeFunction = nullptr;
    HFONT font = nullptr;  // argument 66, owned by the fake
    int dropCount = 0;
    FakeDropSeen drops[8];
    int treeDragCount = 0;
    FakeTreeDragSeen treeDrags[64];
};

using FakeViewProbeFunction = FakeViewProbe*(__cdecl*)();
