#pragma once
// What a list file holds besides the values of our keys, so that a save can write the file
// again from the store without reading it: foreign sections and keys, blank lines, comments,
// duplicates and odd lines, their order and exact text, and where each first line of one of
// our group keys in the first section of ours stands. A list we wrote ourselves costs a few
// entries (runs of groups whose keys follow each other in one order), not one per line.
//
// A group key's line is kept by reference when it reads exactly as a save writes that value:
// its rating and countdown as numbers, its other keys by the record that holds the values
// (its serial and a digest of those values), so a record changed since gives itself away and
// the file is read again rather than written from a guess. Every other line is kept as text.
//
// Written by the one pass (ListPassWriter), it gives the bytes the same pass gives over the
// file's text; the record of what was written comes out of the same walk.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_stamp.h"
#include "model/song_store.h"
#include "model/list_file_keys.h"
#include "persist/ini_rules.h"
#include "persist/list_file_pass.h"

class ListFileScan;
class LayoutStretch;
struct MergedRecord;
namespace list_layout_detail {
class LayoutBuilder;
}

class ListLayout {
public:
    std::optional<FileStamp> stamp;  // the file it describes, as the storage told it
    std::size_t byteCount = 0;       // that file's size; 0: no file, or an empty one
    bool unicode = false;            // already UTF-16 LE, as every save writes it

    // The memory it holds, roughly, in bytes.
    std::size_t heldBytes() const;
    // The same file described the same way: every item, line and fact.
    bool operator==(const ListLayout&) const = default;

private:
    friend class list_layout_detail::LayoutBuilder;
    friend class LayoutStretch;
    friend class ListLayoutRecorder;
    friend class ListPassWriter;
    friend void bindListLayout(ListLayout&, const ListFileScan&, const SongStore&, std::size_t);
    friend void rebindListLayout(ListLayout&, const std::vector<MergedRecord>&) noexcept;

    enum class Kind : std::uint8_t { Lines, Keys };
    struct Item {
        Kind kind = Kind::Lines;
        std::uint32_t first = 0;    // Lines: offset into `lines`; Keys: the first group
        std::uint32_t count = 0;    // Lines: units of `lines`; Keys: how many groups
        std::uint32_t pattern = 0;  // Keys: the order of each group's keys
        bool operator==(const Item&) const = default;
    };
    // Each group named by a Keys item.
    struct Facts {
        std::uint64_t serial = 0;  // the record whose values its other keys read as
        std::uint64_t digest = 0;  // of those values, when the lines were read or written
        std::int32_t rating = 0, countdown = 0;
        std::uint8_t flags = 0;
        bool operator==(const Facts&) const = default;
    };
    static constexpr std::uint8_t kRatingKnown = 1, kCountdownKnown = 2, kOwned = 4, kMet = 8;

    std::vector<Item> items;
    std::u16string lines;  // the lines kept as text, each ended by '\n'
    std::vector<std::vector<GroupKey>> patterns;
    std::map<std::vector<GroupKey>, std::uint32_t> patternIndex;
    std::vector<Facts> facts;  // by group number
};

// A digest of the values a group's keys other than rating and countdown write for a record.
std::uint64_t groupValuesDigest(const SongRecord& record);

// Builds the layout of a list file from its text, fed in pieces of whole lines as a scan is
// (see ListFileScan::add). Nothing of the text is kept but the lines that are not our keys.
class ListLayoutRecorder {
public:
    ListLayoutRecorder(ListLayout& layout, std::u16string_view section);
    ListLayoutRecorder(const ListLayoutRecorder&) = delete;
    ListLayoutRecorder& operator=(const ListLayoutRecorder&) = delete;
    ~ListLayoutRecorder();
    // `text` from `start` on: whole lines, the last one without a break when `last`.
    void add(std::u16string_view text, std::size_t start, bool last);
    // Done: the layout is whole.
    void finish();

    // For a walk that cuts the text in `count` pieces walked at once (ListFileScan): stretch k
    // records piece k on its own, on any thread, guessing the section it starts in from where
    // the recording stands now. Made anew for each walk.
    std::vector<LayoutStretch> stretches(std::size_t count) const;
    // Takes the next stretch of the walk, in the text's order: `text` [from, to) is the piece it
    // recorded, walked again here when the stretch guessed wrong where it starts or holds a line
    // that only the lines before it can tell (a key kept as text, a far group number). The
    // layout is then exactly what add() makes of the same lines.
    void join(LayoutStretch& stretch, std::u16string_view text, std::size_t from, std::size_t to);

private:
    class Impl;
    Impl* impl;
};

// One piece of a list file's text recorded on its own: its lines as text and its runs of our
// group keys, as ListLayoutRecorder records them, with facts for the groups it met only.
class LayoutStretch {
public:
    // The next line of the piece, without its break, as parseProfileLine parsed it; `key` is
    // its name read as one of our group keys (parseGroupKeyName), parsed once by the walk for
    // both, and stands for nothing but on an entry.
    void line(std::u16string_view content, const LineParts& parts, const std::optional<GroupKeyName>& key);
    // Room for the groups of about `groups` at once, so that its facts are not copied as they grow.
    void reserve(std::size_t groups);

private:
    friend class ListLayoutRecorder;
    LayoutStretch(std::u16string_view section, bool inside, bool found);
    void text(std::u16string_view content);
    void key(std::uint32_t g, GroupKey k);
    void flushSegment();

    std::u16string_view section;
    bool startInside = false, startFound = false;  // the guess
    bool inside = false, found = false;            // as walked so far
    bool unsure = false;  // a line only the lines before the piece can tell: walked again at the join
    // Items as the layout's, their patterns this stretch's own.
    std::vector<ListLayout::Item> items;
    std::u16string lines;
    std::vector<std::vector<GroupKey>> patterns;
    std::map<std::vector<GroupKey>, std::uint32_t> patternIndex;
    std::uint32_t lastPattern = 0;
    // The keys of the first group before any line of text, and those of the last group, which
    // may go on from the stretch before and into the one after.
    std::uint32_t leadGroup = 0, segmentGroup = 0xFFFFFFFFu;
    std::vector<GroupKey> lead, segment;
    // By group number from `base` on: what the piece told of each group, the keys it met.
    std::uint32_t base = 0xFFFFFFFFu;
    std::size_t groupsMet = 0;
    std::vector<ListLayout::Facts> facts;
    std::vector<std::uint32_t> present;
};

// Once the store holds the records read from the file and the scan still holds its values:
// each group's lines are tied to the record read from that group when they read exactly as
// that record's values are written, and kept as text otherwise. The groups are checked in
// ranges on a few cores; `pieces` other than 0 sets how many.
void bindListLayout(ListLayout& layout, const ListFileScan& scan, const SongStore& songs, std::size_t pieces = 0);

// What a merge made of one record read from a list file: the record of the store that holds
// its song now (the same record when the store took it over), or none.
struct MergedRecord {
    const SongRecord* read = nullptr;  // as read from the file, with the group it was read from
    std::uint64_t into = 0;            // the store's record's serial; 0: the merge dropped it
};

// Once a merge has taken the song of each record a layout was bound to (bindListLayout) into
// a store: each group tied to a record read is tied to the store's record instead, still with
// the digest of the values it was read with, so that a record the merge changed gives itself
// away as any record changed since does. The lines of a record the merge dropped become
// text, made from its values, so no save needs it again. The records read must outlive the
// call only. Without room for that text the layout is left describing no file (no stamp):
// the next save reads the file, as it would without a layout.
void rebindListLayout(ListLayout& layout, const std::vector<MergedRecord>& merged) noexcept;

// The outcome of a write from a layout.
enum class LayoutWrite {
    Done,
    NeedsText,  // a line's old text rests on a record changed since: the file must be read, and
                // what the sink got already thrown away (a run written in ranges finds out as
                // it goes)
    Refused,    // the sink refused a piece
};

// Writes what the pass over its text (ListTextWriter) writes over the file the layout describes, from the layout
// and `songs` (the store whose records the layout refers to, and that the writes' records
// belong to), to `sink` in pieces of about chunkBytes; a null sink writes nothing and only
// answers `changed`. `next`, when given, becomes the layout of what was written.
// A long run of groups written without a layout of it is formatted in ranges on a few threads
// at once, the bytes those of one walk: `rangeGroups` other than 0 sets the groups of a range
// (SIZE_MAX: no range, one walk), `threads` other than 0 how many are formatted at once.
LayoutWrite writeFromLayout(const ListLayout& layout, const SongStore& songs, const ListFileWrites& writes,
                            const std::function<bool(std::string_view bytes)>* sink, std::size_t chunkBytes,
                            bool& changed, ListLayout* next, std::size_t rangeGroups = 0, std::size_t threads = 0);

// The same pass over a list file's text, fed in pieces of whole lines as a scan is (see
// ListFileScan::add), for a save that reads the file a piece at a time: no piece need outlive
// the call that hands it over. With no text at all it writes the file a save makes of none.
class ListTextWriter {
public:
    // As writeFromLayout: the new file to `sink` in pieces of about chunkBytes; a null sink
    // writes nothing and only answers changed(). `writes` must outlive the writer.
    ListTextWriter(const ListFileWrites& writes, const std::function<bool(std::string_view bytes)>* sink,
                   std::size_t chunkBytes);
    ListTextWriter(const ListTextWriter&) = delete;
    ListTextWriter& operator=(const ListTextWriter&) = delete;
    ~ListTextWriter();
    // `text` from `start` on: whole lines, the last one without a break when `last`.
    void add(std::u16string_view text, std::size_t start, bool last);
    // The text ended: what the file lacked goes out, then the bytes still held. False when the
    // sink refused a piece.
    bool finish();
    // Whether any value but the last setting's differs from the file's (the whole answer once
    // finished; true stays true).
    bool changed() const;

private:
    class Impl;
    Impl* impl;
};

// The layout of the file that the writes made of the file the layout describes, when that
// file was written from its text (by a ListTextWriter): lines kept as they were carry what
// the layout knew of them, so `songs` need hold only the values the writes wrote. False when
// a kept line cannot be told without its text; `next` is then of no use.
bool layoutAfterWrites(const ListLayout& layout, const SongStore& songs, const ListFileWrites& writes,
                       ListLayout& next);
