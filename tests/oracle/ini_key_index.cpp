#include "tests/oracle/ini_key_index.h"

#include <algorithm>

#include "persist/ini_rules.h"

namespace {

constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

std::uint32_t foldedFnv(std::uint32_t h, std::u16string_view s) {
    for (char16_t c : s) {
        h ^= foldProfileCase(c);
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

std::uint32_t shapeHash(std::u16string_view name, const KeyNameParts& parts) {
    // 0x10000 is no UTF-16 unit: prefix and suffix cannot run into each other.
    std::uint32_t h = foldedFnv(kFnvBasis, name.substr(0, parts.prefixLength));
    h = (h ^ 0x10000u) * kFnvPrime;
    return finishHash(foldedFnv(h, name.substr(parts.suffixOffset)));
}

constexpr bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

KeyNameParts splitKeyName(std::u16string_view name, bool withHash) {
    KeyNameParts parts;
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
    if (withHash) parts.hash = shapeHash(name, parts);
    return parts;
}

bool splitsAtNumber(std::u16string_view prefix, std::u16string_view suffix) {
    return std::none_of(prefix.begin(), prefix.end(), isDigit) &&
           (suffix.empty() || !isDigit(suffix.front()));
}

bool KeyIndex::shapeMatches(const Shape& shape, std::u16string_view name,
                            const KeyNameParts& parts) {
    const std::size_t suffixLength = name.size() - parts.suffixOffset;
    if (shape.prefixLength != parts.prefixLength ||
        shape.affixes.size() != parts.prefixLength + suffixLength)
        return false;
    const char16_t* known = shape.affixes.data();
    for (std::size_t i = 0; i < parts.prefixLength; ++i) {
        if (foldProfileCase(name[i]) != *known++) return false;
    }
    for (std::size_t i = parts.suffixOffset; i < name.size(); ++i) {
        if (foldProfileCase(name[i]) != *known++) return false;
    }
    return true;
}

std::uint32_t KeyIndex::findShape(std::u16string_view name, const KeyNameParts& parts) const {
    if (shapeSlots.empty()) return kNone;
    const std::size_t mask = shapeSlots.size() - 1;
    for (std::size_t at = parts.hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = shapeSlots[at];
        if (slot == kNone) return kNone;
        const Shape& shape = shapes[slot];
        if (shape.hash == parts.hash && shapeMatches(shape, name, parts)) return slot;
    }
}

std::uint32_t KeyIndex::findShape(std::u16string_view numberedName) const {
    const KeyNameParts parts = splitKeyName(numberedName);
    return parts.numbered ? findShape(numberedName, parts) : kNone;
}

std::uint32_t KeyIndex::addShape(std::u16string_view name, const KeyNameParts& parts) {
    if ((shapes.size() + 1) * 2 > shapeSlots.size()) {
        shapeSlots.assign(std::max<std::size_t>(16, shapeSlots.size() * 2), kNone);
        const std::size_t mask = shapeSlots.size() - 1;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            std::size_t at = shapes[i].hash & mask;
            while (shapeSlots[at] != kNone) at = (at + 1) & mask;
            shapeSlots[at] = static_cast<std::uint32_t>(i);
        }
    }
    Shape& shape = shapes.emplace_back();
    shape.hash = parts.hash;
    shape.prefixLength = parts.prefixLength;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i < parts.prefixLength || i >= parts.suffixOffset) shape.affixes.push_back(foldProfileCase(name[i]));
    }
    const auto slot = static_cast<std::uint32_t>(shapes.size() - 1);
    const std::size_t mask = shapeSlots.size() - 1;
    std::size_t at = parts.hash & mask;
    while (shapeSlots[at] != kNone) at = (at + 1) & mask;
    shapeSlots[at] = slot;
    return slot;
}

std::uint32_t KeyIndex::findName(std::u16string_view name, std::uint32_t hash,
                                 const KeyNames& names) const {
    if (slots.empty()) return kNone;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.line == kNone) return kNone;
        if (slot.hash == hash && trimmedNamesEqual(names.keyName(slot.line), name)) return slot.line;
    }
}

void KeyIndex::addName(std::u16string_view name, std::uint32_t line, const KeyNames& names) {
    if ((used + 1) * 2 > slots.size()) {
        std::vector<Slot> old(std::max<std::size_t>(16, slots.size() * 2));
        old.swap(slots);
        const std::size_t mask = slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.line == kNone) continue;
            std::size_t at = slot.hash & mask;
            while (slots[at].line != kNone) at = (at + 1) & mask;
            slots[at] = slot;
        }
    }
    const std::uint32_t hash = hashName(name);
    const std::size_t mask = slots.size() - 1;
    std::size_t at = hash & mask;
    for (; slots[at].line != kNone; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.hash == hash && trimmedNamesEqual(names.keyName(slot.line), name)) return;  // the first one wins
    }
    slots[at] = Slot{hash, line};
    ++used;
}

std::uint32_t KeyIndex::find(std::u16string_view name, const KeyNames& names) const {
    const KeyNameParts parts = splitKeyName(name);
    if (parts.numbered) {
        const std::uint32_t slot = findShape(name, parts);
        if (slot != kNone) {
            const std::optional<std::uint32_t> line = findNumber(slot, parts.number);
            if (line) return *line;
        } else if (!shapesRanOut()) {
            return kNone;  // no name of that shape at all
        }
    }
    return findName(name, hashName(name), names);
}

void KeyIndex::add(std::u16string_view name, std::uint32_t line, const KeyNames& names) {
    KeyNameParts parts = splitKeyName(name, false);
    if (!parts.numbered) return addName(name, line, names);
    // Groups repeat their keys in one order: the shape that followed the last one last time
    // nearly always follows it again, and checking it costs less than hashing.
    std::uint32_t slot = kNone;
    const std::uint32_t previous = lastShape;
    if (previous != kNone) {
        const std::uint32_t guess = shapes[previous].next;
        if (guess != kNone && shapeMatches(shapes[guess], name, parts)) slot = guess;
    }
    if (slot == kNone) {
        parts.hash = shapeHash(name, parts);
        slot = findShape(name, parts);
        if (slot == kNone && !shapesRanOut()) slot = addShape(name, parts);
        if (slot != kNone && previous != kNone) shapes[previous].next = slot;
    }
    if (slot != kNone) addNumber(slot, parts.number, name, line, names);
    else addName(name, line, names);  // a file of countless shapes
}

void KeyIndex::addOtherNumber(Shape& s, std::uint32_t number, std::u16string_view name,
                              std::uint32_t line, const KeyNames& names) {
    std::vector<std::uint32_t>& byNumber = s.byNumber;
    if (number < byNumber.size() && byNumber[number] != kNone) return;  // the first one wins
    // Numbers far beyond how many names the shape has would make the array a giant for a
    // small hand-edited file: those names go to the name table.
    if (number < byNumber.size() || number <= 2 * static_cast<std::uint64_t>(s.count) + 8) {
        if (s.overflow && findName(name, hashName(name), names) != kNone) return;
        if (number == byNumber.size()) byNumber.push_back(line);
        else {
            if (number > byNumber.size()) byNumber.resize(static_cast<std::size_t>(number) + 1, kNone);
            byNumber[number] = line;
        }
        ++s.count;
        return;
    }
    s.overflow = true;
    addName(name, line, names);
}
