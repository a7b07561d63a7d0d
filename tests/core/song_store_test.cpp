#include "model/song_store.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::unique_ptr<SongRecord> song(std::u16string path) {
    auto record = std::make_unique<SongRecord>();
    record->pathHash = PathHash(path);
    record->path = std::move(path);
    return record;
}

TEST(PathHash, SumsCodeUnitsWithWrapAround) {
    EXPECT_EQ(PathHash(u""), 0u);
    EXPECT_EQ(PathHash(u"AB"), 131u);
    EXPECT_EQ(PathHash(u"AB"), PathHash(u"BA"));
    // Units are unsigned 16-bit: U+FFFF counts 65535, never -1.
    EXPECT_EQ(PathHash(u"\xFFFF\xFFFF"), 131070u);
    // 65,538 units of U+FFFF pass 2^32 and wrap.
    const std::u16string many(65538, u'\xFFFF');
    EXPECT_EQ(PathHash(many), static_cast<std::uint32_t>(65538ull * 65535ull));
}

TEST(SongList, StorageChangesOnlyLogarithmicallyOftenWhileGrowingAndEmptying) {
    // A list file of 200,000 songs is appended one by one and emptied from the end at quit:
    // storage that changes every few entries makes both quadratic.
    SongRecord dummy;
    SongList list;
    EXPECT_EQ(list.storageSize(), 0);
    constexpr int kEntries = 200'000;
    int changes = 0;
    for (int i = 0; i < kEntries; ++i) {
        const int before = list.storageSize();
        list.append(&dummy);
        ASSERT_GE(list.storageSize(), list.count());
        changes += list.storageSize() != before;
    }
    EXPECT_LE(changes, 40) << "growth must be geometric";
    const SongRecord* const* before = list.entries();
    while (list.count() > 0) list.eraseAt(list.count() - 1);
    EXPECT_EQ(list.entries(), before) << "emptying from the end never reallocates";
    EXPECT_GT(list.storageSize(), 0) << "erasing down to 0 keeps the storage";

    SongList reserved;
    reserved.reserve(1000);
    const int size = reserved.storageSize();
    for (int i = 0; i < 1000; ++i) reserved.append(&dummy);
    EXPECT_EQ(reserved.storageSize(), size) << "a reservation covers the appends it names";
    reserved.releaseStorage();
    EXPECT_EQ(reserved.count(), 0);
    EXPECT_EQ(reserved.storageSize(), 0);
}

TEST(SongList, EraseMovesLaterEntriesDownAndIgnoresBadIndexes) {
    SongRecord records[4];
    SongList list;
    list.eraseAt(0);  // no storage: nothing happens
    for (auto& r : records) list.append(&r);
    list.eraseAt(-1);
    list.eraseAt(4);
    EXPECT_EQ(list.count(), 4);
    list.eraseAt(1);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.get(0), &records[0]);
    EXPECT_EQ(list.get(1), &records[2]);
    EXPECT_EQ(list.get(2), &records[3]);
    EXPECT_EQ(list.get(-1), nullptr);
    EXPECT_EQ(list.get(3), nullptr);

    SongList single;
    single.append(&records[0]);
    single.eraseAt(0);
    EXPECT_EQ(single.count(), 0);
    single.append(&records[1]);
    EXPECT_EQ(single.get(0), &records[1]);
}

TEST(FindSongByPath, ComparesHashFirstThenExactPath) {
    SongStore store;
    EXPECT_EQ(findSongByPath(store, u"a"), -1);
    store.append(song(u"C:\\m\\AB.mp3"));
    store.append(song(u"C:\\m\\BA.mp3"));  // same hash as AB
    store.append(song(u"C:\\m\\ab.mp3"));  // differs in case only
    store.append(song(u"C:\\m\\AB.mp3"));  // duplicate path: the first one wins
    auto stale = song(u"C:\\m\\stale.mp3");
    stale->pathHash += 1;  // a stored hash that does not match its path is never found
    store.append(std::move(stale));

    EXPECT_EQ(findSongByPath(store, u"C:\\m\\AB.mp3"), 0);
    EXPECT_EQ(findSongByPath(store, u"C:\\m\\BA.mp3"), 1);
    EXPECT_EQ(findSongByPath(store, u"C:\\m\\ab.mp3"), 2);
    EXPECT_EQ(findSongByPath(store, u"C:\\m\\aB.mp3"), -1);
    EXPECT_EQ(findSongByPath(store, u"C:\\m\\stale.mp3"), -1);
}

TEST(ReleaseSongs, EmptiesTheStore) {
    SongStore empty;
    releaseSongs(empty);
    EXPECT_EQ(empty.count(), 0);

    SongStore store;
    for (int i = 0; i < 100; ++i) store.append(song(u"p" + std::u16string(1, char16_t(u'0' + i % 10))));
    releaseSongs(store);
    EXPECT_EQ(store.count(), 0);
    EXPECT_EQ(store.get(0), nullptr);
}

TEST(SongStore, DestroyAtClosesTheGap) {
    SongStore store;
    store.append(song(u"a"));
    store.append(song(u"b"));
    store.append(song(u"c"));
    store.destroyAt(1);
    store.destroyAt(7);
    ASSERT_EQ(store.count(), 2);
    EXPECT_EQ(store.get(1)->path, u"c");
}

// A move hands the records over as they are, in order, and leaves the store moved from empty;
// a store moved onto lets go of its own records (the leak check of the native run sees them).
TEST(SongStore, AMoveHandsTheRecordsOverAsTheyAre) {
    SongStore from;
    from.append(song(u"a"));
    from.append(song(u"b"));
    SongRecord* first = from.get(0);
    SongRecord* second = from.get(1);
    SongStore onto;
    onto.append(song(u"mine"));
    onto = std::move(from);
    EXPECT_EQ(from.count(), 0);
    ASSERT_EQ(onto.count(), 2);
    EXPECT_EQ(onto.get(0), first);
    EXPECT_EQ(onto.get(1), second);
    SongStore made(std::move(onto));
    EXPECT_EQ(onto.count(), 0);
    ASSERT_EQ(made.count(), 2);
    EXPECT_EQ(made.get(1), second);
}

}  // namespace
