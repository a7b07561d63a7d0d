#include "persist/ini_document.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

std::u16string decodeUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0;
        std::uint32_t minimum = 0;
        if (b >= 0xC2 && b <= 0xDF) { extra = 1; cp = b & 0x1Fu; minimum = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { extra = 2; cp = b & 0x0Fu; minimum = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { extra = 3; cp = b & 0x07u; minimum = 0x10000; }
        else { out.push_back(kReplacement); ++i; continue; }
        std::size_t j = i + 1;
        int got = 0;
        while (got < extra && j < n && (p[j] & 0xC0u) == 0x80u) {
            cp = (cp << 6) | (p[j] & 0x3Fu);
            ++j;
            ++got;
        }
        if (got < extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A broken or overlong sequence becomes one replacement character.
            out.push_back(kReplacement);
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FFu)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return out;
}

std::u16string decodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // Through a small buffer rather than into a zero-filled string: a big list is written
    // once instead of twice.
    char16_t chunk[2048];
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t units = bytes.size() / 2;
    for (std::size_t done = 0; done < units;) {
        const std::size_t n = std::min<std::size_t>(std::size(chunk), units - done);
        if (!bigEndian && std::endian::native == std::endian::little) {
            std::memcpy(chunk, p + 2 * done, n * 2);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned lo = p[2 * (done + i) + (bigEndian ? 1 : 0)];
                const unsigned hi = p[2 * (done + i) + (bigEndian ? 0 : 1)];
                chunk[i] = static_cast<char16_t>(lo | (hi << 8));
            }
        }
        out.append(chunk, n);
        done += n;
    }
    return out;
}

constexpr char16_t foldCase(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

std::u16string_view trim(std::u16string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isProfileBlank(s[b])) ++b;
    while (e > b && isProfileBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::u16string_view trimRight(std::u16string_view s) {
    std::size_t e = s.size();
    while (e > 0 && isProfileBlank(s[e - 1])) --e;
    return s.substr(0, e);
}

std::u16string_view trimLeft(std::u16string_view s) {
    std::size_t b = 0;
    while (b < s.size() && isProfileBlank(s[b])) ++b;
    return s.substr(b);
}

// The platform copies values with C string functions: nothing after a NUL is seen.
std::u16string_view cutAtNul(std::u16string_view s) {
    const std::size_t nul = s.find(u'\0');
    return nul == std::u16string_view::npos ? s : s.substr(0, nul);
}

std::u16string_view stripQuotes(std::u16string_view s) {
    if (s.size() >= 2 && (s.front() == u'"' || s.front() == u'\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// Wraps at 32 bits like the platform's integer conversion: blanks, one sign, a 0x/0o/0b
// prefix, then digits of that base up to the first other character.
std::uint32_t parseProfileInt(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] <= u' ') ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        minus = s[i] == u'-';
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < s.size() && s[i] == u'0') {
        if (s[i + 1] == u'x') { base = 16; i += 2; }
        else if (s[i + 1] == u'o') { base = 8; i += 2; }
        else if (s[i + 1] == u'b') { base = 2; i += 2; }
    }
    std::uint32_t total = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        unsigned digit = 99;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'A' && c <= u'Z') digit = c - u'A' + 10;
        else if (c >= u'a' && c <= u'z') digit = c - u'a' + 10;
        if (digit >= base) break;
        total = total * base + digit;
    }
    return minus ? 0u - total : total;
}

constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

std::uint32_t foldedFnv(std::uint32_t h, std::u16string_view s) {
    for (char16_t c : s) {
        h ^= foldCase(c);
        h *= kFnvPrime;
    }
    return h;
}

// FNV alone leaves the low bits (the table index) poorly mixed.
std::uint32_t finishHash(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

std::uint32_t hashName(std::u16string_view name) { return finishHash(foldedFnv(kFnvBasis, name)); }

// Skips units that can neither end a line nor be a NUL, four at a time: titles and paths
// make up most of a list file. A unit whose low 15 bits are below 0x0E stops the skip (a few
// of those are harmless false alarms that the caller's own check passes over).
std::size_t skipPlainUnits(const char16_t* base, std::size_t i, std::size_t size) {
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

constexpr bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Blanks at either end of a value, once CR, LF and NUL have become blanks.
constexpr bool endsBlank(char16_t c) { return isProfileBlank(c) || c == u'\0'; }

// A value is written so that the platform reads it back exactly: CR, LF and NUL become
// blanks (a break would start a line of its own), and one more pair of quotes keeps blanks
// at the ends and an outer pair of quotes from being stripped.
constexpr char16_t encodedUnit(char16_t c) {
    return (c == u'\r' || c == u'\n' || c == u'\0') ? u' ' : c;
}

bool needsQuotes(std::u16string_view value) {
    return !value.empty() && (endsBlank(value.front()) || endsBlank(value.back()) ||
                              stripQuotes(value).size() != value.size());
}

std::size_t encodedLength(std::u16string_view value) {
    return value.size() + (needsQuotes(value) ? 2 : 0);
}

char16_t* writeEncoded(char16_t* out, std::u16string_view value) {
    const bool quote = needsQuotes(value);
    if (quote) *out++ = u'"';
    for (char16_t c : value) *out++ = encodedUnit(c);
    if (quote) *out++ = u'"';
    return out;
}

// Whether `stored` is what writing `value` would store.
bool storedAs(std::u16string_view stored, std::u16string_view value) {
    const std::size_t quote = needsQuotes(value) ? 1 : 0;
    if (stored.size() != value.size() + 2 * quote) return false;
    if (quote && (stored.front() != u'"' || stored.back() != u'"')) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (stored[i + quote] != encodedUnit(value[i])) return false;
    }
    return true;
}

char16_t* writeText(char16_t* out, std::u16string_view text) {
    return std::copy(text.begin(), text.end(), out);
}

char16_t* writeNumber(char16_t* out, std::uint32_t number) {
    char16_t digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

std::size_t digitCount(std::uint32_t number) {
    std::size_t n = 1;
    while (number >= 10) {
        number /= 10;
        ++n;
    }
    return n;
}

void appendUtf16Le(std::string& out, std::u16string_view s) {
    if (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
        return;
    }
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
}

}  // namespace

std::u16string decodeProfileBytes(std::string_view bytes, const AnsiDecoder& ansi,
                                  TextEncoding* encoding) {
    TextEncoding found = TextEncoding::Ansi;
    std::u16string text;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        found = TextEncoding::Utf8;
        text = decodeUtf8(bytes.substr(3));
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        found = TextEncoding::Utf16Le;
        text = decodeUtf16(bytes.substr(2), false);
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        found = TextEncoding::Utf16Be;
        text = decodeUtf16(bytes.substr(2), true);
    } else if (!bytes.empty() && ansi) {
        text = ansi(bytes);
    }
    if (encoding) *encoding = found;
    return text;
}

namespace {
bool trimmedNamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && foldCase(a[i]) != foldCase(b[i])) return false;
    }
    return true;
}

// Whether a view points into `buffer`, whose next append may move it.
bool pointsInto(std::u16string_view view, const std::u16string& buffer) {
    const std::less_equal<const char16_t*> atMost;
    return !view.empty() && atMost(buffer.data(), view.data()) &&
           atMost(view.data(), buffer.data() + buffer.size());
}
}  // namespace

bool profileNamesEqual(std::u16string_view a, std::u16string_view b) {
    return trimmedNamesEqual(trim(a), trim(b));
}

IniDocument::IniDocument() { sections.emplace_back().findable = false; }

IniDocument IniDocument::parse(std::string_view bytes, const AnsiDecoder& ansi) {
    return parseText(decodeProfileBytes(bytes, ansi));
}

IniDocument::NameParts IniDocument::splitName(std::u16string_view name, bool withHash) {
    NameParts parts;
    const std::size_t n = name.size();
    std::size_t d = 0;
    while (d < n && !isDigit(name[d])) ++d;
    if (d == n) return parts;
    std::size_t e = d;
    std::uint32_t number = 0;
    while (e < n && isDigit(name[e])) {
        if (e - d == 10) return parts;
        const std::uint32_t digit = name[e] - u'0';
        // Ten digits may exceed 31 bits; nine never do.
        if (number > (0x7FFFFFFFu - digit) / 10) return parts;
        number = number * 10 + digit;
        ++e;
    }
    if (e - d > 1 && name[d] == u'0') return parts;
    parts.numbered = true;
    parts.number = number;
    parts.prefixLength = static_cast<std::uint32_t>(d);
    parts.suffixOffset = static_cast<std::uint32_t>(e);
    if (withHash) parts.hash = patternHash(name, parts);
    return parts;
}

std::uint32_t IniDocument::patternHash(std::u16string_view name, const NameParts& parts) {
    // 0x10000 is no UTF-16 unit: prefix and suffix cannot run into each other.
    std::uint32_t h = foldedFnv(kFnvBasis, name.substr(0, parts.prefixLength));
    h = (h ^ 0x10000u) * kFnvPrime;
    return finishHash(foldedFnv(h, name.substr(parts.suffixOffset)));
}

bool IniDocument::patternMatches(const Pattern& p, std::u16string_view name,
                                 const NameParts& parts) const {
    const std::u16string_view known = keyName(lines[p.line]);
    return p.prefixLength == parts.prefixLength &&
           known.size() - p.suffixOffset == name.size() - parts.suffixOffset &&
           trimmedNamesEqual(known.substr(0, p.prefixLength), name.substr(0, parts.prefixLength)) &&
           trimmedNamesEqual(known.substr(p.suffixOffset), name.substr(parts.suffixOffset));
}

void IniDocument::describeEntry(Line& line, std::u16string_view lineText) {
    const std::u16string_view t = trim(lineText);
    const auto offset = [&](std::u16string_view part) {
        return static_cast<std::uint32_t>(part.data() - lineText.data());
    };
    const std::size_t eq = t.find(u'=');
    if (eq == std::u16string_view::npos) {
        line.nameOffset = offset(t);
        line.nameLength = static_cast<std::uint32_t>(t.size());
        line.valueOffset = kNone;
        line.valueLength = 0;
        line.valueHasNul = false;
        return;
    }
    const std::u16string_view name = trimRight(t.substr(0, eq));
    const std::u16string_view value = trimLeft(t.substr(eq + 1));
    line.nameOffset = offset(t);
    line.nameLength = static_cast<std::uint32_t>(name.size());
    line.valueOffset = static_cast<std::uint32_t>(value.data() - lineText.data());
    line.valueLength = static_cast<std::uint32_t>(value.size());
    line.valueHasNul = value.find(u'\0') != std::u16string_view::npos;
}

IniDocument IniDocument::parseUnits(std::u16string units, std::size_t byteCount,
                                    const AnsiDecoder& ansi) {
    byteCount = std::min(byteCount, units.size() * 2);
    const auto* raw = reinterpret_cast<const unsigned char*>(units.data());
    if (std::endian::native == std::endian::little && byteCount >= 2 && raw[0] == 0xFF &&
        raw[1] == 0xFE) {
        units.resize(byteCount / 2);  // an odd trailing byte is dropped
        return parseFrom(std::move(units), 1);  // the mark stays in front of the first line
    }
    return parse(std::string_view(reinterpret_cast<const char*>(units.data()), byteCount), ansi);
}

IniDocument IniDocument::parseText(std::u16string source) { return parseFrom(std::move(source), 0); }

IniDocument IniDocument::parseFrom(std::u16string source, std::size_t start) {
    IniDocument doc;
    doc.text = std::move(source);
    const std::u16string_view all(doc.text);
    if (all.size() >= kNone) return IniDocument{};  // beyond our 32-bit offsets: unreadable
    // A list file's lines average close to 30 units; a guess on the high side spares a pass
    // over the whole text, and pages of the reserve that no line reaches are never touched.
    doc.lines.reserve(all.size() / 20 + 16);

    const char16_t* const base = all.data();
    const std::size_t size = all.size();
    const auto isBreak = [](char16_t c) { return c <= u'\r' && (c == u'\r' || c == u'\n'); };
    std::size_t pos = std::min(start, size);
    while (pos < size) {
        // One scan per line: blanks, the name up to the first '=', the rest up to the break.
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
                    i = skipPlainUnits(base, i, size);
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
        const std::size_t end = i;
        std::size_t last = end;
        while (last > first && isProfileBlank(base[last - 1])) --last;

        Line line;
        line.start = static_cast<std::uint32_t>(pos);
        line.length = static_cast<std::uint32_t>(end - pos);
        // Each CR LF, lone CR or lone LF ends one line; blank lines mean nothing to a reader.
        if (i < size && base[i] == u'\r') ++i;
        if (i < size && base[i] == u'\n') ++i;
        pos = i;

        const std::u16string_view t(base + first, last - first);
        const auto index = static_cast<std::uint32_t>(doc.lines.size());
        if (t.empty()) {
            line.kind = LineKind::Other;
        } else if (t.front() == u'[' && t.find(u']') != std::u16string_view::npos) {
            line.kind = LineKind::Section;
            doc.sections.back().endLine = index;
            Section& section = doc.sections.emplace_back();
            const std::u16string_view name = trim(t.substr(1, t.rfind(u']') - 1));
            section.nameStart = static_cast<std::uint32_t>(name.data() - base);
            section.nameLength = static_cast<std::uint32_t>(name.size());
            section.firstLine = index;
            section.insertAfter = index;
        } else if (t.front() == u';') {
            line.kind = LineKind::Other;
        } else {
            line.kind = LineKind::Entry;
            line.nameOffset = static_cast<std::uint32_t>(first - line.start);
            if (eq == std::u16string_view::npos) {
                line.nameLength = static_cast<std::uint32_t>(last - first);
            } else {
                std::size_t nameEnd = eq;
                while (nameEnd > first && isProfileBlank(base[nameEnd - 1])) --nameEnd;
                std::size_t valueStart = eq + 1;
                while (valueStart < last && isProfileBlank(base[valueStart])) ++valueStart;
                line.nameLength = static_cast<std::uint32_t>(nameEnd - first);
                line.valueOffset = static_cast<std::uint32_t>(valueStart - line.start);
                line.valueLength = static_cast<std::uint32_t>(last - valueStart);
                line.valueHasNul = nul;
            }
        }
        doc.lines.push_back(line);
        if (line.kind == LineKind::Entry) {
            doc.sections.back().insertAfter = index;
            doc.indexKey(doc.sections.back(), index);
        } else if (line.kind == LineKind::Other && !t.empty()) {
            doc.sections.back().insertAfter = index;
        }
    }
    doc.sections.back().endLine = static_cast<std::uint32_t>(doc.lines.size());
    return doc;
}

std::u16string_view IniDocument::lineText(const Line& line) const {
    const std::u16string& buffer = line.edited ? edits : text;
    return std::u16string_view(buffer.data() + line.start, line.length);
}

std::u16string_view IniDocument::keyName(const Line& line) const {
    return lineText(line).substr(line.nameOffset, line.nameLength);
}

std::optional<std::u16string_view> IniDocument::lineValue(const Line& line) const {
    if (line.valueOffset == kNone) return std::nullopt;
    return lineText(line).substr(line.valueOffset, line.valueLength);
}

std::u16string_view IniDocument::sectionName(const Section& section) const {
    const std::u16string& buffer = section.nameEdited ? edits : text;
    return std::u16string_view(buffer.data() + section.nameStart, section.nameLength);
}

const IniDocument::Section* IniDocument::findSection(std::u16string_view trimmedName) const {
    for (const Section& section : sections) {
        if (section.findable && trimmedNamesEqual(sectionName(section), trimmedName)) return &section;
    }
    return nullptr;
}

IniDocument::Section* IniDocument::findSection(std::u16string_view trimmedName) {
    return const_cast<Section*>(static_cast<const IniDocument*>(this)->findSection(trimmedName));
}

std::uint32_t IniDocument::findPattern(const KeyIndex& index, std::u16string_view name,
                                       const NameParts& parts) const {
    if (index.patternSlots.empty()) return kNone;
    const std::size_t mask = index.patternSlots.size() - 1;
    for (std::size_t at = parts.hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = index.patternSlots[at];
        if (slot == kNone) return kNone;
        const Pattern& p = index.patterns[slot];
        if (p.hash == parts.hash && patternMatches(p, name, parts)) return slot;
    }
}

std::uint32_t IniDocument::addPattern(KeyIndex& index, const NameParts& parts,
                                      std::uint32_t lineIndex) {
    if ((index.patterns.size() + 1) * 2 > index.patternSlots.size()) {
        index.patternSlots.assign(std::max<std::size_t>(16, index.patternSlots.size() * 2), kNone);
        const std::size_t mask = index.patternSlots.size() - 1;
        for (std::size_t i = 0; i < index.patterns.size(); ++i) {
            std::size_t at = index.patterns[i].hash & mask;
            while (index.patternSlots[at] != kNone) at = (at + 1) & mask;
            index.patternSlots[at] = static_cast<std::uint32_t>(i);
        }
    }
    Pattern& p = index.patterns.emplace_back();
    p.hash = parts.hash;
    p.line = lineIndex;
    p.prefixLength = parts.prefixLength;
    p.suffixOffset = parts.suffixOffset;
    const auto slot = static_cast<std::uint32_t>(index.patterns.size() - 1);
    const std::size_t mask = index.patternSlots.size() - 1;
    std::size_t at = parts.hash & mask;
    while (index.patternSlots[at] != kNone) at = (at + 1) & mask;
    index.patternSlots[at] = slot;
    return slot;
}

std::uint32_t IniDocument::findUnnumbered(const KeyIndex& index, std::u16string_view name,
                                          std::uint32_t hash) const {
    if (index.slots.empty()) return kNone;
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const KeyIndex::Slot& slot = index.slots[at];
        if (slot.line == kNone) return kNone;
        if (slot.hash == hash && trimmedNamesEqual(keyName(lines[slot.line]), name)) return slot.line;
    }
}

std::uint32_t IniDocument::findKey(const Section& section, std::u16string_view key) const {
    const KeyIndex& index = section.keys;
    const NameParts parts = splitName(key);
    if (parts.numbered) {
        const std::uint32_t slot = findPattern(index, key, parts);
        if (slot != kNone) {
            const Pattern& p = index.patterns[slot];
            if (parts.number < p.byNumber.size() && p.byNumber[parts.number] != kNone)
                return p.byNumber[parts.number];
            if (!p.overflow) return kNone;
        } else if (index.patterns.size() < kMaxPatterns) {
            return kNone;  // no name of that shape at all
        }
    }
    return findUnnumbered(index, key, hashName(key));
}

void IniDocument::indexUnnumbered(KeyIndex& index, std::u16string_view name,
                                  std::uint32_t lineIndex) {
    if ((index.used + 1) * 2 > index.slots.size()) {
        std::vector<KeyIndex::Slot> old(std::max<std::size_t>(16, index.slots.size() * 2));
        old.swap(index.slots);
        const std::size_t mask = index.slots.size() - 1;
        for (const KeyIndex::Slot& slot : old) {
            if (slot.line == kNone) continue;
            std::size_t at = slot.hash & mask;
            while (index.slots[at].line != kNone) at = (at + 1) & mask;
            index.slots[at] = slot;
        }
    }
    const std::uint32_t hash = hashName(name);
    const std::size_t mask = index.slots.size() - 1;
    std::size_t at = hash & mask;
    for (; index.slots[at].line != kNone; at = (at + 1) & mask) {
        const KeyIndex::Slot& slot = index.slots[at];
        if (slot.hash == hash && trimmedNamesEqual(keyName(lines[slot.line]), name)) return;  // the first one wins
    }
    index.slots[at] = KeyIndex::Slot{hash, lineIndex};
    ++index.used;
}

void IniDocument::indexKey(Section& section, std::uint32_t lineIndex) {
    KeyIndex& index = section.keys;
    const std::u16string_view name = keyName(lines[lineIndex]);
    NameParts parts = splitName(name, false);
    if (parts.numbered) {
        // Groups repeat their keys in one order: the shape that followed the last one last
        // time nearly always follows it again, and checking it costs less than hashing.
        std::uint32_t slot = kNone;
        const std::uint32_t previous = index.lastPattern;
        if (previous != kNone) {
            const std::uint32_t guess = index.patterns[previous].next;
            if (guess != kNone && patternMatches(index.patterns[guess], name, parts)) slot = guess;
        }
        if (slot == kNone) {
            parts.hash = patternHash(name, parts);
            slot = findPattern(index, name, parts);
            if (slot == kNone && index.patterns.size() < kMaxPatterns) slot = addPattern(index, parts, lineIndex);
            if (slot != kNone && previous != kNone) index.patterns[previous].next = slot;
        }
        if (slot != kNone) indexNumbered(index, slot, name, parts.number, lineIndex);
        else indexUnnumbered(index, name, lineIndex);  // a file of countless shapes
        return;
    }
    indexUnnumbered(index, name, lineIndex);
}

void IniDocument::indexNumbered(KeyIndex& index, std::uint32_t slot, std::u16string_view name,
                                std::uint32_t number, std::uint32_t lineIndex) {
    index.lastPattern = slot;
    Pattern& p = index.patterns[slot];
    std::vector<std::uint32_t>& byNumber = p.byNumber;
    if (number < byNumber.size() && byNumber[number] != kNone) return;  // the first one wins
    // Numbers far beyond how many names the shape has would make the array a giant for
    // a small hand-edited file: those names go to the name table.
    if (number < byNumber.size() || number <= 2 * static_cast<std::uint64_t>(p.count) + 8) {
        if (p.overflow && findUnnumbered(index, name, hashName(name)) != kNone) return;
        if (number == byNumber.size()) byNumber.push_back(lineIndex);
        else {
            if (number > byNumber.size()) byNumber.resize(static_cast<std::size_t>(number) + 1, kNone);
            byNumber[number] = lineIndex;
        }
        ++p.count;
        return;
    }
    p.overflow = true;
    indexUnnumbered(index, name, lineIndex);
}

std::uint32_t IniDocument::lineOf(std::u16string_view section, std::u16string_view key) const {
    const Section* s = findSection(trim(section));
    return s ? findKey(*s, trim(key)) : kNone;
}

std::optional<std::u16string_view> IniDocument::rawValue(std::u16string_view section,
                                                         std::u16string_view key) const {
    const std::uint32_t at = lineOf(section, key);
    if (at == kNone) return std::nullopt;
    return lineValue(lines[at]);
}

// The value as the platform's reads see it: nothing after a NUL.
std::optional<std::u16string_view> IniDocument::readableValue(std::uint32_t lineIndex) const {
    if (lineIndex == kNone) return std::nullopt;
    const Line& line = lines[lineIndex];
    auto value = lineValue(line);
    if (value && line.valueHasNul) value = cutAtNul(*value);
    return value;
}

std::u16string IniDocument::readStringOf(std::optional<std::u16string_view> raw,
                                         std::u16string_view fallback, std::size_t maxUnits) {
    std::u16string_view value;
    if (raw) {
        value = stripQuotes(*raw);
    } else {
        while (!fallback.empty() && fallback.back() == u' ') fallback.remove_suffix(1);
        value = stripQuotes(cutAtNul(fallback));
    }
    if (value.size() > maxUnits) value = value.substr(0, maxUnits);
    return std::u16string(value);
}

std::uint32_t IniDocument::readIntOf(std::optional<std::u16string_view> raw,
                                     std::int32_t fallback) {
    if (!raw) return static_cast<std::uint32_t>(fallback);
    const std::u16string_view value = stripQuotes(*raw);
    if (value.empty()) return static_cast<std::uint32_t>(fallback);
    // The platform reads the text into a buffer of 30 first.
    return parseProfileInt(value.substr(0, 29));
}

std::u16string IniDocument::readString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view fallback, std::size_t maxUnits) const {
    return readStringOf(readableValue(lineOf(section, key)), fallback, maxUnits);
}

std::uint32_t IniDocument::readInt(std::u16string_view section, std::u16string_view key,
                                   std::int32_t fallback) const {
    return readIntOf(readableValue(lineOf(section, key)), fallback);
}

IniDocument::Shape IniDocument::shape(std::u16string_view section, std::u16string_view prefix,
                                      std::u16string_view suffix) const {
    Shape shape;
    shape.section = std::u16string(trim(section));
    shape.prefix = std::u16string(prefix);
    shape.suffix = std::u16string(suffix);
    shape.sample = shape.prefix + u'0' + shape.suffix;
    // Otherwise the whole name is built for every call: digits in the prefix or at the start
    // of the suffix move the split, '=' ends the name early, blanks at the ends are trimmed.
    const auto plain = [](std::u16string_view s) { return s.find(u'=') == std::u16string_view::npos; };
    shape.direct = std::none_of(prefix.begin(), prefix.end(), isDigit) && plain(prefix) &&
                   plain(suffix) && (prefix.empty() || !isProfileBlank(prefix.front())) &&
                   (suffix.empty() || (!isDigit(suffix.front()) && !isProfileBlank(suffix.back())));
    shape.owner = this;
    return shape;
}

std::u16string IniDocument::shapeName(const Shape& shape, std::uint32_t number) {
    std::u16string name = shape.prefix;
    const std::string digits = std::to_string(number);
    name.append(digits.begin(), digits.end());
    name += shape.suffix;
    return name;
}

bool IniDocument::resolve(const Shape& shape) const {
    if (shape.owner != this || shape.sectionIndex >= sections.size() ||
        (shape.pattern != kNone && shape.pattern >= sections[shape.sectionIndex].keys.patterns.size())) {
        shape.owner = this;
        shape.sectionIndex = kNone;
        shape.pattern = kNone;
    }
    if (shape.sectionIndex == kNone) {
        // The first section of the name; one added later never comes before it.
        const Section* found = findSection(shape.section);
        if (!found) return false;
        shape.sectionIndex = static_cast<std::uint32_t>(found - sections.data());
    }
    if (shape.pattern == kNone) {
        const NameParts parts = splitName(shape.sample);
        shape.pattern = findPattern(sections[shape.sectionIndex].keys, shape.sample, parts);
    }
    return shape.pattern != kNone;
}

std::uint32_t IniDocument::findNumbered(const Shape& shape, std::uint32_t number) const {
    if (!shape.direct || number > 0x7FFFFFFFu) {
        const Section* s = findSection(shape.section);
        return s ? findKey(*s, trim(shapeName(shape, number))) : kNone;
    }
    if (!resolve(shape)) {
        // No such section, or no name of that shape in it (unless shapes ran out).
        if (shape.sectionIndex == kNone) return kNone;
        const KeyIndex& index = sections[shape.sectionIndex].keys;
        if (index.patterns.size() < kMaxPatterns) return kNone;
        const std::u16string name = shapeName(shape, number);
        return findUnnumbered(index, name, hashName(name));
    }
    const KeyIndex& index = sections[shape.sectionIndex].keys;
    const Pattern& p = index.patterns[shape.pattern];
    if (number < p.byNumber.size() && p.byNumber[number] != kNone) return p.byNumber[number];
    if (!p.overflow) return kNone;
    const std::u16string name = shapeName(shape, number);
    return findUnnumbered(index, name, hashName(name));
}

std::u16string IniDocument::readString(const Shape& shape, std::uint32_t number,
                                       std::u16string_view fallback, std::size_t maxUnits) const {
    const std::uint32_t at = findNumbered(shape, number);
    return readStringOf(readableValue(at), fallback, maxUnits);
}

std::uint32_t IniDocument::readInt(const Shape& shape, std::uint32_t number,
                                   std::int32_t fallback) const {
    const std::uint32_t at = findNumbered(shape, number);
    return readIntOf(readableValue(at), fallback);
}

void IniDocument::reserve(std::size_t moreLines, std::size_t moreUnits) {
    if (lines.capacity() - lines.size() < moreLines) lines.reserve(lines.size() + moreLines);
    if (edits.capacity() - edits.size() < moreUnits) edits.reserve(edits.size() + moreUnits);
}

// Every line written goes into edits followed by CR LF, so that lines written one after
// the other serialize as one block, as the file's own unchanged lines do.
std::uint32_t IniDocument::addLine(std::uint32_t start, LineKind kind) {
    Line line;
    line.start = start;
    line.length = static_cast<std::uint32_t>(edits.size() - start);
    line.kind = kind;
    line.edited = true;
    edits += u"\r\n";
    lines.push_back(line);
    return static_cast<std::uint32_t>(lines.size() - 1);
}

// Room for `units` more units at the end of edits, growing it geometrically; answers where
// they start. Views into edits are invalid afterwards, offsets stay good.
std::size_t IniDocument::growEdits(std::size_t units) {
    const std::size_t start = edits.size();
    if (edits.capacity() - start < units) edits.reserve(std::max(start + units, edits.capacity() * 2));
    edits.resize(start + units);
    return start;
}

bool IniDocument::replaceValue(Line& line, std::u16string_view value) {
    const std::optional<std::u16string_view> old = lineValue(line);
    if (old && storedAs(*old, value)) return false;
    // name=value, the name taken by offset: it may sit in edits, which can move.
    const bool nameInEdits = line.edited;
    const std::size_t nameAt = line.start + line.nameOffset;
    const std::size_t nameLength = line.nameLength;
    const std::size_t valueLength = encodedLength(value);
    const std::size_t start = growEdits(nameLength + 1 + valueLength + 2);
    const char16_t* name = (nameInEdits ? edits.data() : text.data()) + nameAt;
    char16_t* out = std::copy(name, name + nameLength, edits.data() + start);
    *out++ = u'=';
    out = writeEncoded(out, value);
    *out++ = u'\r';
    *out = u'\n';
    line.start = static_cast<std::uint32_t>(start);
    line.length = static_cast<std::uint32_t>(nameLength + 1 + valueLength);
    line.edited = true;
    line.nameOffset = 0;
    line.valueOffset = static_cast<std::uint32_t>(nameLength + 1);
    line.valueLength = static_cast<std::uint32_t>(valueLength);
    line.valueHasNul = false;
    return true;
}

bool IniDocument::setValue(std::u16string_view sectionNameIn, std::u16string_view keyIn,
                           std::u16string_view value) {
    // Views into our own edits (a value read from this document) would move under the appends.
    if (pointsInto(sectionNameIn, edits) || pointsInto(keyIn, edits) || pointsInto(value, edits)) {
        const std::u16string section(sectionNameIn), key(keyIn), copied(value);
        return setValue(section, key, copied);
    }
    const std::u16string_view sectionWanted = trim(sectionNameIn);
    const std::u16string_view key = trim(keyIn);

    Section* section = findSection(sectionWanted);
    if (section) {
        const std::uint32_t at = findKey(*section, key);
        if (at != kNone) return replaceValue(lines[at], value);
    } else {
        const auto start = static_cast<std::uint32_t>(edits.size());
        edits.push_back(u'[');
        edits.append(sectionWanted);
        edits.push_back(u']');
        const std::uint32_t headerLine = addLine(start, LineKind::Section);
        Section& added = sections.emplace_back();
        added.nameStart = start + 1;
        added.nameLength = static_cast<std::uint32_t>(sectionWanted.size());
        added.nameEdited = true;
        added.firstLine = added.endLine = 0;
        added.insertAfter = kNone;
        added.appended.push_back(headerLine);
        section = &added;
    }
    const std::size_t start = growEdits(key.size() + 1 + encodedLength(value));
    char16_t* out = writeText(edits.data() + start, key);
    *out++ = u'=';
    writeEncoded(out, value);
    const std::uint32_t added = addLine(static_cast<std::uint32_t>(start), LineKind::Entry);
    // The key may hold '=' or blanks: the line is read back the way a file's line is.
    describeEntry(lines[added], lineText(lines[added]));
    section->appended.push_back(added);
    indexKey(*section, added);
    return true;
}

bool IniDocument::setValue(const Shape& shape, std::uint32_t number, std::u16string_view value) {
    if (!shape.direct || number > 0x7FFFFFFFu || pointsInto(value, edits) || !resolve(shape))
        return setValue(shape.section, shapeName(shape, number), value);
    Section& section = sections[shape.sectionIndex];
    Pattern& p = section.keys.patterns[shape.pattern];
    if (number < p.byNumber.size() && p.byNumber[number] != kNone)
        return replaceValue(lines[p.byNumber[number]], value);
    if (p.overflow) return setValue(shape.section, shapeName(shape, number), value);

    // A new key: its line goes straight into edits. Prefix and suffix hold no '=' and no
    // blanks at the ends, and the encoded value none either, so the name and the value are
    // known without reading the line back.
    const std::size_t nameLength = shape.prefix.size() + digitCount(number) + shape.suffix.size();
    const std::size_t valueLength = encodedLength(value);
    const std::size_t start = growEdits(nameLength + 1 + valueLength + 2);
    char16_t* out = writeText(edits.data() + start, shape.prefix);
    out = writeNumber(out, number);
    out = writeText(out, shape.suffix);
    *out++ = u'=';
    out = writeEncoded(out, value);
    *out++ = u'\r';
    *out = u'\n';
    Line line;
    line.start = static_cast<std::uint32_t>(start);
    line.length = static_cast<std::uint32_t>(nameLength + 1 + valueLength);
    line.kind = LineKind::Entry;
    line.edited = true;
    line.nameOffset = 0;
    line.nameLength = static_cast<std::uint32_t>(nameLength);
    line.valueOffset = static_cast<std::uint32_t>(nameLength + 1);
    line.valueLength = static_cast<std::uint32_t>(valueLength);
    lines.push_back(line);
    const auto added = static_cast<std::uint32_t>(lines.size() - 1);
    section.appended.push_back(added);
    if (number < p.byNumber.size() || number <= 2 * static_cast<std::uint64_t>(p.count) + 8) {
        if (number >= p.byNumber.size()) p.byNumber.resize(static_cast<std::size_t>(number) + 1, kNone);
        p.byNumber[number] = added;
        ++p.count;
    } else {
        indexKey(section, added);
    }
    return true;
}

void IniDocument::forEachKey(std::u16string_view section,
                             const std::function<void(std::u16string_view)>& visit) const {
    const Section* s = findSection(trim(section));
    if (!s) return;
    for (std::uint32_t i = s->firstLine; i < s->endLine; ++i) {
        if (lines[i].kind == LineKind::Entry) visit(keyName(lines[i]));
    }
    for (std::uint32_t i : s->appended) {
        if (lines[i].kind == LineKind::Entry) visit(keyName(lines[i]));
    }
}

std::string IniDocument::serialize() const {
    std::string out;
    serialize(out);
    return out;
}

void IniDocument::serialize(std::string& out) const {
    // Every line goes out once, with CR LF.
    std::size_t units = 1;
    for (const Line& line : lines) units += line.length + 2;
    // A string too small would double on reserve: start afresh at the exact size instead.
    if (out.capacity() < units * 2) std::string().swap(out);
    out.clear();
    out.reserve(units * 2);
    out += "\xFF\xFE";
    // Lines that follow each other in one buffer, each ended by CR LF there, go out as one
    // block: in a save most lines are the file's own, unchanged, or were written in order.
    const std::u16string* runBuffer = nullptr;
    std::size_t runStart = 0, runEnd = 0;
    const auto flush = [&] {
        if (runBuffer) appendUtf16Le(out, std::u16string_view(*runBuffer).substr(runStart, runEnd - runStart));
        runBuffer = nullptr;
    };
    const auto emit = [&](std::uint32_t index) {
        const Line& line = lines[index];
        const std::u16string& buffer = line.edited ? edits : text;
        const std::size_t end = static_cast<std::size_t>(line.start) + line.length;
        if (end + 2 <= buffer.size() && buffer[end] == u'\r' && buffer[end + 1] == u'\n') {
            if (runBuffer == &buffer && runEnd == line.start) {
                runEnd = end + 2;
                return;
            }
            flush();
            runBuffer = &buffer;
            runStart = line.start;
            runEnd = end + 2;
            return;
        }
        flush();
        appendUtf16Le(out, lineText(line));
        appendUtf16Le(out, u"\r\n");
    };
    for (const Section& section : sections) {
        if (section.insertAfter == kNone) {
            for (std::uint32_t i : section.appended) emit(i);
        }
        for (std::uint32_t i = section.firstLine; i < section.endLine; ++i) {
            emit(i);
            if (i == section.insertAfter) {
                for (std::uint32_t a : section.appended) emit(a);
            }
        }
    }
    flush();
}
