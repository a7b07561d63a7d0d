#pragma once
// The record the host receives from winampGetMediaLibraryPlugin: eight 32-bit fields.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "win32/library_requests_win32.h"

inline constexpr std::int32_t kDescriptorVersion = 0x15;

struct PluginDescriptor {
    std::int32_t version;
    const char* description;
    int(__cdecl* init)();
    void(__cdecl* quit)();
    MessageProc messageProc;
    HWND hostWindow;     // filled in by the host
    HWND libraryParent;  // filled in by the host
    HINSTANCE moduleInstance;  // filled in by the host
};
static_assert(offsetof(PluginDescriptor, version) == 0);
static_assert(offsetof(PluginDescriptor, description) == 4);
static_assert(offsetof(PluginDescriptor, init) == 8);
static_assert(offsetof(PluginDescriptor, quit) == 12);
static_assert(offsetof(PluginDescriptor, messageProc) == 16);
static_assert(offsetof(PluginDescriptor, hostWindow) == 20);
static_assert(offsetof(PluginDescriptor, libraryParent) == 24);
static_assert(offsetof(PluginDescriptor, moduleInstance) == 28);
static_assert(sizeof(PluginDescriptor) == 32);

using GetPluginFunction = PluginDescriptor*(__cdecl*)();
inline constexpr const char* kGetPluginExport = "winampGetMediaLibraryPlugin";
