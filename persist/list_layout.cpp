#include "persist/list_layout.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "persist/list_file_pass.h"
#include "persist/list_layout_internal.h"

using namespace list_layout_detail;

namespace {

class Digest {
public:
    void add(std::uint64_t v) { hash = (hash ^ v) * 0x100000001B3ull + (hash >> 29); }
    void add(std::u16string_view text) {
        add(text.size());
        const char16_t* p = text.data();
        std::size_t n = text.size();
        for (; n >= 4; n -= 4, p += 4) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            add(word);
        }
        for (; n > 0; --n, ++p) add(static_cast<std::uint64_t>(*p));
    }
    std::uint64_t value() const { return hash; }

private:
    std::uint64_t hash = 0xCBF29CE484222325ull;
};

}  // namespace

std::uint64_t groupValuesDigest(const SongRecord& r) {
    Digest d;
    d.add(r.title);
    d.add(r.path);
    d.add((std::uint64_t{r.pathHash} << 32) | static_cast<std::uint32_t>(r.playCount));
    d.add((std::uint64_t{static_cast<std::uint32_t>(r.playLength)} << 32) | static_cast<std::uint32_t>(r.sizeKb));
    d.add(static_cast<std::uint32_t>(r.songLength));
    d.add(r.firstPlayed.value());
    d.add(r.lastPlayed.value());
    d.add(r.created.value());
    return d.value();
}

std::size_t ListLayout::heldBytes() const {
    std::size_t bytes = items.capacity() * sizeof(Item) + lines.capacity() * sizeof(char16_t) +
                        facts.capacity() * sizeof(Facts);
    for (const auto& pattern : patterns) bytes += pattern.capacity() * sizeof(GroupKey) * 3;
    return bytes;
}

class ListLayoutRecorder::Impl {
public:
    Impl(ListLayout& layout, std::u16string_view section)
        : layout(layout), builder(layout), section(trimProfileBlanks(section)) {}

    void line(std::u16string_view content) {
        const ProfileLine line = parseProfileLine(content, 0);
        const LineParts& parts = line.parts;
        if (parts.kind == LineKind::Section) {
            const bool ours = !found && trimmedNamesEqual(content.substr(parts.nameOffset, parts.nameLength), section);
            inside = ours;
            found = found || ours;
            builder.text(content);
            return;
        }
        if (!inside || parts.kind != LineKind::Entry) {
            builder.text(content);
            return;
        }
        const std::u16string_view name = content.substr(parts.nameOffset, parts.nameLength);
        const auto key = parseGroupKeyName(name);
        if (!key || !builder.keyable(key->group)) {
            builder.text(content);
            return;
        }
        const std::uint32_t g = key->group;
        if (g >= present.size()) present.resize(std::max<std::size_t>(g + 1, present.size() * 2), 0);
        const std::uint32_t bit = groupKeyBit(key->key);
        const bool first = !(present[g] & bit);
        present[g] |= bit;
        const bool exact = first && spelledAsWritten(content, name, parts, key->key);
        if (!exact) {
            builder.text(content);
            return;
        }
        const std::u16string_view value = content.substr(parts.valueOffset, parts.valueLength);
        if (isRatingKey(key->key)) {
            const auto number = exactDecimal(value);
            if (!number) {
                builder.text(content);
                return;
            }
            ListLayout::Facts& facts = builder.facts(g);
            if (key->key == GroupKey::rating) {
                facts.rating = *number;
                facts.flags |= ListLayout::kRatingKnown;
            } else {
                facts.countdown = *number;
                facts.flags |= ListLayout::kCountdownKnown;
            }
        } else {
            builder.facts(g);
        }
        builder.key(g, key->key);
    }

    ListLayout& layout;
    LayoutBuilder builder;
    std::u16string_view section;
    bool inside = false, found = false;
    std::vector<std::uint32_t> present;
};

ListLayoutRecorder::ListLayoutRecorder(ListLayout& layout, std::u16string_view section)
    : impl(new Impl(layout, section)) {}

ListLayoutRecorder::~ListLayoutRecorder() { delete impl; }

void ListLayoutRecorder::add(std::u16string_view text, std::size_t start, bool last) {
    for (std::size_t pos = std::min(start, text.size()); pos < text.size();) {
        const ProfileLine line = parseProfileLine(text, pos);
        impl->line(text.substr(pos, line.end - pos));
        pos = line.next;
    }
    (void)last;
}

void ListLayoutRecorder::finish() { impl->builder.finish(); }

std::vector<LayoutStretch> ListLayoutRecorder::stretches(std::size_t count) const {
    std::vector<LayoutStretch> made;
    made.reserve(count);
    // The first piece starts where the recording stands. The others guess: inside our section
    // while it has not been left (a list we wrote is that one section), else past it for good.
    for (std::size_t k = 0; k < count; ++k) {
        if (k == 0 || impl->found)
            made.push_back(LayoutStretch(impl->section, impl->inside, impl->found));
        else
            made.push_back(LayoutStretch(impl->section, true, true));
    }
    return made;
}

void ListLayoutRecorder::join(LayoutStretch& stretch, std::u16string_view text, std::size_t from, std::size_t to) {
    Impl& r = *impl;
    LayoutBuilder& builder = r.builder;
    // Every group the stretch keeps by reference must be one the lines one by one would keep:
    // each key the first of its name, each group near enough the groups met before it.
    bool exact = !stretch.unsure && stretch.startInside == r.inside && stretch.startFound == r.found;
    if (exact && !stretch.facts.empty()) {
        std::vector<char> counted(stretch.facts.size(), 0);
        std::size_t met = builder.met();
        const auto meets = [&](std::uint32_t g) {
            if (g < stretch.base || g - stretch.base >= stretch.facts.size() || g >= 2 * met + kGroupsAhead) return false;
            char& seen = counted[g - stretch.base];
            if (!seen) {
                seen = 1;
                if (!builder.wasMet(g)) ++met;
            }
            return true;
        };
        if (!stretch.lead.empty()) exact = meets(stretch.leadGroup);
        for (std::size_t i = 0; exact && i < stretch.items.size(); ++i) {
            const ListLayout::Item& item = stretch.items[i];
            if (item.kind != ListLayout::Kind::Keys) continue;
            for (std::uint32_t g = item.first; exact && g < item.first + item.count; ++g) exact = meets(g);
        }
        if (exact && !stretch.segment.empty()) exact = meets(stretch.segmentGroup);
        for (std::size_t i = 0; exact && i < stretch.present.size(); ++i) {
            const std::size_t g = stretch.base + i;
            exact = g >= r.present.size() || !(r.present[g] & stretch.present[i]);
        }
    }
    if (!exact) {
        for (std::size_t pos = std::min(from, text.size()), end = std::min(to, text.size()); pos < end;) {
            const ProfileLine line = parseProfileLine(text, pos);
            r.line(text.substr(pos, line.end - pos));
            pos = line.next;
        }
        return;
    }
    if (!stretch.facts.empty()) builder.roomFor(stretch.base + stretch.facts.size());
    for (GroupKey k : stretch.lead) builder.key(stretch.leadGroup, k);
    builder.append(stretch.items, stretch.lines, stretch.patterns);
    for (GroupKey k : stretch.segment) builder.key(stretch.segmentGroup, k);
    for (std::size_t i = 0; i < stretch.facts.size(); ++i) {
        const ListLayout::Facts& was = stretch.facts[i];
        if (!(was.flags & ListLayout::kMet)) continue;
        const auto g = static_cast<std::uint32_t>(stretch.base + i);
        builder.factsFrom(g, was);
    }
    if (!stretch.present.empty()) {
        const std::size_t end = stretch.base + stretch.present.size();
        if (end > r.present.size()) r.present.resize(std::max(end, r.present.size() * 2), 0);
        for (std::size_t i = 0; i < stretch.present.size(); ++i) r.present[stretch.base + i] |= stretch.present[i];
    }
    r.inside = stretch.inside;
    r.found = stretch.found;
}

LayoutStretch::LayoutStretch(std::u16string_view section, bool inside, bool found)
    : section(section), startInside(inside), startFound(found), inside(inside), found(found) {}

void LayoutStretch::line(std::u16string_view content, const LineParts& parts, const std::optional<GroupKeyName>& key) {
    if (unsure) return;  // walked again at the join
    if (parts.kind == LineKind::Section) {
        const bool ours = !found && trimmedNamesEqual(content.substr(parts.nameOffset, parts.nameLength), section);
        inside = ours;
        found = found || ours;
        text(content);
        return;
    }
    if (!inside || parts.kind != LineKind::Entry) {
        text(content);
        return;
    }
    const std::u16string_view name = content.substr(parts.nameOffset, parts.nameLength);
    if (!key) {
        text(content);
        return;
    }
    // From here on a line of one of our keys: kept by reference, or the piece cannot tell
    // alone (whether it is the first of its name, or near enough the groups met before, rests
    // on the lines before the piece).
    const std::uint32_t g = key->group;
    if (base == kNone) base = g;
    if (g < base || g - base >= 2 * groupsMet + kGroupsAhead) {
        unsure = true;
        return;
    }
    const std::size_t at = g - base;
    if (at >= facts.size()) {
        const std::size_t size = std::max(at + 1, facts.size() + facts.size() / 2);
        facts.resize(size);
        present.resize(size, 0);
    }
    const std::uint32_t bit = groupKeyBit(key->key);
    if (present[at] & bit) {
        // A later line of a name whose first line this piece kept: text, whatever came before.
        text(content);
        return;
    }
    present[at] |= bit;
    std::optional<std::int32_t> number;
    if (!spelledAsWritten(content, name, parts, key->key) ||
        (isRatingKey(key->key) && !(number = exactDecimal(content.substr(parts.valueOffset, parts.valueLength))))) {
        unsure = true;
        return;
    }
    ListLayout::Facts& fact = facts[at];
    if (!(fact.flags & ListLayout::kMet)) {
        fact.flags |= ListLayout::kMet;
        ++groupsMet;
    }
    if (key->key == GroupKey::rating) {
        fact.rating = *number;
        fact.flags |= ListLayout::kRatingKnown;
    } else if (key->key == GroupKey::old) {
        fact.countdown = *number;
        fact.flags |= ListLayout::kCountdownKnown;
    }
    this->key(g, key->key);
}

void LayoutStretch::reserve(std::size_t groups) {
    facts.reserve(groups);
    present.reserve(groups);
}

void LayoutStretch::text(std::u16string_view content) {
    flushSegment();
    const auto at = static_cast<std::uint32_t>(lines.size());
    lines.append(content);
    lines += u'\n';
    if (!items.empty() && items.back().kind == ListLayout::Kind::Lines && items.back().first + items.back().count == at) {
        items.back().count += static_cast<std::uint32_t>(content.size() + 1);
    } else {
        items.push_back({ListLayout::Kind::Lines, at, static_cast<std::uint32_t>(content.size() + 1), 0});
    }
}

void LayoutStretch::key(std::uint32_t g, GroupKey k) {
    if (g != segmentGroup) flushSegment();
    segmentGroup = g;
    segment.push_back(k);
}

void LayoutStretch::flushSegment() {
    if (segment.empty()) return;
    if (items.empty() && lines.empty() && lead.empty()) {
        // Nothing before it in the piece: it may go on the keys the piece before ended with.
        leadGroup = segmentGroup;
        lead.swap(segment);
        segment.clear();
        return;
    }
    if (lastPattern >= patterns.size() || patterns[lastPattern] != segment) {
        auto [it, added] = patternIndex.try_emplace(segment, static_cast<std::uint32_t>(patterns.size()));
        if (added) patterns.push_back(segment);
        lastPattern = it->second;
    }
    if (!items.empty()) {
        ListLayout::Item& last = items.back();
        if (last.kind == ListLayout::Kind::Keys && last.pattern == lastPattern && last.first + last.count == segmentGroup) {
            ++last.count;
            segment.clear();
            return;
        }
    }
    items.push_back({ListLayout::Kind::Keys, segmentGroup, 1, lastPattern});
    segment.clear();
}
