#include "persist/list_home.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace {

std::u16string listIn(std::u16string_view folder) {
    std::u16string path(folder);
    if (path.empty() || (path.back() != u'\\' && path.back() != u'/')) path += u'\\';
    path += kListFileName;
    return path;
}

std::u16string withoutTrailingSlash(std::u16string folder) {
    while (folder.size() > 1 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    return folder;
}

// A copy of the list found in another place, and the time it was last written.
struct Candidate {
    std::u16string path;
    std::uint64_t lastWrite = 0;
    bool isList = false;  // the list itself, not its backup or an unfinished save
};

// Reads the file through, a piece at a time, keeping none of it.
ReadStatus readThrough(ListFileStorage& storage, const std::u16string& path) {
    struct Discard : ListFileStorage::PieceReader {
        std::string buffer;
        void begin(std::uint64_t) override {}
        char* room(std::size_t bytes) override {
            buffer.resize(bytes);
            return buffer.data();
        }
        void took(std::size_t) override {}
    } discard;
    return storage.readPieces(path, std::size_t{1} << 20, discard);
}

std::optional<std::uint64_t> lastWriteOf(ListFileStorage& storage, const std::u16string& path) {
    const std::optional<FileStamp> stamp = storage.currentStamp(path);
    if (!stamp || !stamp->exists) return std::nullopt;
    return stamp->lastWrite;
}

}  // namespace

ListHome chooseListHome(const ListPlaces& places, const FolderAccess& access) {
    const std::u16string plugin = withoutTrailingSlash(places.pluginFolder);
    const std::u16string data = withoutTrailingSlash(places.dataFolder);
    std::u16string own;
    if (!places.appDataFolder.empty()) own = withoutTrailingSlash(places.appDataFolder) + u'\\' + kOwnAppDataFolder;

    const auto canWrite = [&](const std::u16string& folder) { return !folder.empty() && access.writable(folder); };
    ListHome home;
    std::u16string chosen;
    if (canWrite(plugin)) chosen = plugin;
    else if (canWrite(data)) chosen = data;
    else if (!own.empty() && access.makeFolder(own) && canWrite(own)) chosen = own;
    home.writable = !chosen.empty();
    if (chosen.empty()) chosen = plugin;
    home.path = listIn(chosen);
    for (const std::u16string* folder : {&plugin, &data, static_cast<const std::u16string*>(&own)}) {
        if (folder->empty() || *folder == chosen) continue;
        home.others.push_back(listIn(*folder));
    }
    return home;
}

std::u16string carryNewerListHome(const ListHome& home, ListFileStorage& storage, const AnsiDecoder& ansi) {
    const std::optional<FileStamp> atHome = storage.currentStamp(home.path);
    // A list at home that cannot even be looked at (held by another program) is the load's
    // to wait for; nothing is carried over it.
    if (!atHome) return home.path;
    // The bar a list elsewhere must pass: the list at home and what the load may take back
    // beside it (its backup when it is missing, a save of a run whose quit did not finish).
    std::uint64_t bar = atHome->exists ? atHome->lastWrite : 0;
    for (const std::u16string& copy : storage.earlierCopies(home.path))
        bar = std::max(bar, lastWriteOf(storage, copy).value_or(0));

    std::vector<Candidate> candidates;
    for (const std::u16string& other : home.others) {
        const std::optional<FileStamp> stamp = storage.currentStamp(other);
        if (!stamp) {
            // Exists but cannot be looked at: whether it is newer cannot be told either.
            continue;
        }
        if (stamp->exists) {
            candidates.push_back({other, stamp->lastWrite, true});
            continue;
        }
        for (const std::u16string& copy : storage.earlierCopies(other))
            if (const auto time = lastWriteOf(storage, copy)) candidates.push_back({copy, *time, false});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.lastWrite > b.lastWrite; });

    // Nothing at home to compare with: any list elsewhere is newer.
    const bool anyIsNewer = !atHome->exists && bar == 0;
    for (const Candidate& candidate : candidates) {
        if (!anyIsNewer && candidate.lastWrite <= bar) break;
        // Each is read through once before anything at home is touched, and copied a piece at
        // a time, as the start reads the list: a long-running 32-bit player may have no block
        // of address space the list's size. A backup or an unfinished save counts only when
        // whole.
        if (candidate.isList) {
            const ReadStatus status = readThrough(storage, candidate.path);
            if (status == ReadStatus::Failed) return candidate.path;
            if (status != ReadStatus::Ok) continue;
        } else if (!holdsWholeList(candidate.path, storage, ansi)) {
            continue;
        }
        // Another user's elevated run, say, may have written the newer list: what home held
        // is kept beside it, not only in the backup that the next save writes over.
        if (atHome->exists && !storage.keepReplaced(home.path)) return candidate.isList ? candidate.path : home.path;
        if (copyListFile(storage, candidate.path, home.path)) return home.path;
        // Home could not take it after all, or it could not be read: the newer list is read,
        // and written, where it is.
        return candidate.isList ? candidate.path : home.path;
    }
    return home.path;
}

std::u16string virtualStorePath(std::u16string_view path, std::u16string_view localAppData) {
    const bool drivePath = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
                           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (!drivePath || localAppData.empty()) return {};
    return withoutTrailingSlash(std::u16string(localAppData)) + u"\\VirtualStore" + std::u16string(path.substr(2));
}
