#include "tests/oracle/ini_document.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

// Whether a view points into `buffer`, whose next append may move it.
bool pointsInto(std::u16string_view view, const std::u16string& buffer) {
    const std::less_equal<const char16_t*> atMost;
    return !view.empty() && atMost(buffer.data(), view.data()) &&
           atMost(view.data(), buffer.data() + buffer.size());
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

}  // namespace

class IniDocument::Names final : public KeyNames {
public:
    explicit Names(const IniDocument& doc) : doc(doc) {}
    std::u16string_view keyName(std::uint32_t line) const override {
        return doc.keyName(doc.lines[line]);
    }

private:
    const IniDocument& doc;
};

IniDocument::IniDocument() { sections.emplace_back().findable = false; }

IniDocument IniDocument::parse(std::string_view bytes, const AnsiDecoder& ansi) {
    return parseText(decodeProfileBytes(bytes, ansi));
}

IniDocument IniDocument::parseText(std::u16string source) { return parseFrom(std::move(source), 0); }

IniDocument IniDocument::parseUnits(std::u16string units, std::size_t byteCount,
                                    const AnsiDecoder& ansi) {
    DecodedUnits decoded = decodeProfileUnits(std::move(units), byteCount, ansi);
    return parseFrom(std::move(decoded.text), decoded.start);
}

IniDocument IniDocument::parseFrom(std::u16string source, std::size_t start) {
    IniDocument doc;
    doc.text = std::move(source);
    const std::u16string_view all(doc.text);
    if (all.size() >= kNone) return IniDocument{};  // beyond our 32-bit offsets: unreadable
    doc.textStart = std::min(start, all.size());
    // A list file's lines average close to 30 units; a guess on the high side spares a pass
    // over the whole text, and pages of the reserve that no line reaches are never touched.
    doc.lines.reserve(all.size() / 20 + 16);

    const Names names(doc);
    for (std::size_t pos = std::min(start, all.size()); pos < all.size();) {
        const ProfileLine parsed = parseProfileLine(all, pos);
        const LineParts& parts = parsed.parts;
        const auto index = static_cast<std::uint32_t>(doc.lines.size());
        Line& line = doc.lines.emplace_back();
        line.start = static_cast<std::uint32_t>(pos);
        line.length = static_cast<std::uint32_t>(parsed.end - pos);
        line.kind = parts.kind;
        line.nameOffset = parts.nameOffset;
        line.nameLength = parts.nameLength;
        line.valueOffset = parts.valueOffset;
        line.valueLength = parts.valueLength;
        line.valueHasNul = parts.valueHasNul;
        switch (parts.kind) {
        case LineKind::Section: {
            doc.sections.back().endLine = index;
            Section& section = doc.sections.emplace_back();
            section.nameStart = line.start + parts.nameOffset;
            section.nameLength = parts.nameLength;
            section.firstLine = index;
            section.insertAfter = index;
            break;
        }
        case LineKind::Entry:
            doc.sections.back().insertAfter = index;
            doc.sections.back().keys.add(doc.keyName(line), index, names);
            break;
        case LineKind::Other:
            // Appended keys go after a comment, but blank lines stay after them.
            if (!parts.blank) doc.sections.back().insertAfter = index;
            break;
        }
        pos = parsed.next;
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
    if (line.valueOffset == kNoValue) return std::nullopt;
    return lineText(line).substr(line.valueOffset, line.valueLength);
}

// The value as the platform's reads see it: nothing after a NUL.
std::optional<std::u16string_view> IniDocument::readableValue(std::uint32_t lineIndex) const {
    if (lineIndex == kNone) return std::nullopt;
    const Line& line = lines[lineIndex];
    auto value = lineValue(line);
    if (value && line.valueHasNul) value = cutAtNul(*value);
    return value;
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

std::uint32_t IniDocument::findKey(const Section& section, std::u16string_view trimmedKey) const {
    return section.keys.find(trimmedKey, Names(*this));
}

void IniDocument::indexKey(Section& section, std::uint32_t lineIndex) {
    section.keys.add(keyName(lines[lineIndex]), lineIndex, Names(*this));
}

std::uint32_t IniDocument::lineOf(std::u16string_view section, std::u16string_view key) const {
    const Section* s = findSection(trimProfileBlanks(section));
    return s ? findKey(*s, trimProfileBlanks(key)) : kNone;
}

std::optional<std::u16string_view> IniDocument::rawValue(std::u16string_view section,
                                                         std::u16string_view key) const {
    const std::uint32_t at = lineOf(section, key);
    if (at == kNone) return std::nullopt;
    return lineValue(lines[at]);
}

std::u16string IniDocument::readString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view fallback, std::size_t maxUnits) const {
    return profileString(readableValue(lineOf(section, key)), fallback, maxUnits);
}

std::uint32_t IniDocument::readInt(std::u16string_view section, std::u16string_view key,
                                   std::int32_t fallback) const {
    return profileInt(readableValue(lineOf(section, key)), fallback);
}

IniDocument::Shape IniDocument::shape(std::u16string_view section, std::u16string_view prefix,
                                      std::u16string_view suffix) const {
    Shape shape;
    shape.section = std::u16string(trimProfileBlanks(section));
    shape.prefix = std::u16string(prefix);
    shape.suffix = std::u16string(suffix);
    shape.sample = shape.prefix + u'0' + shape.suffix;
    // Otherwise the whole name is built for every call: digits in the prefix or at the start
    // of the suffix move the split, '=' ends the name early, blanks at the ends are trimmed.
    const auto plain = [](std::u16string_view s) { return s.find(u'=') == std::u16string_view::npos; };
    shape.direct = splitsAtNumber(prefix, suffix) && plain(prefix) && plain(suffix) &&
                   (prefix.empty() || !isProfileBlank(prefix.front())) &&
                   (suffix.empty() || !isProfileBlank(suffix.back()));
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
        (shape.keyShape != kNone && shape.keyShape >= sections[shape.sectionIndex].keys.shapeCount())) {
        shape.owner = this;
        shape.sectionIndex = kNone;
        shape.keyShape = kNone;
    }
    if (shape.sectionIndex == kNone) {
        // The first section of the name; one added later never comes before it.
        const Section* found = findSection(shape.section);
        if (!found) return false;
        shape.sectionIndex = static_cast<std::uint32_t>(found - sections.data());
    }
    if (shape.keyShape == kNone)
        shape.keyShape = sections[shape.sectionIndex].keys.findShape(shape.sample);
    return shape.keyShape != kNone;
}

std::uint32_t IniDocument::findNumbered(const Shape& shape, std::uint32_t number) const {
    if (!shape.direct || number > 0x7FFFFFFFu) {
        const Section* s = findSection(shape.section);
        return s ? findKey(*s, trimProfileBlanks(shapeName(shape, number))) : kNone;
    }
    if (!resolve(shape)) {
        // No such section, or no name of that shape in it (unless shapes ran out).
        if (shape.sectionIndex == kNone) return kNone;
        const KeyIndex& index = sections[shape.sectionIndex].keys;
        return index.shapesRanOut() ? index.find(shapeName(shape, number), Names(*this)) : kNone;
    }
    const KeyIndex& index = sections[shape.sectionIndex].keys;
    if (const auto line = index.findNumber(shape.keyShape, number)) return *line;
    return index.find(shapeName(shape, number), Names(*this));
}

std::u16string IniDocument::readString(const Shape& shape, std::uint32_t number,
                                       std::u16string_view fallback, std::size_t maxUnits) const {
    return profileString(readableValue(findNumbered(shape, number)), fallback, maxUnits);
}

std::uint32_t IniDocument::readInt(const Shape& shape, std::uint32_t number,
                                   std::int32_t fallback) const {
    return profileInt(readableValue(findNumbered(shape, number)), fallback);
}

void IniDocument::reserve(std::size_t moreLines, std::size_t moreUnits) {
    if (lines.capacity() - lines.size() < moreLines) lines.reserve(lines.size() + moreLines);
    if (edits.capacity() - edits.size() < moreUnits) edits.reserve(edits.size() + moreUnits);
}

// Room for `units` more units at the end of edits, growing it geometrically; answers where
// they start. Views into edits are invalid afterwards, offsets stay good.
std::size_t IniDocument::growEdits(std::size_t units) {
    const std::size_t start = edits.size();
    if (edits.capacity() - start < units) edits.reserve(std::max(start + units, edits.capacity() * 2));
    edits.resize(start + units);
    return start;
}

// Every line written goes into edits followed by CR LF, so that lines written one after the
// other serialize as one block, as the file's own unchanged lines do.
IniDocument::Section& IniDocument::appendSection(std::u16string_view trimmedName) {
    const std::size_t start = growEdits(trimmedName.size() + 4);
    char16_t* out = edits.data() + start;
    *out++ = u'[';
    out = writeText(out, trimmedName);
    *out++ = u']';
    *out++ = u'\r';
    *out = u'\n';
    Line& header = lines.emplace_back();
    header.start = static_cast<std::uint32_t>(start);
    header.length = static_cast<std::uint32_t>(trimmedName.size() + 2);
    header.kind = LineKind::Section;
    header.edited = true;
    Section& added = sections.emplace_back();
    added.nameStart = static_cast<std::uint32_t>(start + 1);
    added.nameLength = static_cast<std::uint32_t>(trimmedName.size());
    added.nameEdited = true;
    added.insertAfter = kNone;
    added.appended.push_back(static_cast<std::uint32_t>(lines.size() - 1));
    return added;
}

// The one writer of key lines: the name (prefix, the number in decimal if any, suffix), '=',
// the value encoded so that the platform reads it back, CR LF, into `line`. A plain name (no
// '=', no blanks at its ends, as a trimmed name read from a line is) gives the parts
// directly; any other name is read back as a file's line would be. `prefix` may be a name
// held in edits, even that of `line` itself.
void IniDocument::writeEntry(Line& line, std::u16string_view prefix,
                             std::optional<std::uint32_t> number, std::u16string_view suffix,
                             std::u16string_view value, bool plainName) {
    const bool prefixInEdits = pointsInto(prefix, edits);
    const std::size_t prefixAt = prefixInEdits ? static_cast<std::size_t>(prefix.data() - edits.data()) : 0;
    const std::size_t nameLength = prefix.size() + (number ? digitCount(*number) : 0) + suffix.size();
    const bool quoted = valueNeedsQuotes(value);
    const std::size_t valueLength = value.size() + (quoted ? 2 : 0);
    const std::size_t start = growEdits(nameLength + 1 + valueLength + 2);
    if (prefixInEdits) prefix = std::u16string_view(edits.data() + prefixAt, prefix.size());
    char16_t* out = writeText(edits.data() + start, prefix);
    if (number) out = writeNumber(out, *number);
    out = writeText(out, suffix);
    *out++ = u'=';
    out = encodeProfileValue(out, value, quoted);
    *out++ = u'\r';
    *out = u'\n';

    line.start = static_cast<std::uint32_t>(start);
    line.length = static_cast<std::uint32_t>(nameLength + 1 + valueLength);
    line.kind = LineKind::Entry;
    line.edited = true;
    if (plainName) {
        line.nameOffset = 0;
        line.nameLength = static_cast<std::uint32_t>(nameLength);
        line.valueOffset = static_cast<std::uint32_t>(nameLength + 1);
        line.valueLength = static_cast<std::uint32_t>(valueLength);
        line.valueHasNul = false;
        return;
    }
    // The key may hold '=' or blanks: the line is read back the way a file's line is.
    const LineParts parts = describeProfileEntry(lineText(line));
    line.nameOffset = parts.nameOffset;
    line.nameLength = parts.nameLength;
    line.valueOffset = parts.valueOffset;
    line.valueLength = parts.valueLength;
    line.valueHasNul = parts.valueHasNul;
}

bool IniDocument::replaceValue(Line& line, std::u16string_view value) {
    const std::optional<std::u16string_view> old = lineValue(line);
    if (old && isStoredAs(*old, value)) return false;
    writeEntry(line, keyName(line), std::nullopt, {}, value, true);
    return true;
}

bool IniDocument::setValue(std::u16string_view sectionNameIn, std::u16string_view keyIn,
                           std::u16string_view value) {
    // Views into our own edits (a value read from this document) would move under the appends.
    if (pointsInto(sectionNameIn, edits) || pointsInto(keyIn, edits) || pointsInto(value, edits)) {
        const std::u16string section(sectionNameIn), key(keyIn), copied(value);
        return setValue(section, key, copied);
    }
    const std::u16string_view sectionWanted = trimProfileBlanks(sectionNameIn);
    const std::u16string_view key = trimProfileBlanks(keyIn);

    Section* section = findSection(sectionWanted);
    if (section) {
        const std::uint32_t at = findKey(*section, key);
        if (at != kNone) return replaceValue(lines[at], value);
    } else {
        section = &appendSection(sectionWanted);
    }
    writeEntry(lines.emplace_back(), key, std::nullopt, {}, value, false);
    const auto added = static_cast<std::uint32_t>(lines.size() - 1);
    section->appended.push_back(added);
    indexKey(*section, added);
    return true;
}

bool IniDocument::setValue(const Shape& shape, std::uint32_t number, std::u16string_view value) {
    if (!shape.direct || number > 0x7FFFFFFFu || pointsInto(value, edits) || !resolve(shape))
        return setValue(shape.section, shapeName(shape, number), value);
    Section& section = sections[shape.sectionIndex];
    const std::optional<std::uint32_t> found = section.keys.findNumber(shape.keyShape, number);
    if (!found) return setValue(shape.section, shapeName(shape, number), value);
    if (*found != kNone) return replaceValue(lines[*found], value);

    // A new key. Prefix and suffix hold no '=' and no blanks at the ends, so the name is
    // plain and no lookup by name is needed to file it.
    writeEntry(lines.emplace_back(), shape.prefix, number, shape.suffix, value, true);
    const auto added = static_cast<std::uint32_t>(lines.size() - 1);
    section.appended.push_back(added);
    section.keys.addNumber(shape.keyShape, number, keyName(lines[added]), added, Names(*this));
    return true;
}

void IniDocument::forEachKey(std::u16string_view section,
                             const std::function<void(std::u16string_view)>& visit) const {
    const Section* s = findSection(trimProfileBlanks(section));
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
    writeLines(out, nullptr, 0);
}

bool IniDocument::serialize(const std::function<bool(std::string_view)>& sink, std::size_t chunkBytes) const {
    std::string out;
    out.reserve(chunkBytes + 4096);
    if (!writeLines(out, &sink, chunkBytes)) return false;
    return out.empty() || sink(out);
}

bool IniDocument::writeLines(std::string& out, const std::function<bool(std::string_view)>* sink,
                             std::size_t chunkBytes) const {
    out += kUtf16LeMark;
    bool ok = true;
    // A full piece goes to the sink between lines.
    const auto spill = [&] {
        if (!sink || out.size() < chunkBytes || !ok) return;
        ok = (*sink)(out);
        out.clear();
    };
    // Lines that follow each other in one buffer, each ended by CR LF there, go out as one
    // block: in a save most lines are the file's own, unchanged, or were written in order.
    const std::u16string* runBuffer = nullptr;
    std::size_t runStart = 0, runEnd = 0;
    const auto flush = [&] {
        if (runBuffer) appendUtf16Le(out, std::u16string_view(*runBuffer).substr(runStart, runEnd - runStart));
        runBuffer = nullptr;
        spill();
    };
    const auto emit = [&](std::uint32_t index) {
        const Line& line = lines[index];
        const std::u16string& buffer = line.edited ? edits : text;
        const std::size_t end = static_cast<std::size_t>(line.start) + line.length;
        if (end + 2 <= buffer.size() && buffer[end] == u'\r' && buffer[end + 1] == u'\n') {
            if (runBuffer == &buffer && runEnd == line.start && (!sink || (runEnd - runStart) * 2 < chunkBytes)) {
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
        spill();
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
    return ok;
}
