#pragma once
// How the platform's private-profile functions see an INI file: where lines end, which line
// is a section header, a comment or a key, how names compare, what a value reads as (quotes,
// integers that wrap), and how a value must be written to read back as it was. Pure functions
// over UTF-16 text; the document and the tests share them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// The blanks the platform trims around lines, names and values.
constexpr bool isProfileBlank(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20;
}

// Names compare without regard to ASCII case.
constexpr char16_t foldProfileCase(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

std::u16string_view trimProfileBlanks(std::u16string_view s);

// Two names already trimmed, equal without regard to case.
bool trimmedNamesEqual(std::u16string_view a, std::u16string_view b);
// The trimmed names, compared without regard to case.
bool profileNamesEqual(std::u16string_view a, std::u16string_view b);

// The platform copies values with C string functions: nothing after a NUL is seen.
std::u16string_view cutAtNul(std::u16string_view s);
// One matching pair of outer quotes, ' or ", removed.
constexpr std::u16string_view stripProfileQuotes(std::u16string_view s) {
    if (s.size() >= 2 && (s.front() == u'"' || s.front() == u'\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}
// Wraps at 32 bits like the platform's integer conversion: blanks, one sign, a 0x/0o/0b
// prefix, then digits of that base up to the first other character.
std::uint32_t parseProfileInt(std::u16string_view s);

// What GetPrivateProfileStringW answers for a stored value (nothing: no such key) with a
// buffer of maxUnits + 1.
std::u16string profileString(std::optional<std::u16string_view> stored,
                             std::u16string_view fallback, std::size_t maxUnits);
// What GetPrivateProfileIntW answers for a stored value (nothing: no such key).
std::uint32_t profileInt(std::optional<std::u16string_view> stored, std::int32_t fallback);

inline constexpr std::uint32_t kNoValue = 0xFFFFFFFFu;
enum class LineKind : std::uint8_t { Other, Section, Entry };

// What a line means to a reader, offsets from the line's start.
struct LineParts {
    LineKind kind = LineKind::Other;
    bool blank = true;  // nothing but blanks
    std::uint32_t nameOffset = 0, nameLength = 0;  // a header's section name, an entry's key
    std::uint32_t valueOffset = kNoValue, valueLength = 0;  // trimmed, after '='; kNoValue: no '='
    bool valueHasNul = false;
};

// The line of a file that starts at `pos`: its text is [pos, end), the next line starts at
// `next` (each CR LF, lone CR or lone LF ends one line). It is blank, a "[name]" header (Wine
// takes the last ']'), a ';' comment, or else an entry: the key runs to the first '=', blanks
// are cut around key and value. One scan of the line finds it all.
struct ProfileLine {
    std::size_t end = 0, next = 0;
    LineParts parts;
};
inline ProfileLine parseProfileLine(std::u16string_view text, std::size_t pos);
// A line we wrote, read back the way the same text in a file would be, but as an entry
// whatever it starts with.
LineParts describeProfileEntry(std::u16string_view line);
// The trimmed key name on the text's last line (the text from `start` on) when no line break
// ends that line, as in a copy cut short; nothing when a break ends the text or its last
// line is no entry.
std::optional<std::u16string_view> unendedLastKeyName(std::u16string_view text, std::size_t start);

// A value written so that the platform reads it back exactly: CR, LF and NUL become blanks (a
// break would start a line of its own), and one more pair of quotes keeps blanks at the ends
// and an outer pair of quotes from being stripped.
inline bool valueNeedsQuotes(std::u16string_view value);
// Writes value.size() + (quoted ? 2 : 0) units at `out`, quoted = valueNeedsQuotes(value);
// answers the end.
inline char16_t* encodeProfileValue(char16_t* out, std::u16string_view value, bool quoted);
// Whether `stored` is what writing `value` would store.
bool isStoredAs(std::u16string_view stored, std::u16string_view value);

// Inline below: the parser and the value writer run once for each of the million lines of a
// big list file, and a call with its result copied out costs a tenth of a load or a save.

namespace ini_detail {

// Blanks at either end of a value, once CR, LF and NUL have become blanks.
constexpr bool endsBlank(char16_t c) { return isProfileBlank(c) || c == u'\0'; }

constexpr char16_t encodedUnit(char16_t c) {
    return (c == u'\r' || c == u'\n' || c == u'\0') ? u' ' : c;
}

// Skips units that can neither end a line nor be a NUL, four at a time: titles and paths
// make up most of a list file. A unit whose low 15 bits are below 0x0E stops the skip (a few
// of those are harmless false alarms that the caller's own check passes over).
inline std::size_t skipPlainUnits(const char16_t* base, std::size_t i, std::size_t size) {
    constexpr std::uint64_t kHigh = 0x8000800080008000ull;
    constexpr std::uint64_t kLow = 0x000E000E000E000Eull;
    while (size - i >= 4) {
        std::uint64_t units;
        std::memcpy(&units, base + i, sizeof units);
        if ((((units | kHigh) - kLow) & kHigh) != kHigh) break;
        i += 4;
    }
    return i;
}

constexpr bool isBreak(char16_t c) { return c <= u'\r' && (c == u'\r' || c == u'\n'); }

}  // namespace ini_detail

// The one reading of a line, from its landmarks: the first and past the last non-blank unit
// [first, last), the first '=' (npos: none) and whether a NUL follows it. entryOnly reads it
// as an entry whatever it starts with.
inline LineParts profileLineParts(const char16_t* line, std::size_t first, std::size_t eq,
                                  std::size_t last, bool valueHasNul, bool entryOnly) {
    LineParts parts;
    if (first == last) {
        if (!entryOnly) return parts;
    } else {
        parts.blank = false;
    }
    const std::u16string_view t(line + first, last - first);
    if (!entryOnly && t.front() == u'[' && t.find(u']') != std::u16string_view::npos) {
        const std::u16string_view name = trimProfileBlanks(t.substr(1, t.rfind(u']') - 1));
        parts.kind = LineKind::Section;
        parts.nameOffset = static_cast<std::uint32_t>(name.data() - line);
        parts.nameLength = static_cast<std::uint32_t>(name.size());
        return parts;
    }
    if (!entryOnly && t.front() == u';') return parts;  // only a line that starts with ';' is a comment
    parts.kind = LineKind::Entry;
    parts.nameOffset = static_cast<std::uint32_t>(first);
    if (eq == std::u16string_view::npos) {
        parts.nameLength = static_cast<std::uint32_t>(last - first);
        return parts;
    }
    std::size_t nameEnd = eq;
    while (nameEnd > first && isProfileBlank(line[nameEnd - 1])) --nameEnd;
    std::size_t valueStart = eq + 1;
    while (valueStart < last && isProfileBlank(line[valueStart])) ++valueStart;
    parts.nameLength = static_cast<std::uint32_t>(nameEnd - first);
    parts.valueOffset = static_cast<std::uint32_t>(valueStart);
    parts.valueLength = static_cast<std::uint32_t>(last - valueStart);
    parts.valueHasNul = valueHasNul;
    return parts;
}

inline ProfileLine parseProfileLine(std::u16string_view text, std::size_t pos) {
    using ini_detail::isBreak;
    const char16_t* const base = text.data();
    const std::size_t size = text.size();
    pos = pos < size ? pos : size;
    // One scan: blanks, the name up to the first '=', the rest up to the break.
    std::size_t i = pos;
    while (i < size && isProfileBlank(base[i]) && !isBreak(base[i])) ++i;
    const std::size_t first = i;
    std::size_t eq = std::u16string_view::npos;
    bool nul = false;  // after the '=', so inside the value: NUL is no blank
    for (; i < size; ++i) {
        const char16_t c = base[i];
        if (c == u'=') {
            eq = i;
            for (++i; i < size; ++i) {
                i = ini_detail::skipPlainUnits(base, i, size);
                if (i == size) break;
                const char16_t v = base[i];
                if (v <= u'\r') {
                    if (v == u'\r' || v == u'\n') break;
                    if (v == u'\0') nul = true;
                }
            }
            break;
        }
        if (isBreak(c)) break;
    }
    ProfileLine line;
    line.end = i;
    std::size_t last = i;
    while (last > first && isProfileBlank(base[last - 1])) --last;
    if (i < size && base[i] == u'\r') ++i;
    if (i < size && base[i] == u'\n') ++i;
    line.next = i;
    line.parts = profileLineParts(base + pos, first - pos,
                                  eq == std::u16string_view::npos ? eq : eq - pos, last - pos, nul,
                                  false);
    return line;
}

inline bool valueNeedsQuotes(std::u16string_view value) {
    using ini_detail::endsBlank;
    return !value.empty() && (endsBlank(value.front()) || endsBlank(value.back()) ||
                              stripProfileQuotes(value).size() != value.size());
}

inline char16_t* encodeProfileValue(char16_t* out, std::u16string_view value, bool quoted) {
    if (quoted) *out++ = u'"';
    for (char16_t c : value) *out++ = ini_detail::encodedUnit(c);
    if (quoted) *out++ = u'"';
    return out;
}
