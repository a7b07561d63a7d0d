#pragma once
// An INI file held in memory, read the way the platform's private-profile functions read it
// and edited line by line, so that a whole list file is parsed and written in one pass each.
// Lines we do not touch are written back as they were; the output is always UTF-16 LE with
// a byte-order mark and CR LF line ends, which the platform reads in full Unicode.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TextEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

using AnsiDecoder = std::function<std::u16string(std::string_view)>;

// The file's text, chosen by byte-order mark: FF FE, FE FF, EF BB BF, else the ANSI code
// page through `ansi`. An odd trailing byte of a UTF-16 file is dropped.
std::u16string decodeProfileBytes(std::string_view bytes, const AnsiDecoder& ansi,
                                  TextEncoding* encoding = nullptr);

// The blanks the platform trims around lines, names and values.
constexpr bool isProfileBlank(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20;
}

class IniDocument {
public:
    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

    IniDocument();
    static IniDocument parse(std::string_view bytes, const AnsiDecoder& ansi);
    static IniDocument parseText(std::u16string text);
    // A file's bytes as read into UTF-16 units (byteCount of them are the file; an odd last
    // byte sits in the last unit): a UTF-16 LE file is parsed in place, without a copy.
    static IniDocument parseUnits(std::u16string units, std::size_t byteCount,
                                  const AnsiDecoder& ansi);

    // What GetPrivateProfileStringW answers with a buffer of maxUnits + 1: the value without
    // one pair of matching outer quotes, cut to maxUnits; `fallback` (trailing spaces cut)
    // when the section, the key or its '=' is missing.
    std::u16string readString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view fallback = {},
                              std::size_t maxUnits = kUnlimited) const;
    // What GetPrivateProfileIntW answers: the value parsed as a 32-bit number that wraps
    // (sign, 0x/0o/0b prefixes, stops at the first other character); `fallback` when the key
    // is missing or its value is empty.
    std::uint32_t readInt(std::u16string_view section, std::u16string_view key,
                          std::int32_t fallback) const;
    // The value as stored (blanks trimmed, quotes kept), or nothing when the key is missing
    // or its line has no '='.
    std::optional<std::u16string_view> rawValue(std::u16string_view section,
                                                std::u16string_view key) const;

    // Sets a key so that the platform reads `value` back exactly: replaces the first line of
    // that name in place, else appends it at the end of the section (a new section goes at
    // the end of the file). CR, LF and NUL in the value become blanks. Answers whether the
    // file's text changed.
    bool setValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // Keys named prefix + decimal number + suffix ("song17title") in one section, for loops
    // over numbered groups: the section and the name's shape are found once, each number is
    // then one array access. Every call answers and does exactly what the same call with the
    // whole name would. A shape belongs to the document that made it.
    class Shape {
    public:
        Shape() = default;

    private:
        friend class IniDocument;
        std::u16string section, prefix, suffix;
        std::u16string sample;  // prefix + "0" + suffix
        bool direct = false;    // every name of the shape splits at its number
        mutable const IniDocument* owner = nullptr;
        mutable std::uint32_t sectionIndex = 0xFFFFFFFFu, pattern = 0xFFFFFFFFu;
    };
    Shape shape(std::u16string_view section, std::u16string_view prefix,
                std::u16string_view suffix) const;
    std::u16string readString(const Shape& shape, std::uint32_t number,
                              std::u16string_view fallback = {},
                              std::size_t maxUnits = kUnlimited) const;
    std::uint32_t readInt(const Shape& shape, std::uint32_t number, std::int32_t fallback) const;
    bool setValue(const Shape& shape, std::uint32_t number, std::u16string_view value);

    // Room for this many more lines and UTF-16 units of written text, so that a save that
    // adds most of the file grows nothing along the way.
    void reserve(std::size_t moreLines, std::size_t moreUnits);

    // Calls visit(name) for every key line of the section (first section of that name), in
    // file order, appended keys last.
    void forEachKey(std::u16string_view section,
                    const std::function<void(std::u16string_view name)>& visit) const;

    // UTF-16 LE with byte-order mark, every line ended by CR LF.
    std::string serialize() const;
    // The same into `out`, replacing what it holds but keeping its storage: a save can write
    // over the bytes it parsed instead of touching as much fresh memory again.
    void serialize(std::string& out) const;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    enum class LineKind : std::uint8_t { Other, Section, Entry };
    struct Line {
        std::uint32_t start = 0;   // into text, or into edits once the line was written
        std::uint32_t length = 0;
        std::uint32_t nameOffset = 0, nameLength = 0;     // the trimmed key name, from start
        std::uint32_t valueOffset = kNone, valueLength = 0;  // trimmed, after '='; kNone: no '='
        LineKind kind = LineKind::Other;
        bool edited = false;
        bool valueHasNul = false;  // the platform's C string copy stops there
    };
    // Names of one shape: a prefix, a decimal number, a suffix ("song17title"). A list file is
    // close to a million such keys in a few shapes, so the first line of each name is found by
    // number in a plain array per shape: no hashing of whole names, and a file written in
    // group order touches these arrays front to back instead of all over a big table.
    struct Pattern {
        std::uint32_t hash = 0;
        std::uint32_t line = 0;    // a line whose name has this shape, to compare against
        std::uint32_t prefixLength = 0, suffixOffset = 0;  // within that line's name
        std::uint32_t count = 0;   // names held in byNumber
        bool overflow = false;     // some names of this shape went to the name table instead
        std::uint32_t next = 0xFFFFFFFFu;  // the shape of the key that followed one of this shape
        std::vector<std::uint32_t> byNumber;  // number -> first line of that name, or kNone
    };
    // Past this many shapes in a section (a hand-made file of odd names) names of further
    // shapes go to the name table: each shape costs an array and a table entry.
    static constexpr std::size_t kMaxPatterns = 4096;
    // Open addressing over (name hash, line) for every other name, one slot per distinct
    // name: the first line of that name.
    struct KeyIndex {
        struct Slot {
            std::uint32_t hash = 0;
            std::uint32_t line = kNone;
        };
        std::vector<Slot> slots;
        std::size_t used = 0;
        std::vector<std::uint32_t> patternSlots;  // open addressing over patterns, kNone empty
        std::vector<Pattern> patterns;
        std::uint32_t lastPattern = 0xFFFFFFFFu;  // shape of the key indexed last
    };
    // A name split at its first run of digits; numbered when that run is a decimal number
    // without leading zeros that fits 31 bits. Two names are equal exactly when their
    // prefixes and suffixes are (without regard to case) and their numbers are.
    struct NameParts {
        bool numbered = false;
        std::uint32_t number = 0;
        std::uint32_t prefixLength = 0, suffixOffset = 0;
        std::uint32_t hash = 0;  // of prefix and suffix
    };
    static NameParts splitName(std::u16string_view name, bool withHash = true);
    static std::uint32_t patternHash(std::u16string_view name, const NameParts& parts);
    bool patternMatches(const Pattern& p, std::u16string_view name, const NameParts& parts) const;
    struct Section {
        std::uint32_t nameStart = 0, nameLength = 0;  // trimmed name, into text or edits
        bool nameEdited = false;
        bool findable = true;      // keys before the first header belong to no section
        std::uint32_t firstLine = 0, endLine = 0;  // original lines [first, end)
        std::uint32_t insertAfter = kNone;         // appended keys follow this line
        std::vector<std::uint32_t> appended;       // lines added to the end of the section
        KeyIndex keys;
    };

    std::u16string_view lineText(const Line& line) const;
    std::u16string_view keyName(const Line& line) const;
    std::optional<std::u16string_view> lineValue(const Line& line) const;
    std::optional<std::u16string_view> readableValue(std::uint32_t lineIndex) const;
    std::uint32_t lineOf(std::u16string_view section, std::u16string_view key) const;
    std::uint32_t findNumbered(const Shape& shape, std::uint32_t number) const;
    bool resolve(const Shape& shape) const;
    static std::u16string shapeName(const Shape& shape, std::uint32_t number);
    bool replaceValue(Line& line, std::u16string_view value);
    static std::u16string readStringOf(std::optional<std::u16string_view> raw,
                                       std::u16string_view fallback, std::size_t maxUnits);
    static std::uint32_t readIntOf(std::optional<std::u16string_view> raw, std::int32_t fallback);
    std::u16string_view sectionName(const Section& section) const;
    const Section* findSection(std::u16string_view trimmedName) const;
    Section* findSection(std::u16string_view trimmedName);
    std::uint32_t findKey(const Section& section, std::u16string_view trimmedKey) const;
    std::uint32_t findUnnumbered(const KeyIndex& index, std::u16string_view name,
                                 std::uint32_t hash) const;
    std::uint32_t findPattern(const KeyIndex& index, std::u16string_view name,
                              const NameParts& parts) const;
    std::uint32_t addPattern(KeyIndex& index, const NameParts& parts, std::uint32_t lineIndex);
    void indexKey(Section& section, std::uint32_t lineIndex);
    void indexNumbered(KeyIndex& index, std::uint32_t slot, std::u16string_view name,
                       std::uint32_t number, std::uint32_t lineIndex);
    void indexUnnumbered(KeyIndex& index, std::u16string_view name, std::uint32_t lineIndex);
    static void describeEntry(Line& line, std::u16string_view lineText);
    static IniDocument parseFrom(std::u16string text, std::size_t start);
    std::uint32_t addLine(std::uint32_t start, LineKind kind);
    std::size_t growEdits(std::size_t units);

    std::u16string text;   // the decoded file, never changed
    std::u16string edits;  // the text of every line written since
    std::vector<Line> lines;
    std::vector<Section> sections;  // sections[0] is the part before the first header
};

// The trimmed name, compared without regard to (ASCII) case.
bool profileNamesEqual(std::u16string_view a, std::u16string_view b);
