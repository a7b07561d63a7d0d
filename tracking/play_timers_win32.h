#pragma once
#include <windows.h>

// What each of the plug-in's thread timers runs, on the player's thread. A thread timer gets
// no context: these find the root state themselves. Absent ones do nothing.
struct PlayTimerProcedures {
    void (*tick)() noexcept = nullptr;          // every second
    void (*autosave)() noexcept = nullptr;      // every ten minutes
    void (*registration)() noexcept = nullptr;  // once for each armRegistration, 1 ms later
};

// The plug-in's thread timers. Each one's procedure lives in this DLL, so every timer that
// is started is killed in stopPlayTimers, before the host can unload us.
void startPlayTimers(const PlayTimerProcedures& procedures) noexcept;
void stopPlayTimers() noexcept;
// Arms the 1 ms one-shot timer that registers the play the host just reported.
void armRegistration() noexcept;

// How the thread timers are armed: SetTimer with no window, unless a test put its own in to
// see each timer's period. Answers the one it replaces (nullptr: SetTimer itself).
using ThreadTimerArm = UINT_PTR (*)(UINT milliseconds, TIMERPROC procedure);
ThreadTimerArm setThreadTimerArm(ThreadTimerArm arm) noexcept;
