#include "model/song_store.h"

#include <algorithm>
#include <utility>

namespace {
constexpr std::int32_t kBlock = 32;
}

SongList::SongList(SongList&& other) noexcept
    : storage(std::move(other.storage)),
      storageEntries(std::exchange(other.storageEntries, 0)),
      entryCount(std::exchange(other.entryCount, 0)) {}

SongList& SongList::operator=(SongList&& other) noexcept {
    storage = std::move(other.storage);
    storageEntries = std::exchange(other.storageEntries, 0);
    entryCount = std::exchange(other.entryCount, 0);
    return *this;
}

void SongList::reallocate(std::int32_t entries) {
    auto fresh = std::make_unique<SongRecord*[]>(static_cast<std::size_t>(entries));
    std::copy_n(storage.get(), std::min(entryCount, entries), fresh.get());
    storage = std::move(fresh);
    storageEntries = entries;
}

void SongList::append(SongRecord* record) {
    if (!storage || entryCount % kBlock == 0) reallocate(entryCount + kBlock);
    storage[static_cast<std::size_t>(entryCount)] = record;
    ++entryCount;
}

SongRecord* SongList::get(std::int32_t index) const {
    if (index < 0 || index >= entryCount) return nullptr;
    return storage[static_cast<std::size_t>(index)];
}

void SongList::eraseAt(std::int32_t index) {
    if (!storage || index < 0 || index >= entryCount) return;
    --entryCount;
    if (index != entryCount) {
        SongRecord** base = storage.get();
        std::move(base + index + 1, base + entryCount + 1, base + index);
    }
    if (entryCount % kBlock == 0 && entryCount != 0) reallocate(entryCount);
}

void SongList::releaseStorage() {
    storage.reset();
    storageEntries = 0;
    entryCount = 0;
}

SongStore::~SongStore() { releaseSongs(*this); }

std::int32_t SongStore::append(std::unique_ptr<SongRecord> record) {
    list.append(record.release());
    return list.count() - 1;
}

void SongStore::destroyAt(std::int32_t index) {
    SongRecord* record = list.get(index);
    if (!record) return;
    list.eraseAt(index);
    delete record;
}

std::unique_ptr<SongRecord> SongStore::takeLast() {
    const std::int32_t last = list.count() - 1;
    std::unique_ptr<SongRecord> record(list.get(last));
    list.eraseAt(last);
    return record;
}

std::uint32_t PathHash(std::u16string_view path) {
    std::uint32_t sum = 0;
    for (char16_t unit : path) sum += static_cast<std::uint16_t>(unit);
    return sum;
}

std::int32_t findSongByPath(const SongStore& store, std::u16string_view path) {
    const std::uint32_t hash = PathHash(path);
    const SongList& list = store.entries();
    SongRecord* const* entries = list.entries();
    for (std::int32_t i = 0; i < list.count(); ++i) {
        const SongRecord* record = entries[i];
        if (record->pathHash == hash && record->path == path) return i;
    }
    return -1;
}

void releaseSongs(SongStore& store) {
    while (store.count() > 0) store.takeLast();
}
