#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "persist/session_record.h"

// The record's walk over the songs also answers whether the run holds anything the list
// lacks, as sessionHasChanges() does: quit walks the songs once for both.
TEST(SessionRecord, TellsWhetherTheRunHoldsChangesFromTheSameWalk) {
    struct Case {
        const char* name;
        std::function<void(PluginState&)> change;
        bool changes;
    };
    const Case cases[] = {
        {"nothing", [](PluginState&) {}, false},
        {"a play", [](PluginState& s) { s.songs.get(1)->playCount += 1; }, true},
        {"a rating", [](PluginState& s) { s.songs.get(0)->rating -= 1; }, true},
        {"seconds of a song", [](PluginState& s) { s.songs.get(1)->playLength += 30; }, true},
        {"a song added", [](PluginState& s) { s.songs.get(1)->listFileIndex = -1; }, true},
        {"a song written in full", [](PluginState& s) { s.songs.get(0)->dirty = 1; }, true},
        {"the plays in all", [](PluginState& s) { s.totals.plays += 1; }, true},
        {"the seconds in all", [](PluginState& s) { s.totals.playTime += 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginState state;
        state.listFilePath = u"list.ini";
        for (std::int32_t i = 0; i < 2; ++i) {
            auto r = std::make_unique<SongRecord>();
            r->path = u"C:\\Music\\" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".mp3";
            r->listFileIndex = i;
            r->rating = r->baseRating = 40 + i;
            r->playCount = r->basePlayCount = 3;
            r->playLength = r->basePlayLength = 600;
            state.songs.append(std::move(r));
        }
        state.totals.plays = state.listFileSync.base.plays = 6;
        state.totals.playTime = state.listFileSync.base.playTime = 1200;
        c.change(state);
        bool changes = !c.changes;
        sessionRecordBytes(state, FileTime::from(0), {}, std::nullopt, &changes);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(sessionHasChanges(state), c.changes);
    }
}
