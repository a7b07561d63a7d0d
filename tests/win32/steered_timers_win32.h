#pragma once
// The DLL's one-second tick, its autosave timer and the threads it starts, taken from its
// imports of SetTimer and CreateThread: the timers are noted and not armed, so that a test
// runs each turn when it says and every second credited is one it counted, and each thread
// started is kept (a duplicate of its handle) for the test to wait for.
#include <windows.h>

#include <vector>

#include "import_patch_win32.h"

namespace steered {

using SetTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);
using CreateThreadFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                             LPDWORD);

inline constexpr UINT_PTR kTickId = 0x7101, kAutosaveId = 0x7102;

inline SetTimerFunction realSetTimer = nullptr;
inline CreateThreadFunction realCreateThread = nullptr;
inline TIMERPROC tickProc = nullptr;
inline TIMERPROC autosaveProc = nullptr;
inline bool refuseThreads = false;          // the DLL is told it has no threads (out of memory)
inline std::vector<HANDLE> threadsStarted;  // duplicates, for the test to wait for and close

inline UINT_PTR WINAPI setTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (!window && elapse == 1000) {
        tickProc = proc;
        return kTickId;
    }
    if (!window && elapse == 10 * 60 * 1000) {
        autosaveProc = proc;
        return kAutosaveId;
    }
    return realSetTimer(window, id, elapse, proc);
}

inline HANDLE WINAPI createThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                  LPVOID parameter, DWORD flags, LPDWORD id) {
    if (refuseThreads) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE thread = realCreateThread(security, stack, start, parameter, flags, id);
    HANDLE copy = nullptr;
    if (thread && DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
        threadsStarted.push_back(copy);
    return thread;
}

// Steers the module's imports; before its init, so that the timers it arms there are noted.
inline bool steer(HMODULE module) {
    realSetTimer = reinterpret_cast<SetTimerFunction>(
        patchImport(module, "user32.dll", "SetTimer", reinterpret_cast<void*>(&setTimer)));
    realCreateThread = reinterpret_cast<CreateThreadFunction>(
        patchImport(module, "kernel32.dll", "CreateThread", reinterpret_cast<void*>(&createThread)));
    return realSetTimer && realCreateThread;
}

}  // namespace steered
