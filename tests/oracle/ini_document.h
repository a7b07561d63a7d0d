#pragma once
// An INI file held in memory, read the way the platform's private-profile functions read it
// and edited line by line, so that a whole list file is parsed and written in one pass each.
// Lines we do not touch are written back as they were; the output is always UTF-16 LE with
// a byte-order mark and CR LF line ends, which the platform reads in full Unicode. A document
// stays usable after it was written: edit it again and write it again.
//
// Three pieces do the work: ini_codec (bytes and text), ini_rules (what a line, a name and a
// value mean, and how a value is written) and ini_key_index (finding a key by name).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persist/ini_codec.h"
#include "tests/oracle/ini_key_index.h"
#include "persist/ini_rules.h"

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
        mutable std::uint32_t sectionIndex = KeyIndex::kNone, keyShape = KeyIndex::kNone;
    };
    Shape shape(std::u16string_view section, std::u16string_view prefix,
                std::u16string_view suffix) const;
    std::u16string readString(const Shape& shape, std::uint32_t number,
                              std::u16string_view fallback = {},
                              std::size_t maxUnits = kUnlimited) const;
    std::uint32_t readInt(const Shape& shape, std::uint32_t number, std::int32_t fallback) const;
    // Whether a key of that name is in the file (with or without a value).
    bool hasKey(const Shape& shape, std::uint32_t number) const {
        return findNumbered(shape, number) != kNone;
    }
    bool setValue(const Shape& shape, std::uint32_t number, std::u16string_view value);

    // Room for this many more lines and UTF-16 units of written text, so that a save that
    // adds most of the file grows nothing along the way.
    void reserve(std::size_t moreLines, std::size_t moreUnits);

    // Calls visit(name) for every key line of the section (first section of that name), in
    // file order, appended keys last.
    void forEachKey(std::u16string_view section,
                    const std::function<void(std::u16string_view name)>& visit) const;
    // The key name on the file's last line as parsed, when no line break ends the file (see
    // unendedLastKeyName).
    std::optional<std::u16string_view> unendedLastKey() const { return unendedLastKeyName(text, textStart); }

    // UTF-16 LE with byte-order mark, every line ended by CR LF.
    std::string serialize() const;
    // The same into `out`, replacing what it holds but keeping its storage: a save can write
    // over the bytes it parsed instead of touching as much fresh memory again.
    void serialize(std::string& out) const;
    // The same handed to `sink` in pieces of about chunkBytes, so that a save never holds the
    // whole new file at once; stops at the first piece the sink refuses and answers false.
    bool serialize(const std::function<bool(std::string_view bytes)>& sink, std::size_t chunkBytes) const;

private:
    static constexpr std::uint32_t kNone = KeyIndex::kNone;
    // Appends the file's bytes to out; with a sink, hands out over whenever it holds chunkBytes.
    bool writeLines(std::string& out, const std::function<bool(std::string_view)>* sink,
                    std::size_t chunkBytes) const;
    struct Line {
        std::uint32_t start = 0;   // into text, or into edits once the line was written
        std::uint32_t length = 0;
        std::uint32_t nameOffset = 0, nameLength = 0;     // the trimmed key name, from start
        std::uint32_t valueOffset = kNoValue, valueLength = 0;  // trimmed, after '='
        LineKind kind = LineKind::Other;
        bool edited = false;
        bool valueHasNul = false;  // the platform's C string copy stops there
    };
    struct Section {
        std::uint32_t nameStart = 0, nameLength = 0;  // trimmed name, into text or edits
        bool nameEdited = false;
        bool findable = true;      // keys before the first header belong to no section
        std::uint32_t firstLine = 0, endLine = 0;  // original lines [first, end)
        std::uint32_t insertAfter = kNone;         // appended keys follow this line
        std::vector<std::uint32_t> appended;       // lines added to the end of the section
        KeyIndex keys;
    };
    class Names;  // the index's view of our lines

    static IniDocument parseFrom(std::u16string text, std::size_t start);
    std::u16string_view lineText(const Line& line) const;
    std::u16string_view keyName(const Line& line) const;
    std::optional<std::u16string_view> lineValue(const Line& line) const;
    std::optional<std::u16string_view> readableValue(std::uint32_t lineIndex) const;
    std::u16string_view sectionName(const Section& section) const;
    const Section* findSection(std::u16string_view trimmedName) const;
    Section* findSection(std::u16string_view trimmedName);
    std::uint32_t findKey(const Section& section, std::u16string_view trimmedKey) const;
    std::uint32_t lineOf(std::u16string_view section, std::u16string_view key) const;
    void indexKey(Section& section, std::uint32_t lineIndex);
    bool resolve(const Shape& shape) const;
    std::uint32_t findNumbered(const Shape& shape, std::uint32_t number) const;
    static std::u16string shapeName(const Shape& shape, std::uint32_t number);

    Section& appendSection(std::u16string_view trimmedName);
    void writeEntry(Line& line, std::u16string_view prefix, std::optional<std::uint32_t> number,
                    std::u16string_view suffix, std::u16string_view value, bool plainName);
    bool replaceValue(Line& line, std::u16string_view value);
    std::size_t growEdits(std::size_t units);

    std::u16string text;   // the decoded file, never changed
    std::size_t textStart = 0;  // past a byte-order mark left in text
    std::u16string edits;  // the text of every line written since, each ended by CR LF
    std::vector<Line> lines;
    std::vector<Section> sections;  // sections[0] is the part before the first header
};
