#include "model/history_table.h"

#include "model/recent_table.h"
#include "model/song_store.h"

namespace {

std::uint8_t bucketKeyOf(std::uint32_t hash) { return static_cast<std::uint8_t>(hash & 0xFF); }

// Seconds between 1601-01-01 and 1970-01-01, and FILETIME units per second.
constexpr std::int64_t kEpochDeltaSeconds = 11'644'473'600;
constexpr std::int64_t kUnitsPerSecond = 10'000'000;

}  // namespace

HistoryTable::Node* HistoryTable::findNode(std::u16string_view path) const {
    const auto it = byPath.find(path);
    return it == byPath.end() ? nullptr : it->second;
}

const songinfo* HistoryTable::lookup(std::u16string_view path) const {
    const Node* node = findNode(path);
    return node ? &node->entry : nullptr;
}

void HistoryTable::insert(std::u16string_view path, const songinfo& entry) {
    if (Node* existing = findNode(path)) {
        existing->entry = entry;
        return;
    }
    auto node = std::make_unique<Node>();
    node->bucketKey = bucketKeyOf(PathHash(path));
    node->path.assign(path);
    node->entry = entry;
    // Indexed before it is linked: when the index cannot grow, the node dies unlinked and
    // the table stays as it was.
    byPath.emplace(std::u16string_view(node->path), node.get());

    Node*& head = headOf[node->bucketKey];
    if (head) {
        node->nextInBucket = std::move(head->nextInBucket);
        head->nextInBucket = std::move(node);
    } else {
        head = node.get();
        node->nextBucketHead = std::move(firstHead);
        firstHead = std::move(node);
    }
}

void HistoryTable::destroy() {
    byPath.clear();
    headOf.fill(nullptr);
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
