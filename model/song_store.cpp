#include "model/song_store.h"

#include <algorithm>
#include <vector>
#include <utility>

void SongList::append(SongRecord* record) { storage.push_back(record); }

void SongList::reserve(std::int32_t entries) {
    if (entries > 0) storage.reserve(static_cast<std::size_t>(entries));
}

SongRecord* SongList::get(std::int32_t index) const {
    if (index < 0 || index >= count()) return nullptr;
    return storage[static_cast<std::size_t>(index)];
}

void SongList::eraseAt(std::int32_t index) {
    if (index < 0 || index >= count()) return;
    storage.erase(storage.begin() + index);
}

void SongList::releaseStorage() {
    std::vector<SongRecord*>().swap(storage);
}

SongStore::SongStore(SongStore&& other) noexcept : list(std::exchange(other.list, SongList{})) {}

SongStore& SongStore::operator=(SongStore&& other) noexcept {
    if (this != &other) {
        releaseSongs(*this);
        list = std::exchange(other.list, SongList{});
    }
    return *this;
}

SongStore::~SongStore() { releaseSongs(*this); }

std::int32_t SongStore::append(std::unique_ptr<SongRecord> record) {
    list.append(record.get());  // may throw: the record still belongs to the caller then
    record.release();
    return list.count() - 1;
}

void SongStore::destroyAt(std::int32_t index) {
    SongRecord* record = list.get(index);
    if (!record) return;
    list.eraseAt(index);
    delete record;
}

void SongStore::keepOnly(SongList order, std::vector<std::unique_ptr<SongRecord>>* released) {
    // Sorted addresses rather than a hash set: no allocation per record, which a large
    // removal would otherwise pay twice over on the platform's heap.
    std::vector<SongRecord*> owned(list.entries(), list.entries() + list.count());
    std::sort(owned.begin(), owned.end());
    std::vector<char> claimed(owned.size(), 0);
    SongList kept;
    kept.reserve(order.count());
    for (std::int32_t i = 0; i < order.count(); ++i) {
        SongRecord* record = order.get(i);
        const auto at = std::lower_bound(owned.begin(), owned.end(), record);
        if (at == owned.end() || *at != record) continue;
        char& taken = claimed[static_cast<std::size_t>(at - owned.begin())];
        if (taken) continue;
        taken = 1;
        kept.append(record);
    }
    if (released) {
        // Room first, in store order, so that handing them over cannot fail half way.
        released->reserve(released->size() + static_cast<std::size_t>(list.count() - kept.count()));
        for (std::int32_t i = 0; i < list.count(); ++i) {
            SongRecord* record = list.get(i);
            const auto at = std::lower_bound(owned.begin(), owned.end(), record);
            char& taken = claimed[static_cast<std::size_t>(at - owned.begin())];
            if (taken) continue;
            taken = 1;  // a record listed twice goes once
            released->emplace_back(record);
        }
        list = std::move(kept);
        return;
    }
    // Nothing below can throw: the store changes in one step.
    for (std::size_t i = 0; i < owned.size(); ++i)
        if (!claimed[i] && (i == 0 || owned[i] != owned[i - 1])) delete owned[i];
    list = std::move(kept);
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
