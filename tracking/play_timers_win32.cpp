#include "tracking/play_timers_win32.h"

#include <algorithm>
#include <vector>

namespace {

constexpr UINT kTickMilliseconds = 1000;
// Beyond quit's save: a host that crashes loses at most this much of the session.
constexpr UINT kAutosaveMilliseconds = 10 * 60 * 1000;

ThreadTimerArm timerArm = nullptr;

UINT_PTR armThreadTimer(UINT milliseconds, TIMERPROC procedure) {
    return timerArm ? timerArm(milliseconds, procedure) : SetTimer(nullptr, 0, milliseconds, procedure);
}

UINT_PTR tickTimer = 0;
UINT_PTR autosaveTimer = 0;
std::vector<UINT_PTR> pendingRegistrations;

PlayTimerProcedures procedures;

void CALLBACK registrationTimerProc(HWND, UINT, UINT_PTR id, DWORD) noexcept {
    KillTimer(nullptr, id);
    pendingRegistrations.erase(std::remove(pendingRegistrations.begin(), pendingRegistrations.end(), id),
                               pendingRegistrations.end());
    if (procedures.registration) procedures.registration();
}

void CALLBACK tickTimerProc(HWND, UINT, UINT_PTR, DWORD) noexcept {
    if (procedures.tick) procedures.tick();
}

void CALLBACK autosaveTimerProc(HWND, UINT, UINT_PTR, DWORD) noexcept {
    if (procedures.autosave) procedures.autosave();
}

}  // namespace

void startPlayTimers(const PlayTimerProcedures& timerProcedures) noexcept {
    procedures = timerProcedures;
    if (!tickTimer) tickTimer = armThreadTimer(kTickMilliseconds, tickTimerProc);
    if (!autosaveTimer) autosaveTimer = armThreadTimer(kAutosaveMilliseconds, autosaveTimerProc);
}

void stopPlayTimers() noexcept {
    if (tickTimer) KillTimer(nullptr, tickTimer);
    if (autosaveTimer) KillTimer(nullptr, autosaveTimer);
    tickTimer = autosaveTimer = 0;
    for (UINT_PTR id : pendingRegistrations) KillTimer(nullptr, id);
    pendingRegistrations.clear();
}

void armRegistration() noexcept {
    const UINT_PTR id = armThreadTimer(1, registrationTimerProc);
    if (!id) return;
    try {
        pendingRegistrations.push_back(id);
    } catch (...) {
        // Cannot track it, so it must not outlive us: drop this registration.
        KillTimer(nullptr, id);
    }
}

ThreadTimerArm setThreadTimerArm(ThreadTimerArm arm) noexcept {
    const ThreadTimerArm previous = timerArm;
    timerArm = arm;
    return previous;
}
