#pragma once
// What the list file's code shares between its files (reading, merging, saving and the
// autosave job): not for use outside persist/.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/plugin_state.h"
#include "persist/decimal_text.h"
#include "persist/list_file.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout.h"

namespace list_file_detail {

inline constexpr std::u16string_view kSection = kListSection;

// storage.replaceWith that also counts the bytes `write` hands to the file, which the layout
// of what was written records as the file's size.
inline bool replaceCounting(ListFileStorage& storage, const std::u16string& path, std::size_t& bytes,
                            const std::function<bool(const ListFileStorage::ContentSink& sink)>& write) {
    return storage.replaceWith(path, [&](const ListFileStorage::ContentSink& sink) {
        bytes = 0;  // a storage that starts the content over counts it afresh
        const ListFileStorage::ContentSink counted = [&](std::string_view piece) {
            bytes += piece.size();
            return sink(piece);
        };
        return write(counted);
    });
}

// The file holds "total" and "secs", as every save of ours leaves it.
bool holdsTotalAndSecs(const ListFileScan& scan);

// The defaults a list without any key gives.
void readNoList(PluginState& state, FileTime now);

// What the file held of a record at this run's last read or write that held it: a merge adds
// what this run counted beyond it. A save that leaves the record out (too low a rating to
// keep) does not move it: the plays since are still this run's alone, while what the file
// once held is still shared with whichever player writes the song back. A record the file
// never held has 0.
void setBase(SongRecord& r);

// The list file now holds the store as it stands (read or written, with that identity): each
// record's counters are what it holds, and a later merge adds only what comes after.
void rememberWritten(PluginState& state, std::optional<FileStamp> stamp);

// A save has written the list without the songs cleared before it took its content: the
// file no longer holds them, so nothing is left for a merge to drop.
void forgetClearsUpTo(ListFileSync& sync, std::uint64_t order);

// Whether a save keeps the song: a rating above 5, or above 3 while it is new.
bool survivesSave(const SongRecord& r);

// What a save would write for this state, the save time aside.
std::uint64_t contentDigest(const PluginState& state);

// The new file goes out in pieces as it is written: a save never holds the file it read and
// the whole new one at once.
inline constexpr std::size_t kWritePieceBytes = 1u << 20;

// A list read a piece at a time, with the values of our keys (copied from the pieces) and the
// layout of everything else. The layout is tied to no record yet (see bindListLayout).
struct ListRead {
    ReadStatus status = ReadStatus::Failed;
    std::optional<ListFileScan> scan;
    std::shared_ptr<ListLayout> layout;
    std::size_t byteCount = 0;
    bool codePage = false;  // an 8-bit file whose text depends on the code page
    // Records made while the read went on, for groups 0, 1, ... in turn, each with room for
    // the title and path the scan found for it, and nothing else set (see readListFile).
    std::vector<std::unique_ptr<SongRecord>> made;
};

// `pieces` other than 0: how many parts each piece is walked in at once (see ListFileScan).
// `makeRecords`: the records of the groups found in a file read in more than one big piece are
// made (`made`) on a thread of their own while the later pieces are read and walked, as a
// start wants them; the heap serves one thread at a time, and the walk makes few blocks.
ListRead readListWithLayout(const std::u16string& path, ListFileStorage& storage, const AnsiDecoder& ansi,
                            std::size_t pieces = 0, bool makeRecords = false);

}  // namespace list_file_detail
