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

    // Calls visit(name) for every key line of the section (first section of that name), in
    // file order, appended keys last.
    void forEachKey(std::u16string_view section,
                    const std::function<void(std::u16string_view name)>& visit) const;

    // UTF-16 LE with byte-order mark, every line ended by CR LF.
    std::string serialize() const;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    enum class LineKind : std::uint8_t { Other, Section, Entry };
    struct Line {
        std::uint32_t start = 0;   // into text
        std::uint32_t length = 0;
        std::uint32_t hash = 0;    // of the key name, for entries
        std::uint32_t nameOffset = 0, nameLength = 0;  // the trimmed key name in the line
        LineKind kind = LineKind::Other;
        bool first = false;        // the first key of its name in its section: the one found
    };
    // Open addressing over (name hash, line); one slot per distinct name, the first line of
    // that name. A flat table: a list file holds close to a million keys.
    struct KeyIndex {
        struct Slot {
            std::uint32_t hash = 0;
            std::uint32_t line = kNone;
        };
        std::vector<Slot> slots;
        std::size_t used = 0;
    };
    struct Entry {
        std::u16string_view name;
        std::optional<std::u16string_view> value;
    };
    struct Section {
        std::uint32_t nameStart = 0, nameLength = 0;  // trimmed name, into text
        bool findable = true;      // keys before the first header belong to no section
        std::uint32_t firstLine = 0, endLine = 0;  // original lines [first, end)
        std::uint32_t insertAfter = kNone;         // appended keys follow this line
        std::vector<std::uint32_t> appended;       // lines added to the end of the section
        KeyIndex keys;
    };

    std::optional<std::u16string_view> valueView(std::u16string_view section,
                                                 std::u16string_view key) const;
    std::u16string_view lineText(const Line& line) const;
    std::u16string_view keyName(const Line& line) const;
    Entry entryOf(const Line& line) const;
    std::u16string_view sectionName(const Section& section) const;
    const Section* findSection(std::u16string_view name) const;
    Section* findSection(std::u16string_view name);
    std::uint32_t findKey(const Section& section, std::u16string_view key) const;
    void indexKey(Section& section, std::uint32_t lineIndex);
    std::uint32_t addLine(std::u16string_view text, LineKind kind);

    std::u16string text;  // the decoded file, then the text of every line written since
    std::vector<Line> lines;
    std::vector<Section> sections;  // sections[0] is the part before the first header
    // Where the last lookup landed. A group's keys sit side by side, so the next key asked
    // for is nearly always a few lines away: scanning there beats a cache miss in the table.
    mutable std::uint32_t lookupHint = 0;
};

// The trimmed name, compared without regard to (ASCII) case.
bool profileNamesEqual(std::u16string_view a, std::u16string_view b);
