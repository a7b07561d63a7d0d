#include "model/history_table.h"

#include "model/recent_table.h"
#include "model/song_store.h"

namespace {

std::uint8_t bucketKeyOf(std::uint32_t hash) { return static_cast<std::uint8_t>(hash & 0xFF); }

// Seconds between 1601-01-01 and 1970-01-01, and FILETIME units per second.
constexpr std::int64_t kEpochDeltaSeconds = 11'644'473'600;
constexpr std::int64_t kUnitsPerSecond = 10'000'000;

}  // namespace

HistoryTable::Node* HistoryTable::findNode(std::u16string_view path, std::uint32_t hash) const {
    const std::uint8_t key = bucketKeyOf(hash);
    Node* head = firstHead.get();
    while (head && head->bucketKey != key) head = head->nextBucketHead.get();
    for (Node* n = head; n; n = n->nextInBucket.get())
        if (n->pathHash == hash && n->path == path) return n;
    return nullptr;
}

const songinfo* HistoryTable::lookup(std::u16string_view path) const {
    const Node* node = findNode(path, PathHash(path));
    return node ? &node->entry : nullptr;
}

void HistoryTable::insert(std::u16string_view path, const songinfo& entry) {
    const std::uint32_t hash = PathHash(path);
    if (Node* existing = findNode(path, hash)) {
        existing->entry = entry;
        return;
    }
    auto node = std::make_unique<Node>();
    node->bucketKey = bucketKeyOf(hash);
    node->pathHash = hash;
    node->path.assign(path);
    node->entry = entry;

    Node* head = firstHead.get();
    while (head && head->bucketKey != node->bucketKey) head = head->nextBucketHead.get();
    if (head) {
        node->nextInBucket = std::move(head->nextInBucket);
        head->nextInBucket = std::move(node);
    } else {
        node->nextBucketHead = std::move(firstHead);
        firstHead = std::move(node);
    }
}

void HistoryTable::destroy() {
    // Unlink each node before it dies so that no unique_ptr destructor walks a chain.
    while (firstHead) {
        std::unique_ptr<Node> head = std::move(firstHead);
        firstHead = std::move(head->nextBucketHead);
        while (head->nextInBucket) {
            std::unique_ptr<Node> behind = std::move(head->nextInBucket);
            head->nextInBucket = std::move(behind->nextInBucket);
        }
    }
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

FileTime fileTimeFromUnixSeconds(std::int32_t seconds) {
    // Within int32 seconds the sum stays positive and the product below 2^63.
    const std::int64_t units = (std::int64_t{seconds} + kEpochDeltaSeconds) * kUnitsPerSecond;
    return FileTime::from(static_cast<std::uint64_t>(units));
}

void importHistory(Database& database, const char* dataDirectory, HistoryTable& history) {
    if (!dataDirectory) return;
    const std::string dataPath = recentDataPath(dataDirectory);
    const std::string indexPath = recentIndexPath(dataDirectory);
    Table* table = database.OpenTable(dataPath.c_str(), indexPath.c_str(), 0, 0);
    if (!table) return;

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
            songinfo entry;
            entry.playCount = playCount->asInteger()->GetValue();
            // Unsigned product: the 32-bit wrap-around the history relies on, without
            // signed overflow.
            entry.playLength = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(length->asInteger()->GetValue()) *
                static_cast<std::uint32_t>(entry.playCount));
            entry.lastPlay = fileTimeFromUnixSeconds(lastPlay->asInteger()->GetValue());
            history.insert(filename->asString()->GetStringW(), entry);
        }
        scanner->Next(1, nullptr);
    }
    table->DeleteScanner(scanner);
    database.CloseTable(table);
}
