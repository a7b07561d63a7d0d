// The plug-in's thread timers, armed through the shell's seam so that their periods show.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "tracking/play_timers_win32.h"

namespace {

std::vector<UINT> armedPeriods;

UINT_PTR recordingArm(UINT milliseconds, TIMERPROC procedure) {
    armedPeriods.push_back(milliseconds);
    return SetTimer(nullptr, 0, milliseconds, procedure);
}

TEST(PlayTimers, TickEverySecondAutosaveEveryTenMinutesRegistrationOnce) {
    armedPeriods.clear();
    const ThreadTimerArm previous = setThreadTimerArm(recordingArm);
    startPlayTimers(PlayTimerProcedures{});
    startPlayTimers(PlayTimerProcedures{});  // already running: nothing more is armed
    armRegistration();
    stopPlayTimers();
    setThreadTimerArm(previous);
    EXPECT_EQ(armedPeriods, (std::vector<UINT>{1000, 10 * 60 * 1000, 1}));
}

}  // namespace
