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

constexpr bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Blanks at either end of a value, once CR, LF and NUL have become blanks.
constexpr bool endsBlank(char16_t c) { return isProfileBlank(c) || c == u'\0'; }

// The value as written so that the platform reads it back exactly: CR, LF and NUL become
// blanks (a break would start a line of its own), and one more pair of quotes keeps blanks
// at the ends and an outer pair of quotes from being stripped.
void appendEncoded(std::u16string& out, std::u16string_view value) {
    const bool quote = !value.empty() &&
                       (endsBlank(value.front()) || endsBlank(value.back()) ||
                        stripQuotes(value).size() != value.size());
    if (quote) out.push_back(u'"');
    const std::size_t at = out.size();
    out.append(value);
    for (std::size_t i = at; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (c == u'\r' || c == u'\n' || c == u'\0') out[i] = u' ';
    }
    if (quote) out.push_back(u'"');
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
        if (foldCase(a[i]) != foldCase(b[i])) return false;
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
        return;
    }
    const std::u16string_view name = trimRight(t.substr(0, eq));
    const std::u16string_view value = trimLeft(t.substr(eq + 1));
    line.nameOffset = offset(t);
    line.nameLength = static_cast<std::uint32_t>(name.size());
    line.valueOffset = static_cast<std::uint32_t>(value.data() - lineText.data());
    line.valueLength = static_cast<std::uint32_t>(value.size());
}

IniDocument IniDocument::parseText(std::u16string source) {
    IniDocument doc;
    doc.text = std::move(source);
    const std::u16string_view all(doc.text);
    if (all.size() >= kNone) return IniDocument{};  // beyond our 32-bit offsets: unreadable
    std::size_t breaks = static_cast<std::size_t>(std::count(all.begin(), all.end(), u'\n'));
    if (breaks == 0) breaks = static_cast<std::size_t>(std::count(all.begin(), all.end(), u'\r'));
    doc.lines.reserve(breaks + 1);

    const char16_t* const base = all.data();
    const std::size_t size = all.size();
    const auto isBreak = [](char16_t c) { return c <= u'\r' && (c == u'\r' || c == u'\n'); };
    std::size_t pos = 0;
    while (pos < size) {
        // One scan per line: blanks, the name up to the first '=', the rest up to the break.
        std::size_t i = pos;
        while (i < size && isProfileBlank(base[i]) && !isBreak(base[i])) ++i;
        const std::size_t first = i;
        std::size_t eq = std::u16string_view::npos;
        for (; i < size; ++i) {
            const char16_t c = base[i];
            if (c == u'=') {
                eq = i;
                for (++i; i < size && !isBreak(base[i]); ++i) {}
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
        if (slot == kNone) return kNone;  // no name of that shape at all
        const Pattern& p = index.patterns[slot];
        if (parts.number < p.byNumber.size() && p.byNumber[parts.number] != kNone)
            return p.byNumber[parts.number];
        if (!p.overflow) return kNone;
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
            if (slot == kNone) slot = addPattern(index, parts, lineIndex);
            if (previous != kNone) index.patterns[previous].next = slot;
        }
        index.lastPattern = slot;
        Pattern& p = index.patterns[slot];
        std::vector<std::uint32_t>& byNumber = p.byNumber;
        const std::uint32_t number = parts.number;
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
    }
    indexUnnumbered(index, name, lineIndex);
}

std::optional<std::u16string_view> IniDocument::rawValue(std::u16string_view section,
                                                         std::u16string_view key) const {
    const Section* s = findSection(trim(section));
    if (!s) return std::nullopt;
    const std::uint32_t at = findKey(*s, trim(key));
    if (at == kNone) return std::nullopt;
    return lineValue(lines[at]);
}

std::u16string IniDocument::readStringOf(std::optional<std::u16string_view> raw,
                                         std::u16string_view fallback, std::size_t maxUnits) {
    std::u16string_view value;
    if (raw) {
        value = stripQuotes(cutAtNul(*raw));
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
    const std::u16string_view value = stripQuotes(cutAtNul(*raw));
    if (value.empty()) return static_cast<std::uint32_t>(fallback);
    // The platform reads the text into a buffer of 30 first.
    return parseProfileInt(value.substr(0, 29));
}

std::u16string IniDocument::readString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view fallback, std::size_t maxUnits) const {
    return readStringOf(rawValue(section, key), fallback, maxUnits);
}

std::uint32_t IniDocument::readInt(std::u16string_view section, std::u16string_view key,
                                   std::int32_t fallback) const {
    return readIntOf(rawValue(section, key), fallback);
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
    if (!resolve(shape)) return kNone;  // no such section, or no name of that shape in it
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
    return readStringOf(at == kNone ? std::nullopt : lineValue(lines[at]), fallback, maxUnits);
}

std::uint32_t IniDocument::readInt(const Shape& shape, std::uint32_t number,
                                   std::int32_t fallback) const {
    const std::uint32_t at = findNumbered(shape, number);
    return readIntOf(at == kNone ? std::nullopt : lineValue(lines[at]), fallback);
}

void IniDocument::reserve(std::size_t moreLines, std::size_t moreUnits) {
    if (lines.capacity() - lines.size() < moreLines) lines.reserve(lines.size() + moreLines);
    if (edits.capacity() - edits.size() < moreUnits) edits.reserve(edits.size() + moreUnits);
}

std::uint32_t IniDocument::addLine(std::uint32_t start, LineKind kind) {
    Line line;
    line.start = start;
    line.length = static_cast<std::uint32_t>(edits.size() - start);
    line.kind = kind;
    line.edited = true;
    lines.push_back(line);
    return static_cast<std::uint32_t>(lines.size() - 1);
}

bool IniDocument::replaceValue(Line& line, std::u16string_view value) {
    // Room first, so that the old name and value (maybe in edits) stay put.
    const std::size_t need = line.nameLength + value.size() + 3;
    if (edits.capacity() - edits.size() < need)
        edits.reserve(std::max(edits.size() + need, edits.capacity() * 2));
    const std::u16string_view name = keyName(line);
    const std::optional<std::u16string_view> old = lineValue(line);
    const auto start = static_cast<std::uint32_t>(edits.size());
    edits.append(name);
    edits.push_back(u'=');
    const std::size_t valueStart = edits.size();
    appendEncoded(edits, value);
    const std::u16string_view written(edits.data() + valueStart, edits.size() - valueStart);
    if (old && *old == written) {
        edits.resize(start);
        return false;
    }
    line.start = start;
    line.length = static_cast<std::uint32_t>(edits.size() - start);
    line.edited = true;
    describeEntry(line, lineText(line));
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
    const auto start = static_cast<std::uint32_t>(edits.size());
    edits.append(key);
    edits.push_back(u'=');
    appendEncoded(edits, value);
    const std::uint32_t added = addLine(start, LineKind::Entry);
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

    // A new key: its line goes straight into edits, the name written once.
    const auto start = static_cast<std::uint32_t>(edits.size());
    edits.append(shape.prefix);
    char16_t digits[10];
    std::size_t n = 0;
    std::uint32_t rest = number;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (n > 0) edits.push_back(digits[--n]);
    edits.append(shape.suffix);
    edits.push_back(u'=');
    appendEncoded(edits, value);
    const std::uint32_t added = addLine(start, LineKind::Entry);
    describeEntry(lines[added], lineText(lines[added]));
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
    out.reserve(2 + (text.size() + edits.size()) * 2 + lines.size() * 4);
    out += "\xFF\xFE";
    const auto emit = [&](std::uint32_t index) {
        appendUtf16Le(out, lineText(lines[index]));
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
    return out;
}
