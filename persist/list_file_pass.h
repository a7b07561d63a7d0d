#pragma once
// The list file read in one pass over its text, without indexing every key: a load takes the
// values it needs in one walk over the lines, as the platform's profile reads see the file
// (only the first section of our name counts, and in it the first line of each name). This is
// the one reader of the format, and what a save sets is handed to the one writer
// (ListPassWriter, persist/list_layout.h) as ListFileWrites; the tests and the fuzzer hold
// both to a parsed document edited key by key, and to the platform's own functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/song_store.h"
#include "model/list_file_keys.h"
#include "persist/decimal_text.h"

class LayoutStretch;
class ListLayoutRecorder;
class WorkTeam;

// What one walk over a list file's text found in its section: the first value of each of
// the settings asked for, and of each key of every song group. Views point into the text,
// which must outlive the scan.
class ListFileScan {
public:
    // `text` from `start` on is the file (start skips a byte-order mark left in it). A big
    // text is walked in pieces at once, one per core; `pieces` other than 0 sets their number.
    ListFileScan(std::u16string_view text, std::size_t start, std::u16string_view section,
                 std::vector<std::u16string_view> settingNames, std::size_t pieces = 0);
    // A scan fed the text in pieces with add(), for a file read a piece at a time: it keeps a
    // copy of the values it found and nothing else of the text, so no piece need outlive the
    // call that hands it over. The answers are those of a scan of the whole text.
    ListFileScan(std::u16string_view section, std::vector<std::u16string_view> settingNames,
                 std::size_t pieces = 0);
    ListFileScan(ListFileScan&&) noexcept;
    ListFileScan& operator=(ListFileScan&&) noexcept;
    ~ListFileScan();
    // The next piece of the text: whole lines from `start` on (start skips a byte-order mark
    // left in the first piece), each ended by its line break unless `last`, which says that
    // the text ends with this piece. Pieces are walked as a text is, `pieces` setting the
    // number each is walked in at once.
    void add(std::u16string_view piece, std::size_t start, bool last);
    // Records the layout of the text fed from now on as well, in the same walks: each piece
    // walked at once records its own stretch, joined in order. The recorder must outlive the
    // scan's last add().
    void recordLayout(ListLayoutRecorder& recorder) { layoutRecorder = &recorder; }

    // The value as a read sees it (quotes kept, nothing after a NUL); nothing when the key is
    // missing or its line has no '='. Only names given to the scan are known.
    std::optional<std::u16string_view> setting(std::u16string_view name) const;
    // Whether the group has any of its keys, with or without a value.
    bool groupPresent(std::uint32_t group) const;
    std::optional<std::u16string_view> groupValue(std::uint32_t group, GroupKey key) const;
    // Every group with a key, ascending.
    std::vector<std::uint32_t> presentGroups() const;
    // The key name on the text's last line when no line break ends the text (see
    // unendedLastKeyName).
    std::optional<std::u16string_view> unendedLastKey() const;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct Value {
        std::uint32_t offset = kNone;  // into the text; kNone: no '=' on the line
        std::uint32_t length = 0;
    };

public:
    struct Group {
        std::uint32_t number = 0;
        std::uint32_t present = 0;  // one bit per GroupKey
        std::array<Value, kGroupKeyCount> values{};
    };
    // A group looked up once for all its keys: nullptr when it has none.
    const Group* findGroup(std::uint32_t number) const;
    std::optional<std::u16string_view> groupValue(const Group* group, GroupKey key) const;
    // The same lookups with their hints kept by the caller, so that a few threads may read one
    // scan at once, each with a cursor of its own (the lookups above share the scan's).
    struct Cursor {
        std::size_t span = 0;   // a group's values mostly lie in one span
        std::size_t found = 0;  // the part that answered last
    };
    const Group* findGroup(std::uint32_t number, Cursor& cursor) const;
    std::optional<std::u16string_view> groupValue(const Group* group, GroupKey key, Cursor& cursor) const;

private:
    // The first value of each name in a run of lines: one piece of the text, or the part of
    // a piece that lies in our section.
    struct Found {
        std::vector<Value> settings;
        std::vector<bool> settingFound;
        std::vector<Group> groups;
        // Group number -> index into groups: an array from `base` on while the numbers stay
        // dense (as in every list we write), a map for the far numbers of a hand-edited file.
        std::uint32_t base = 0;
        std::vector<std::uint32_t> dense;
        std::unordered_map<std::uint32_t, std::uint32_t> farGroups;

        const Group* findGroup(std::uint32_t number) const;
        Group& groupFor(std::uint32_t number);
        void forget(std::uint32_t number);  // the group stays in `groups`, unfound
    };
    struct Piece;
    // Walks [from, to) of `text`; with `copy`, the values found are copied into the piece's
    // own store and their offsets are into that. Without `values` (past our section) it only
    // records the piece's stretch of the layout.
    void walkPiece(std::u16string_view text, std::size_t from, std::size_t to, bool copy, bool values, Piece& piece,
                   LayoutStretch* stretch) const;
    // Walks [start, end) of `text` in pieces and adds what lies in the first section of our
    // name, the walk going on from where the text before it left off.
    void walkText(std::u16string_view text, std::size_t start, bool copy, bool values = true);
    // Adds what `later`, further on in the section, found of the names still missing.
    void take(Found&& later);
    bool numberTaken(std::uint32_t number) const;
    void markTaken(std::uint32_t number);
    std::optional<std::u16string_view> valueOf(const Value& value, Cursor& cursor) const;
    void indexNames();
    std::uint32_t nameIndex(std::u16string_view trimmedName) const;

    // The texts that values point into, each from its offset `base` on: the text itself for
    // a scan of a whole text, else the copies of the values each piece of it found.
    struct Span {
        std::uint32_t base = 0;
        std::u16string_view text;
    };
    std::vector<Span> spans;
    std::deque<std::u16string> copies;  // owned by a scan fed in pieces; spans point into them (never moved)
    std::uint32_t copied = 0;           // units of values copied so far
    // Hints for lookups made in order through the scan's own cursor, on one thread at a time.
    mutable Cursor hint;
    std::u16string ourName;
    std::size_t pieceCount = 0;
    bool inOurs = false, foundOurs = false;  // where the walk of the text so far ended
    bool tooLarge = false;  // beyond 32-bit offsets: the text reads as empty
    std::optional<std::u16string> lastKey;   // of a scan fed in pieces, once its last piece came
    std::u16string_view text;  // of a scan of a whole text
    std::size_t textStart = 0;
    bool fed = false;
    ListLayoutRecorder* layoutRecorder = nullptr;
    // The threads that walk each piece fed, made once for them all.
    std::unique_ptr<WorkTeam> team;
    std::vector<std::u16string_view> names;
    std::unordered_map<std::u16string, std::uint32_t> nameTable;  // folded names, for many of them
    std::vector<Value> settings;
    std::vector<bool> settingFound;
    // The section's groups as the pieces found them, in the order of the text. A group cut
    // in two by the pieces' bounds has all its first values in the first piece that has it:
    // the later pieces hand theirs over as they are added.
    std::vector<Found> found;
    // The group numbers of every part in `found`: an array by number from 0 while they stay
    // dense, a set for the far numbers of a hand-edited file.
    std::vector<char> takenNumbers;
    std::unordered_set<std::uint32_t> farTaken;
    std::size_t takenCount = 0;
};

// What a save sets, in the order it sets it: settings before the groups, then the song
// groups 0..groups.size()-1 (each its rating keys, or every key when written in full), then
// the settings after them. The change of the very last setting (the save time) does not count
// as a change of content.
struct ListFileWrites {
    std::u16string_view section;
    std::vector<std::pair<std::u16string_view, std::u16string>> head, tail;
    struct Group {
        const SongRecord* record = nullptr;
        bool full = false;
    };
    std::vector<Group> groups;
};

// The value a save writes for one key of a group.
void groupKeyValue(const SongRecord& record, GroupKey key, std::u16string& out);
// The same without a copy: a view into the record, or into `digits` for a number.
std::u16string_view groupKeyText(const SongRecord& record, GroupKey key, Decimal& digits);
// The number a save writes for a key other than the title and the path.
std::int32_t groupKeyNumber(const SongRecord& record, GroupKey key);
