#pragma once
// A window procedure of ours in place of a common-controls subclass, for a window that gets
// many messages (the view's list hears one for every row whose state is read or set). Under
// Wine every message through a subclass looks its chain up as a window property, a round trip
// to the window server; a procedure of ours costs a walk of a few entries. The window keeps
// the procedure to its end: putting the old one back would cut out whatever was put on top
// of ours since. Each procedure has one table (a function-local static), used on the
// windows' thread only.
#include <windows.h>

#include <vector>

template <typename Data>
class OwnProcedureWindows {
public:
    struct Entry {
        HWND window;
        WNDPROC original;
        Data* data;
    };

    // Puts procedure on window, noting the one it replaces; false (nothing changed) when it
    // could not. The data stays the caller's: release() gives it back.
    bool take(HWND window, WNDPROC procedure, Data* data) noexcept {
        try {
            entries.reserve(entries.size() + 1);
        } catch (...) {
            return false;
        }
        const auto original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
        if (!original) return false;
        entries.push_back(Entry{window, original, data});
        return true;
    }

    // The window's entry; a copy, since what its procedure calls may move the table.
    bool find(HWND window, Entry& found) const noexcept {
        for (const Entry& entry : entries) {
            if (entry.window == window) {
                found = entry;
                return true;
            }
        }
        return false;
    }

    // A window noted here whose procedure is no longer ours ended without our procedure
    // seeing it (something put back an older one over ours), and its handle may be in use
    // again: its entry must go before the handle is taken afresh.
    bool stale(HWND window, WNDPROC procedure) const noexcept {
        Entry entry{};
        return find(window, entry) && GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(procedure);
    }

    // Forgets the window (at its WM_NCDESTROY, once the original answered): its data, or null.
    Data* release(HWND window) noexcept {
        for (auto at = entries.begin(); at != entries.end(); ++at) {
            if (at->window == window) {
                Data* data = at->data;
                entries.erase(at);
                return data;
            }
        }
        return nullptr;
    }

private:
    std::vector<Entry> entries;
};
