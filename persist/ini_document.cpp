#include "persist/ini_document.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
    std::u16string out(bytes.size() / 2, u'\0');
    if (!bigEndian && std::endian::native == std::endian::little) {
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned lo = p[2 * i + (bigEndian ? 1 : 0)];
        const unsigned hi = p[2 * i + (bigEndian ? 0 : 1)];
        out[i] = static_cast<char16_t>(lo | (hi << 8));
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

std::uint32_t hashName(std::u16string_view name) {
    std::uint32_t h = 2166136261u;
    for (char16_t c : name) {
        h ^= foldCase(c);
        h *= 16777619u;
    }
    // FNV alone leaves the low bits (the table index) poorly mixed.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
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

std::u16string encodeValue(std::u16string_view value) {
    std::u16string v(value);
    for (char16_t& c : v) {
        if (c == u'\r' || c == u'\n' || c == u'\0') c = u' ';
    }
    const bool quote = !v.empty() &&
                       (isProfileBlank(v.front()) || isProfileBlank(v.back()) ||
                        stripQuotes(v).size() != v.size());
    if (quote) {
        v.insert(v.begin(), u'"');
        v.push_back(u'"');
    }
    return v;
}

void appendUtf16Le(std::string& out, std::u16string_view s) {
    const std::size_t at = out.size();
    out.resize(at + s.size() * 2);
    if (std::endian::native == std::endian::little) {
        std::memcpy(out.data() + at, s.data(), s.size() * 2);
        return;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        out[at + 2 * i] = static_cast<char>(s[i] & 0xFF);
        out[at + 2 * i + 1] = static_cast<char>(s[i] >> 8);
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
}  // namespace

bool profileNamesEqual(std::u16string_view a, std::u16string_view b) {
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    }
    return true;
}

IniDocument::IniDocument() { sections.emplace_back().findable = false; }

IniDocument IniDocument::parse(std::string_view bytes, const AnsiDecoder& ansi) {
    return parseText(decodeProfileBytes(bytes, ansi));
}

IniDocument IniDocument::parseText(std::u16string source) {
    IniDocument doc;
    doc.text = std::move(source);
    const std::u16string_view all(doc.text);
    if (all.size() >= kNone) return IniDocument{};  // beyond our 32-bit offsets: unreadable
    doc.lines.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), u'\n')) + 1);

    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = pos;
        while (end < all.size() && all[end] != u'\r' && all[end] != u'\n') ++end;
        Line line;
        line.start = static_cast<std::uint32_t>(pos);
        line.length = static_cast<std::uint32_t>(end - pos);
        // Each CR LF, lone CR or lone LF ends one line; blank lines mean nothing to a reader.
        if (end < all.size() && all[end] == u'\r') ++end;
        if (end < all.size() && all[end] == u'\n') ++end;
        pos = end;

        const std::u16string_view t = trim(doc.lineText(line));
        const auto index = static_cast<std::uint32_t>(doc.lines.size());
        if (t.empty()) {
            line.kind = LineKind::Other;
        } else if (t.front() == u'[' && t.find(u']') != std::u16string_view::npos) {
            line.kind = LineKind::Section;
            doc.sections.back().endLine = index;
            Section& section = doc.sections.emplace_back();
            const std::u16string_view name = trim(t.substr(1, t.rfind(u']') - 1));
            section.nameStart = static_cast<std::uint32_t>(name.data() - all.data());
            section.nameLength = static_cast<std::uint32_t>(name.size());
            section.firstLine = index;
            section.insertAfter = index;
        } else if (t.front() == u';') {
            line.kind = LineKind::Other;
        } else {
            line.kind = LineKind::Entry;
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
    return std::u16string_view(text).substr(line.start, line.length);
}

std::u16string_view IniDocument::keyName(const Line& line) const {
    return std::u16string_view(text).substr(line.start + line.nameOffset, line.nameLength);
}

IniDocument::Entry IniDocument::entryOf(const Line& line) const {
    const std::u16string_view t = trim(lineText(line));
    const std::size_t eq = t.find(u'=');
    if (eq == std::u16string_view::npos) return Entry{t, std::nullopt};
    return Entry{trimRight(t.substr(0, eq)), trimLeft(t.substr(eq + 1))};
}

std::u16string_view IniDocument::sectionName(const Section& section) const {
    return std::u16string_view(text).substr(section.nameStart, section.nameLength);
}

const IniDocument::Section* IniDocument::findSection(std::u16string_view name) const {
    for (const Section& section : sections) {
        if (section.findable && profileNamesEqual(sectionName(section), name)) return &section;
    }
    return nullptr;
}

IniDocument::Section* IniDocument::findSection(std::u16string_view name) {
    return const_cast<Section*>(static_cast<const IniDocument*>(this)->findSection(name));
}

std::uint32_t IniDocument::findKey(const Section& section, std::u16string_view key) const {
    const KeyIndex& index = section.keys;
    if (index.slots.empty()) return kNone;
    key = trim(key);
    const std::uint32_t hash = hashName(key);
    constexpr std::uint32_t kWindow = 24;
    if (lookupHint >= section.firstLine && lookupHint < section.endLine) {
        const std::uint32_t from = std::max(section.firstLine, lookupHint > kWindow ? lookupHint - kWindow : 0);
        const std::uint32_t to = std::min(section.endLine, lookupHint + kWindow);
        for (std::uint32_t i = from; i < to; ++i) {
            const Line& line = lines[i];
            if (line.first && line.hash == hash && trimmedNamesEqual(keyName(line), key)) {
                lookupHint = i;
                return i;
            }
        }
    }
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const KeyIndex::Slot& slot = index.slots[at];
        if (slot.line == kNone) return kNone;
        if (slot.hash == hash && trimmedNamesEqual(keyName(lines[slot.line]), key)) {
            lookupHint = slot.line;
            return slot.line;
        }
    }
}

void IniDocument::indexKey(Section& section, std::uint32_t lineIndex) {
    KeyIndex& index = section.keys;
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
    const std::u16string_view name = entryOf(lines[lineIndex]).name;
    const std::uint32_t hash = hashName(name);
    Line& line = lines[lineIndex];
    line.hash = hash;
    line.nameOffset = static_cast<std::uint32_t>(name.data() - (text.data() + line.start));
    line.nameLength = static_cast<std::uint32_t>(name.size());
    const std::size_t mask = index.slots.size() - 1;
    std::size_t at = hash & mask;
    for (; index.slots[at].line != kNone; at = (at + 1) & mask) {
        const KeyIndex::Slot& slot = index.slots[at];
        if (slot.hash == hash && trimmedNamesEqual(keyName(lines[slot.line]), name)) return;  // the first one wins
    }
    index.slots[at] = KeyIndex::Slot{hash, lineIndex};
    ++index.used;
    lines[lineIndex].first = true;
}

std::optional<std::u16string_view> IniDocument::rawValue(std::u16string_view section,
                                                         std::u16string_view key) const {
    const Section* s = findSection(section);
    if (!s) return std::nullopt;
    const std::uint32_t at = findKey(*s, key);
    if (at == kNone) return std::nullopt;
    return entryOf(lines[at]).value;
}

std::optional<std::u16string_view> IniDocument::valueView(std::u16string_view section,
                                                          std::u16string_view key) const {
    const auto raw = rawValue(section, key);
    if (!raw) return std::nullopt;
    return stripQuotes(cutAtNul(*raw));
}

std::u16string IniDocument::readString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view fallback, std::size_t maxUnits) const {
    std::u16string_view value;
    if (const auto found = valueView(section, key)) {
        value = *found;
    } else {
        while (!fallback.empty() && fallback.back() == u' ') fallback.remove_suffix(1);
        value = stripQuotes(cutAtNul(fallback));
    }
    if (value.size() > maxUnits) value = value.substr(0, maxUnits);
    return std::u16string(value);
}

std::uint32_t IniDocument::readInt(std::u16string_view section, std::u16string_view key,
                                   std::int32_t fallback) const {
    // The platform reads the text into a buffer of 30 first.
    const auto found = valueView(section, key);
    if (!found || found->empty()) return static_cast<std::uint32_t>(fallback);
    return parseProfileInt(found->substr(0, 29));
}

std::uint32_t IniDocument::addLine(std::u16string_view lineText, LineKind kind) {
    Line line;
    line.start = static_cast<std::uint32_t>(text.size());
    line.length = static_cast<std::uint32_t>(lineText.size());
    line.kind = kind;
    text.append(lineText);
    lines.push_back(line);
    return static_cast<std::uint32_t>(lines.size() - 1);
}

bool IniDocument::setValue(std::u16string_view sectionNameIn, std::u16string_view keyIn,
                           std::u16string_view value) {
    const std::u16string_view sectionWanted = trim(sectionNameIn);
    const std::u16string_view key = trim(keyIn);
    const std::u16string encoded = encodeValue(value);

    Section* section = findSection(sectionWanted);
    if (section) {
        const std::uint32_t at = findKey(*section, key);
        if (at != kNone) {
            const Entry entry = entryOf(lines[at]);
            if (entry.value && *entry.value == encoded) return false;
            std::u16string replacement(entry.name);
            replacement += u'=';
            replacement += encoded;
            const std::uint32_t start = static_cast<std::uint32_t>(text.size());
            text += replacement;
            lines[at].start = start;
            lines[at].length = static_cast<std::uint32_t>(replacement.size());
            lines[at].nameOffset = 0;  // the name now starts the line
            return true;
        }
    } else {
        std::u16string header(u"[");
        header += sectionWanted;
        header += u']';
        const std::uint32_t headerLine = addLine(header, LineKind::Section);
        Section& added = sections.emplace_back();
        added.nameStart = lines[headerLine].start + 1;
        added.nameLength = static_cast<std::uint32_t>(sectionWanted.size());
        added.firstLine = added.endLine = 0;
        added.insertAfter = kNone;
        added.appended.push_back(headerLine);
        section = &added;
    }
    std::u16string line(key);
    line += u'=';
    line += encoded;
    const std::uint32_t added = addLine(line, LineKind::Entry);
    section->appended.push_back(added);
    indexKey(*section, added);
    return true;
}

void IniDocument::forEachKey(std::u16string_view section,
                             const std::function<void(std::u16string_view)>& visit) const {
    const Section* s = findSection(section);
    if (!s) return;
    for (std::uint32_t i = s->firstLine; i < s->endLine; ++i) {
        if (lines[i].kind == LineKind::Entry) visit(entryOf(lines[i]).name);
    }
    for (std::uint32_t i : s->appended) {
        if (lines[i].kind == LineKind::Entry) visit(entryOf(lines[i]).name);
    }
}

std::string IniDocument::serialize() const {
    std::string out;
    out.reserve(2 + text.size() * 2 + lines.size() * 4);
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
