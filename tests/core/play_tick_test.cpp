#include "tracking/play_tick.h"

#include <gtest/gtest.h>

namespace {

class PlayTick : public ::testing::Test {
protected:
    PlayTick() {
        for (int i = 0; i < 3; ++i) {
            auto r = std::make_unique<SongRecord>();
            r->rating = 100 - i;
            r->playLength = 50;
            r->playCount = 4;
            r->viewRow = 10 + i;
            state.songs.append(std::move(r));
        }
        hooks.updateStatusLine = [this] { ++statusUpdates; };
        hooks.refreshRow = [this](std::int32_t row) { refreshed.push_back(row); };
    }
    // One tick's crediting and its closing phase flip, as the shell runs them.
    void tick(bool playing) {
        creditPlayingSecond(state, playing, hooks);
        flipBlinkPhase(state.view);
    }

    PluginState state;
    TickHooks hooks;
    int statusUpdates = 0;
    std::vector<std::int32_t> refreshed;
};

TEST_F(PlayTick, TenPlayingSecondsCreditRatingLengthAndTotal) {
    state.currentSong = 1;
    state.totals.playTime = 1000;
    for (int i = 0; i < 10; ++i) tick(true);
    const SongRecord& song = *state.songs.get(1);
    EXPECT_EQ(song.rating, 109);
    EXPECT_EQ(song.playLength, 60);
    EXPECT_EQ(song.playCount, 4);
    EXPECT_EQ(state.totals.playTime, 1010);
    EXPECT_EQ(statusUpdates, 10);
    EXPECT_EQ(refreshed, std::vector<std::int32_t>(10, 11));
    EXPECT_EQ(state.songs.get(0)->rating, 100);  // the others untouched
}

TEST_F(PlayTick, BlinkAlternatesPlayingAndRestingIcon) {
    state.currentSong = 0;
    SongRecord& song = *state.songs.get(0);
    // A countdown that went below 0 at load still rests on the new icon.
    const struct {
        std::int32_t newness;
        IconState rest;
    } cases[] = {{0, kIconNormal}, {1500, kIconNew}, {-500, kIconNew}};
    for (const auto& [newness, rest] : cases) {
        state.view.blinkPhase = 1;  // the phase at start
        song.newness = newness;
        std::vector<std::int32_t> icons;
        for (int i = 0; i < 4; ++i) {
            tick(true);
            icons.push_back(song.iconState);
        }
        EXPECT_EQ(icons, (std::vector<std::int32_t>{kIconPlaying, rest, kIconPlaying, rest}));
    }
}

TEST_F(PlayTick, PausedOrNoCurrentSongCreditsNothingButThePhaseStillFlips) {
    state.currentSong = 0;
    tick(true);  // leaves the playing icon
    const SongRecord before = *state.songs.get(0);
    const std::int32_t playTime = state.totals.playTime;
    tick(false);
    tick(false);
    EXPECT_EQ(state.songs.get(0)->iconState, kIconPlaying);
    EXPECT_EQ(state.songs.get(0)->rating, before.rating);
    EXPECT_EQ(state.totals.playTime, playTime);
    EXPECT_EQ(state.view.blinkPhase, -1);  // flipped three times from +1

    for (std::int32_t index : {-1, 3, 1000}) {
        state.currentSong = index;
        EXPECT_FALSE(creditPlayingSecond(state, true, hooks)) << index;
    }
    EXPECT_EQ(state.totals.playTime, playTime);
    EXPECT_EQ(statusUpdates, 1);
}

TEST(ClimbDue, RatingReachingTheEntryAboveAtAPositionInsideTheList) {
    std::vector<SongRecord> records(6);
    SongList view;
    for (auto& r : records) view.append(&r);
    records[4].rating = 100;
    records[0].rating = records[1].rating = -3;

    struct Case {
        std::int32_t position, rating;
        bool climbs;
    };
    const std::vector<Case> cases{
        {5, 98, false}, {5, 99, false}, {5, 100, true}, {5, 120, true},
        {0, -3, false},                // the top row never climbs
        {6, 500, false}, {-1, 500, false},
        {1, -3, true}, {1, -4, false},  // raw signed ratings
    };
    for (const auto& c : cases) {
        if (c.position >= 0 && c.position < 6) records[c.position].rating = c.rating;
        EXPECT_EQ(climbDue(c.position, view), c.climbs) << c.position << " at " << c.rating;
    }

    // Through the view state: needs a current song, shown at its sort position, and a view list.
    ViewState state;
    SongRecord song;
    song.sortPosition = 5;
    song.rating = 100;
    EXPECT_FALSE(climbDue(state, nullptr));  // no current song
    EXPECT_FALSE(climbDue(state, &song));   // no view list
    state.viewList.emplace();
    for (int i = 0; i < 5; ++i) state.viewList->append(&records[i]);
    state.viewList->append(&song);
    EXPECT_TRUE(climbDue(state, &song));
    EXPECT_FALSE(climbDue(state, nullptr));
    // A search hid the current song: its old position holds another song that ranks alike.
    records[5].rating = 100;
    state.viewList->eraseAt(5);
    state.viewList->append(&records[5]);
    EXPECT_TRUE(climbDue(5, *state.viewList));
    EXPECT_FALSE(climbDue(state, &song)) << "rows of other songs do not climb";
}

}  // namespace
