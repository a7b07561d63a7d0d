#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_time.h"

enum IconState : std::int32_t { kIconNew = 0, kIconNormal = 1, kIconPlaying = 2 };

// A number no other record of this run has: what a copy taken for another thread finds
// its record by again, even after records were removed and their memory reused.
inline std::uint64_t nextSongSerial() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// One tracked song. Created zero-filled: whatever its creator does not set stays 0.
struct SongRecord {
    std::int32_t songLength = 0;  // seconds, as the host reported it
    std::u16string title;
    std::u16string path;
    std::int32_t sizeKb = 0;  // low 32 bits of the byte size, >> 10
    FileTime created;
    FileTime firstPlayed;
    FileTime lastPlayed;
    std::int32_t iconState = kIconNew;
    std::uint32_t pathHash = 0;  // kept as read from the list file, else PathHash(path)
    std::int32_t rating = 0;
    std::int32_t playCount = 0;
    std::int32_t playLength = 0;  // seconds
    std::int32_t newness = 0;     // newness countdown; not 0 means "new"
    std::int32_t viewRow = 0;
    std::int32_t sortPosition = 0;
    std::int32_t listFileIndex = 0;  // group read from; -1 for a record added in this run
    std::uint8_t dirty = 0;          // 1: the next save writes every key of the record
    // The counters as the list file held them at this run's last read or write that held the
    // song (0 for a record added since): what this run added is the difference, which a save
    // adds onto a list that someone else changed meanwhile. A save that leaves the song out
    // (too low a rating to keep) does not move them.
    std::int32_t baseRating = 0;
    std::int32_t basePlayCount = 0;
    std::int32_t basePlayLength = 0;
    // The read or write of the list file (ListFileSync::syncs) that last set listFileIndex:
    // a record put back from elsewhere (an undo of a clear) carries an index older than that.
    std::uint64_t syncedIn = 0;
    std::uint64_t serial = nextSongSerial();  // a copy keeps its original's
};

// The icon a song shows when it is not playing: new while its countdown is not 0 (one that
// went below 0 at load still shows as new for the rest of that run), else normal.
inline IconState restingIcon(const SongRecord& record) {
    return record.newness != 0 ? kIconNew : kIconNormal;
}

// A growable array of record references. Storage grows geometrically and is kept when
// entries go, so appending a whole list file and emptying the store at quit each cost time in
// proportion to the count, not to its square. It never owns the records it refers to.
class SongList {
public:
    SongList() = default;
    SongList(const SongList&) = delete;
    SongList& operator=(const SongList&) = delete;
    SongList(SongList&& other) noexcept = default;
    SongList& operator=(SongList&& other) noexcept = default;

    // Throws std::bad_alloc when the storage cannot grow; the list is then unchanged.
    void append(SongRecord* record);
    // Room for this many entries in all, so that a load of known size grows once.
    void reserve(std::int32_t entries);
    // The record at index, or nullptr when the index is outside 0..count-1.
    SongRecord* get(std::int32_t index) const;
    // Removes one entry and moves the later ones down; an index outside the list does nothing.
    void eraseAt(std::int32_t index);
    // Frees the entries' storage; the records are not touched.
    void releaseStorage();

    std::int32_t count() const { return static_cast<std::int32_t>(storage.size()); }
    // How many entries the storage holds (0 without storage).
    std::int32_t storageSize() const { return static_cast<std::int32_t>(storage.capacity()); }
    // The count valid entries as one contiguous array (sorted in place by the view).
    SongRecord** entries() { return storage.data(); }
    SongRecord* const* entries() const { return storage.data(); }

private:
    std::vector<SongRecord*> storage;
};

// The song store: owns its records. Order is the list file's, then registrations appended.
class SongStore {
public:
    SongStore() = default;
    SongStore(const SongStore&) = delete;
    SongStore& operator=(const SongStore&) = delete;
    // The records change hands, none is touched; the store moved from is empty. The one
    // moved onto destroys its own records first.
    SongStore(SongStore&& other) noexcept;
    SongStore& operator=(SongStore&& other) noexcept;
    ~SongStore();

    // Takes ownership and appends at the end; answers the new record's index.
    std::int32_t append(std::unique_ptr<SongRecord> record);
    SongRecord* get(std::int32_t index) const { return list.get(index); }
    void reserve(std::int32_t records) { list.reserve(records); }
    std::int32_t count() const { return list.count(); }
    // Destroys the record at index and closes the gap; an index outside the store does nothing.
    void destroyAt(std::int32_t index);
    // Keeps the records of order that belong to the store, each once, in that order, and
    // destroys every other record, or hands them to released (appended in store order) when
    // one is given. Out of memory: throws before anything changed.
    void keepOnly(SongList order, std::vector<std::unique_ptr<SongRecord>>* released = nullptr);
    // Hands the last record over to the caller and erases its entry (nullptr when empty).
    std::unique_ptr<SongRecord> takeLast();
    const SongList& entries() const { return list; }
    // Frees the entries' storage; only valid once the store is empty (unload).
    void releaseStorage() { list.releaseStorage(); }

private:
    SongList list;
};

// Sum of the UTF-16 code units, modulo 2^32. The empty string hashes to 0.
std::uint32_t PathHash(std::u16string_view path);

// Index of the first record whose hash and path (code unit for code unit) match, or -1.
std::int32_t findSongByPath(const SongStore& store, std::u16string_view path);

// Destroys every record, last first, leaving the store empty.
void releaseSongs(SongStore& store);
