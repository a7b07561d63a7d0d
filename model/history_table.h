#pragma once
// The host's play history, read once at start from its recent-plays table and only looked up
// afterwards (new songs are seeded from it, the stats query answers from it).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_time.h"

class Database;

// The imported history of one path.
struct songinfo {
    FileTime lastPlay;
    std::int32_t playCount = 0;
    std::int32_t playLength = 0;  // seconds: the row's length times its play count, wrapped
    friend bool operator==(const songinfo&, const songinfo&) = default;
};

// Path -> songinfo. Buckets are keyed by the low byte of PathHash; their heads form one list,
// newest bucket first, and a new path goes into its bucket right behind the head. Every path
// occurs once (compared code unit by code unit). Owns its nodes, path copies and entries, in
// blocks of many each: an import of 200,000 rows makes a few dozen allocations, not 400,000,
// while the list loads beside it on the same heap.
// PathHash is a sum of code units, so real libraries put thousands of paths into a handful of
// buckets: insert and lookup go through a side index over the whole path instead of walking
// a chain, and the chains only keep the order a walk shows.
class HistoryTable {
public:
    HistoryTable() = default;
    HistoryTable(const HistoryTable&) = delete;
    HistoryTable& operator=(const HistoryTable&) = delete;
    // A table built elsewhere (on the import's thread) handed over whole; the source is left
    // empty. Nodes keep their addresses, so the index and the bucket heads stay valid.
    HistoryTable(HistoryTable&& other) noexcept { swap(other); }
    HistoryTable& operator=(HistoryTable&& other) noexcept {
        if (this != &other) {
            destroy();
            swap(other);
        }
        return *this;
    }
    ~HistoryTable() { destroy(); }
    void swap(HistoryTable& other) noexcept;

    // The path's entry, or nullptr. Valid until the next insert or destroy.
    const songinfo* lookup(std::u16string_view path) const;
    // Replaces the entry of a path already present, else adds a node for it.
    void insert(std::u16string_view path, const songinfo& entry);
    // Room for this many paths, so that an import of known size never re-indexes.
    void reserve(std::size_t paths);
    // Releases every node; the table is then empty.
    void destroy();
    bool empty() const { return !firstHead; }

    // Read-only walk in storage order, for tests: heads from the first, each chain from its
    // head. visit(bucketKey, path, entry).
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const Node* head = firstHead; head; head = head->nextBucketHead)
            for (const Node* n = head; n; n = n->nextInBucket)
                visit(n->bucketKey, n->path, n->entry);
    }

private:
    struct Node {
        std::uint8_t bucketKey = 0;
        std::u16string_view path;  // into pathBlocks
        songinfo entry;
        Node* nextInBucket = nullptr;
        Node* nextBucketHead = nullptr;  // bucket heads only
    };
    // Room for one more node, and where the next `units` path units go; throws, changing
    // nothing, when memory runs out.
    char16_t* makeRoom(std::size_t units);

    // Open addressing over a strong hash of the whole path: one probe sequence of small
    // slots instead of a node per path, so a 200,000-row import stays in the cache.
    struct Slot {
        std::uint32_t hash = 0;
        Node* node = nullptr;  // nullptr: empty
    };
    static std::uint32_t wholeHash(std::u16string_view path);
    Node* findNode(std::u16string_view path, std::uint32_t hash) const;
    void reindex(std::size_t slotCount);

    // Blocks that never move once made, so nodes and paths keep their addresses.
    std::vector<std::unique_ptr<Node[]>> nodeBlocks;
    std::size_t nodesInLast = 0;
    std::vector<std::unique_ptr<char16_t[]>> pathBlocks;
    char16_t* pathNext = nullptr;    // the first free unit of the last path block
    std::size_t pathRoomInLast = 0;  // and how many are free there
    Node* firstHead = nullptr;
    std::array<Node*, 256> headOf{};  // bucket key -> its head, nullptr while absent
    std::vector<Slot> slots;          // a power of two in size, at most half full
    std::size_t indexed = 0;
};

// The recent-plays table's files below the host's data directory.
std::string recentDataPath(std::string_view dataDirectory);
std::string recentIndexPath(std::string_view dataDirectory);

// 1970-based seconds to a FILETIME, in unit and epoch only (no time-zone change).
FileTime fileTimeFromUnixSeconds(std::int32_t seconds);

// The recent-plays table's file pair.
struct RecentTablePaths {
    std::string data;
    std::string index;
};

// The pair below the host's data directory, asked for once per path (askDataDirectory: one
// data-directory request), since a host may answer each request in a new buffer. Nothing
// when either answer is null.
std::optional<RecentTablePaths> askRecentTablePaths(const std::function<const char*()>& askDataDirectory);

// Reads the table at paths into history, asking nothing of the host: it may run on a thread
// that alone uses database and history meanwhile. The files' bytes are let go before it
// returns, also when it throws. A table that does not open or rows that lack a field leave
// that part of the history empty.
void importHistory(Database& database, const RecentTablePaths& paths, HistoryTable& history);
// Both of the above.
void importHistory(Database& database, const std::function<const char*()>& askDataDirectory,
                   HistoryTable& history);
