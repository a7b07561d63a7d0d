#pragma once
// Owners for the Windows handles the plug-in holds, so that no path leaks one.
#include <windows.h>
#include <commctrl.h>

#include <utility>

template <typename Handle, typename Traits>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle h) : handle(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle(std::exchange(other.handle, Traits::invalid())) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle, Traits::invalid()));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const { return handle; }
    explicit operator bool() const { return handle != Traits::invalid(); }
    void reset(Handle h = Traits::invalid()) {
        if (handle != Traits::invalid()) Traits::close(handle);
        handle = h;
    }
    Handle release() { return std::exchange(handle, Traits::invalid()); }
    // Closes now and says whether that worked, for a file whose data depends on its close.
    bool close() {
        if (handle == Traits::invalid()) return true;
        return Traits::close(std::exchange(handle, Traits::invalid())) != FALSE;
    }

private:
    Handle handle = Traits::invalid();
};

struct MenuTraits {
    static HMENU invalid() { return nullptr; }
    static BOOL close(HMENU h) { return DestroyMenu(h); }
};
struct FontTraits {
    static HFONT invalid() { return nullptr; }
    static BOOL close(HFONT h) { return DeleteObject(h); }
};
struct BrushTraits {
    static HBRUSH invalid() { return nullptr; }
    static void close(HBRUSH h) { DeleteObject(h); }
};
struct ImageListTraits {
    static HIMAGELIST invalid() { return nullptr; }
    static BOOL close(HIMAGELIST h) { return ImageList_Destroy(h); }
};
struct IconTraits {
    static HICON invalid() { return nullptr; }
    static void close(HICON h) { DestroyIcon(h); }
};
struct FileTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static BOOL close(HANDLE h) { return CloseHandle(h); }
};
// Threads, events, processes: null when there is none (unlike a file's INVALID_HANDLE_VALUE).
struct KernelTraits {
    static HANDLE invalid() { return nullptr; }
    static BOOL close(HANDLE h) { return CloseHandle(h); }
};
struct ModuleTraits {
    static HMODULE invalid() { return nullptr; }
    static BOOL close(HMODULE h) { return FreeLibrary(h); }
};

using MenuHandle = UniqueHandle<HMENU, MenuTraits>;
using FontHandle = UniqueHandle<HFONT, FontTraits>;
using BrushHandle = UniqueHandle<HBRUSH, BrushTraits>;
using ImageListHandle = UniqueHandle<HIMAGELIST, ImageListTraits>;
using IconHandle = UniqueHandle<HICON, IconTraits>;
using FileHandle = UniqueHandle<HANDLE, FileTraits>;
using KernelHandle = UniqueHandle<HANDLE, KernelTraits>;
using ModuleHandle = UniqueHandle<HMODULE, ModuleTraits>;
