#pragma once
// A generated song store of realistic shape, shared by the native and the Wine benchmarks so
// that both measure the same list.
#include <memory>
#include <string>

#include "model/plugin_state.h"

// Songs first..songs-1 of the generated list (each song's fields depend on its number only).
inline void fillGeneratedSongs(PluginState& state, int songs, int first = 0) {
    state.settings.widthsDirty = true;
    for (int i = first; i < songs; ++i) {
        auto r = std::make_unique<SongRecord>();
        const std::string number = std::to_string(i);
        const std::u16string n(number.begin(), number.end());
        r->title = u"Artist " + n + u" - A song title of usual length";
        r->path = u"D:\\Music\\Some Artist\\Some Album (2004)\\" + n + u" - A song title of usual length.mp3";
        r->pathHash = PathHash(r->path);
        r->rating = 1000 + i;
        r->newness = i % 3 == 0 ? 2500 : 0;
        r->playCount = i % 50;
        r->playLength = 200 * (i % 50);
        r->sizeKb = 4000 + i % 3000;
        r->songLength = 180 + i % 200;
        r->firstPlayed = FileTime::from(0x01D9000000000000ull + static_cast<unsigned>(i) * 7919ull);
        r->lastPlayed = FileTime::from(0x01DA000000000000ull + static_cast<unsigned>(i) * 104729ull);
        r->created = FileTime::from(0x01D5000000000000ull + static_cast<unsigned>(i));
        r->listFileIndex = -1;
        r->dirty = 1;
        state.songs.append(std::move(r));
    }
}
