/*
 * Holds history entries by path in memory and fills them from the recent-plays table on disk. Each
 * entry is a node in block storage, reached in two ways: through open-addressed slots keyed by a
 * hash of the whole path, and through bucket chains keyed by the low byte of PathHash. Inserting
 * keeps both in step, and nodes stay put while the slots are rebuilt. An import asks for the two
 * file paths, opens the table, reserves slots for its rows and inserts each usable one.
 */
#include "model/history_table.h"

#include <algorithm>
#include <utility>

#include "model/recent_table.h"
#include "model/song_store.h"

namespace {

std::uint8_t bucketKeyOf(std::uint32_t hash) { return static_cast<std::uint8_t>(hash & 0xFF); }

// Nodes and path units per block: a few dozen blocks for the biggest imports.
constexpr std::size_t kNodesPerBlock = 4096;
constexpr std::size_t kPathBlockUnits = 1u << 16;

// Seconds between 1601-01-01 and 1970-01-01, and FILETIME units per second.
constexpr std::int64_t kEpochDeltaSeconds = 11'644'473'600;
constexpr std::int64_t kUnitsPerSecond = 10'000'000;

}  // namespace

std::uint32_t HistoryTable::wholeHash(std::u16string_view path) {
    // FNV-1a over the code units: every unit and its place count, unlike PathHash.
    std::uint32_t hash = 2166136261u;
    for (char16_t unit : path) hash = (hash ^ static_cast<std::uint16_t>(unit)) * 16777619u;
    return hash;
}

// Linear probing that stops at the first empty slot, so the slots must never fill up; insert and
// reserve keep them at most half used. The mask works only because the slot count is a power of
// two. Paths match exactly, case included.
HistoryTable::Node* HistoryTable::findNode(std::u16string_view path, std::uint32_t hash) const {
    if (slots.empty()) return nullptr;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask; slots[i].node; i = (i + 1) & mask)
        if (slots[i].hash == hash && slots[i].node->path == path) return slots[i].node;
    return nullptr;
}

// The count must be a power of two above the number of indexed nodes. Stored hashes are reused, so
// no path is read again, and the old slots stay intact until the new ones are complete.
void HistoryTable::reindex(std::size_t slotCount) {
    std::vector<Slot> fresh(slotCount);
    const std::size_t mask = slotCount - 1;
    for (const Slot& slot : slots) {
        if (!slot.node) continue;
        std::size_t i = slot.hash & mask;
        while (fresh[i].node) i = (i + 1) & mask;
        fresh[i] = slot;
    }
    slots = std::move(fresh);
}

// Doubles until half the slots hold that many paths: 100 paths give 256 slots, as 128 would cover
// only 64. It never shrinks the index.
void HistoryTable::reserve(std::size_t paths) {
    std::size_t size = 64;
    while (size / 2 < paths) size *= 2;
    if (size > slots.size()) reindex(size);
}

// The pointer leads into the node itself: later inserts leave it valid, though one for the same
// path overwrites what it shows, and destroy ends it.
const songinfo* HistoryTable::lookup(std::u16string_view path) const {
    const Node* node = findNode(path, wholeHash(path));
    return node ? &node->entry : nullptr;
}

// A path already present gets the new entry and keeps its place in the chain. Growth comes at half
// full: with 64 slots, the 33rd path doubles them to 128.
void HistoryTable::insert(std::u16string_view path, const songinfo& entry) {
    const std::uint32_t hash = wholeHash(path);
    if (Node* existing = findNode(path, hash)) {
        existing->entry = entry;
        return;
    }
    // Grown before the node exists: when memory runs out the table stays as it was.
    if ((indexed + 1) * 2 > slots.size()) reindex(slots.empty() ? 64 : slots.size() * 2);
    // Must come before the next line, which relies on the last block having a free node.
    char16_t* units = makeRoom(path.size());
    Node* node = &nodeBlocks.back()[nodesInLast++];
    std::copy(path.begin(), path.end(), units);
    node->bucketKey = bucketKeyOf(PathHash(path));
    // The key views the table's own copy, so the caller's text need not outlive the call.
    node->path = std::u16string_view(units, path.size());
    node->entry = entry;

    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash & mask;
    while (slots[i].node) i = (i + 1) & mask;
    slots[i] = {hash, node};
    ++indexed;

    // A bucket's first node stays its head and later ones go right behind it: A, B, C inserted in
    // turn chain as A, C, B. A new bucket goes to the front of the list of heads.
    Node*& head = headOf[node->bucketKey];
    if (head) {
        node->nextInBucket = head->nextInBucket;
        head->nextInBucket = node;
    } else {
        head = node;
        node->nextBucketHead = firstHead;
        firstHead = node;
    }
}

// Leaves a free node in the last block and returns space for the path; counting the node as used
// is up to the caller.
char16_t* HistoryTable::makeRoom(std::size_t units) {
    if (nodeBlocks.empty() || nodesInLast == kNodesPerBlock) {
        // Reserved first, so adding the finished block cannot fail for want of vector space.
        nodeBlocks.reserve(nodeBlocks.size() + 1);
        nodeBlocks.push_back(std::make_unique<Node[]>(kNodesPerBlock));
        nodesInLast = 0;
    }
    // A path is never split: with 200 units left, one of 300 starts a new block and the 200 stay
    // unused.
    if (pathBlocks.empty() || pathRoomInLast < units) {
        // A path longer than a block (hardly a real one) gets a block of its own.
        const std::size_t size = std::max(units, kPathBlockUnits);
        pathBlocks.reserve(pathBlocks.size() + 1);
        pathBlocks.push_back(std::make_unique_for_overwrite<char16_t[]>(size));
        pathNext = pathBlocks.back().get();
        pathRoomInLast = size;
    }
    char16_t* at = pathNext;
    pathNext += units;
    pathRoomInLast -= units;
    return at;
}

// Blocks change owner without moving, so node links and path views stay valid.
void HistoryTable::swap(HistoryTable& other) noexcept {
    nodeBlocks.swap(other.nodeBlocks);
    std::swap(nodesInLast, other.nodesInLast);
    pathBlocks.swap(other.pathBlocks);
    std::swap(pathNext, other.pathNext);
    std::swap(pathRoomInLast, other.pathRoomInLast);
    std::swap(firstHead, other.firstHead);
    headOf.swap(other.headOf);
    slots.swap(other.slots);
    std::swap(indexed, other.indexed);
}

void HistoryTable::destroy() {
    // Swapping with a temporary releases the memory, which clear() would keep. The table ends up
    // empty and can be filled again.
    std::vector<Slot>().swap(slots);
    indexed = 0;
    headOf.fill(nullptr);
    firstHead = nullptr;
    std::vector<std::unique_ptr<Node[]>>().swap(nodeBlocks);
    nodesInLast = 0;
    std::vector<std::unique_ptr<char16_t[]>>().swap(pathBlocks);
    pathNext = nullptr;
    pathRoomInLast = 0;
}

std::string recentDataPath(std::string_view dataDirectory) {
    std::string path(dataDirectory);
    path += "\\Plugins\\ml\\recent.dat";
    return path;
}

std::string recentIndexPath(std::string_view dataDirectory) {
    std::string path(dataDirectory);
    path += "\\Plugins\\ml\\recent.idx";
    return path;
}

// Second 0 becomes 116,444,736,000,000,000 units; negative seconds give times before 1970.
FileTime fileTimeFromUnixSeconds(std::int32_t seconds) {
    // Within int32 seconds the sum stays positive and the product below 2^63.
    const std::int64_t units = (std::int64_t{seconds} + kEpochDeltaSeconds) * kUnitsPerSecond;
    return FileTime::from(static_cast<std::uint64_t>(units));
}

// Asks once per file and answers nothing if either request returns null.
std::optional<RecentTablePaths> askRecentTablePaths(const std::function<const char*()>& askDataDirectory) {
    // Each answer is copied into its path before the next request can replace its buffer.
    const char* dataDirectory = askDataDirectory();
    if (!dataDirectory) return std::nullopt;
    RecentTablePaths paths;
    paths.data = recentDataPath(dataDirectory);
    const char* indexDirectory = askDataDirectory();
    if (!indexDirectory) return std::nullopt;
    paths.index = recentIndexPath(indexDirectory);
    return paths;
}

// Adds to what the history already holds; when the table cannot be opened, the history stays
// unchanged.
void importHistory(Database& database, const RecentTablePaths& paths, HistoryTable& history) {
    // Closing the table frees the data file's bytes it holds, and its scanner.
    struct OpenTable {
        Database& database;
        Table* table;
        ~OpenTable() { database.CloseTable(table); }
    };
    const OpenTable open{database, database.OpenTable(paths.data.c_str(), paths.index.c_str(), 0, 0)};
    Table* table = open.table;
    if (!table) return;

    // An upper bound: skipped or repeated rows merely leave slots spare.
    history.reserve(table->rowCount());
    Scanner* scanner = table->NewScanner(0);
    scanner->First(nullptr);
    while (!scanner->Eof()) {
        const Field* filename = scanner->GetFieldByName(kRecentFilename);
        const Field* playCount = scanner->GetFieldByName(kRecentPlayCount);
        const Field* length = scanner->GetFieldByName(kRecentLength);
        const Field* lastPlay = scanner->GetFieldByName(kRecentLastPlay);
        // A field of the wrong kind counts as missing: the row is skipped.
        if (filename && filename->asString() && playCount && playCount->asInteger() && length &&
            length->asInteger() && lastPlay && lastPlay->asInteger()) {
            // The play count is set first because the total length multiplies by it: length 200
            // played 3 times gives 600.
            songinfo entry;
            entry.playCount = playCount->asInteger()->GetValue();
            // Unsigned product: the 32-bit wrap-around the history relies on, without
            // signed overflow.
            entry.playLength = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(length->asInteger()->GetValue()) *
                static_cast<std::uint32_t>(entry.playCount));
            entry.lastPlay = fileTimeFromUnixSeconds(lastPlay->asInteger()->GetValue());
            // When a path occurs in several rows, the last one read wins.
            history.insert(filename->asString()->GetStringW(), entry);
        }
        // Runs for skipped rows too, or the loop would never get past them.
        scanner->Next(1, nullptr);
    }
    table->DeleteScanner(scanner);
}

void importHistory(Database& database, const std::function<const char*()>& askDataDirectory,
                   HistoryTable& history) {
    // Without both paths the database is not opened and the history is left alone.
    if (const std::optional<RecentTablePaths> paths = askRecentTablePaths(askDataDirectory))
        importHistory(database, *paths, history);
}
