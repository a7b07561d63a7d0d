#pragma once
// The keys of one INI section, found by name: the first line of each name, compared the way
// the platform compares names (trimmed, without regard to case). A list file is close to a
// million keys in a few shapes, a prefix, a decimal number and a suffix ("song17title"), so
// names of a shape are found by number in a plain array per shape: no hashing of whole
// names, and a file written in group order touches these arrays front to back instead of all
// over a big table. Every other name sits in a hash table.
//
// The index keeps line numbers, not names: it reads a line's name back through KeyNames
// whenever it must compare, so the text stays where the document keeps it. Only a shape keeps
// its own prefix and suffix, a few units each, as every numbered key is compared with one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KeyNames {
public:
    // The trimmed key name of a line the index was given.
    virtual std::u16string_view keyName(std::uint32_t line) const = 0;

protected:
    ~KeyNames() = default;
};

// A name split at its first run of digits; numbered when that run is a decimal number
// without leading zeros that fits 31 bits. Two names are equal exactly when their prefixes
// and suffixes are (without regard to case) and their numbers are.
struct KeyNameParts {
    bool numbered = false;
    std::uint32_t number = 0;
    std::uint32_t prefixLength = 0, suffixOffset = 0;
    std::uint32_t hash = 0;  // of prefix and suffix
};
KeyNameParts splitKeyName(std::u16string_view name, bool withHash = true);
// Whether every name prefix + number + suffix splits at that number (no digit in the prefix,
// none at the start of the suffix).
bool splitsAtNumber(std::u16string_view prefix, std::u16string_view suffix);

class KeyIndex {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // Past this many shapes in a section (a hand-made file of odd names) names of further
    // shapes go to the name table: each shape costs an array and a table entry.
    static constexpr std::size_t kMaxShapes = 4096;

    // The first line of that trimmed name, or kNone.
    std::uint32_t find(std::u16string_view name, const KeyNames& names) const;
    // Files `line` under its trimmed name; a name already held keeps its first line.
    void add(std::u16string_view name, std::uint32_t line, const KeyNames& names);

    // The shape of a numbered name (any number of it will do), or kNone when no name of
    // that shape is held. Shape numbers stay valid while the index lives.
    std::uint32_t findShape(std::u16string_view numberedName) const;
    std::size_t shapeCount() const { return shapes.size(); }
    bool shapesRanOut() const { return shapes.size() >= kMaxShapes; }
    // The first line of number `number` of a shape, or kNone; nothing when the shape's array
    // cannot tell and find() with the whole name must answer.
    std::optional<std::uint32_t> findNumber(std::uint32_t shape, std::uint32_t number) const {
        const Shape& s = shapes[shape];
        if (number < s.byNumber.size() && s.byNumber[number] != kNone) return s.byNumber[number];
        if (s.overflow) return std::nullopt;
        return kNone;
    }
    // Files a line of that shape and number that findNumber answered kNone for.
    void addNumber(std::uint32_t shape, std::uint32_t number, std::u16string_view name,
                   std::uint32_t line, const KeyNames& names) {
        Shape& s = shapes[shape];
        lastShape = shape;
        // Groups written in order: the next number of the shape, always within bounds.
        if (number == s.byNumber.size() && !s.overflow) {
            s.byNumber.push_back(line);
            ++s.count;
            return;
        }
        addOtherNumber(s, number, name, line, names);
    }

private:
    struct Shape {
        std::uint32_t hash = 0;
        std::u16string affixes;  // prefix and suffix, case folded: no line to read back
        std::uint32_t prefixLength = 0;
        std::uint32_t count = 0;  // names held in byNumber
        bool overflow = false;    // some names of this shape went to the name table instead
        std::uint32_t next = kNone;  // the shape of the key that followed one of this shape
        std::vector<std::uint32_t> byNumber;  // number -> first line of that name, or kNone
    };
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t line = kNone;
    };

    static bool shapeMatches(const Shape& shape, std::u16string_view name, const KeyNameParts& parts);
    std::uint32_t findShape(std::u16string_view name, const KeyNameParts& parts) const;
    std::uint32_t addShape(std::u16string_view name, const KeyNameParts& parts);
    std::uint32_t findName(std::u16string_view name, std::uint32_t hash, const KeyNames& names) const;
    void addName(std::u16string_view name, std::uint32_t line, const KeyNames& names);
    void addOtherNumber(Shape& shape, std::uint32_t number, std::u16string_view name,
                        std::uint32_t line, const KeyNames& names);

    // Open addressing over (name hash, line) for every other name, one slot per distinct
    // name: the first line of that name.
    std::vector<Slot> slots;
    std::size_t used = 0;
    std::vector<std::uint32_t> shapeSlots;  // open addressing over shapes, kNone empty
    std::vector<Shape> shapes;
    std::uint32_t lastShape = kNone;  // shape of the key filed last
};
