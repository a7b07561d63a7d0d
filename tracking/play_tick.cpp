#include "tracking/play_tick.h"

#include "tracking/counters.h"

bool creditPlayingSecond(PluginState& state, bool hostPlaying, const TickHooks& hooks) {
    if (!hostPlaying || state.currentSong == -1) return false;
    SongRecord* record = state.songs.get(state.currentSong);
    if (!record) return false;
    if (state.view.blinkPhase == 1)
        record->iconState = kIconPlaying;
    else
        record->iconState = restingIcon(*record);
    state.totals.playTime = plusOne(state.totals.playTime);
    record->rating = plusOne(record->rating);
    record->playLength = plusOne(record->playLength);
    if (hooks.updateStatusLine) hooks.updateStatusLine();
    if (hooks.refreshRow) hooks.refreshRow(record->viewRow);
    return true;
}

void flipBlinkPhase(ViewState& view) { view.blinkPhase = -view.blinkPhase; }

bool climbDue(std::int32_t sortPosition, const SongList& viewList) {
    if (sortPosition <= 0 || sortPosition >= viewList.count()) return false;
    const SongRecord* here = viewList.get(sortPosition);
    const SongRecord* above = viewList.get(sortPosition - 1);
    return here && above && here->rating >= above->rating;
}

bool climbDue(const ViewState& view, const SongRecord* current) {
    // A search that hides the current song leaves its sort position from an older rebuild:
    // the rows there are other songs, which must not set off a rebuild every second.
    return current && view.viewList && view.viewList->get(current->sortPosition) == current &&
           climbDue(current->sortPosition, *view.viewList);
}
