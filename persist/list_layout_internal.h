#pragma once
// What the list layout's files share (its recording, its binding and the writer): the
// spelling of our keys and the builder that appends lines and keys to a layout. Not for use
// outside persist/.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/list_file_keys.h"
#include "persist/decimal_text.h"
#include "persist/ini_codec.h"
#include "persist/ini_rules.h"
#include "persist/list_layout.h"

namespace list_layout_detail {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// A group far beyond those met so far (a hand-edited number) is kept as text: the facts are
// an array by group number.
inline constexpr std::uint32_t kGroupsAhead = 4096;

inline bool isRatingKey(GroupKey key) { return key == GroupKey::rating || key == GroupKey::old; }

// "song<g><suffix>", as a save names a key.
inline void appendKeyName(std::u16string& out, std::uint32_t group, GroupKey key) {
    out += u"song";
    appendDecimal(out, static_cast<std::int32_t>(group));
    out += kGroupSuffixes[static_cast<std::size_t>(key)];
}

// The text that stands for a decimal number exactly as a save writes it: no sign but a minus,
// no leading zeros, no "-0".
inline std::optional<std::int32_t> exactDecimal(std::u16string_view text) {
    if (text.empty() || text.size() > 11) return std::nullopt;
    const std::size_t i = text[0] == u'-' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    if (text[i] == u'0' && (text.size() - i > 1 || i == 1)) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < u'0' || text[k] > u'9') return std::nullopt;
        value = value * 10 + (text[k] - u'0');
    }
    if (i) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

inline void encodeValue(std::u16string& out, std::u16string_view value) {
    const bool quoted = valueNeedsQuotes(value);
    const std::size_t at = out.size();
    out.resize(at + value.size() + (quoted ? 2 : 0));
    encodeProfileValue(out.data() + at, value, quoted);
}


// Whether a line of one of our group keys reads as a save writes it, so that it may be kept by
// reference: the name as we spell it, nothing around the '=' or after the value, no NUL. The
// name parsed as a group key already, its number has no leading zeros.
inline bool spelledAsWritten(std::u16string_view content, std::u16string_view name, const LineParts& parts, GroupKey key) {
    const std::u16string_view suffix = kGroupSuffixes[static_cast<std::size_t>(key)];
    const bool ourSpelling = name.substr(0, 4) == u"song" && name.substr(name.size() - suffix.size()) == suffix;
    return ourSpelling && parts.nameOffset == 0 && parts.valueOffset == name.size() + 1 &&
           parts.valueOffset + parts.valueLength == content.size() && !parts.valueHasNul;
}

// Hands each line a Lines item keeps (each ended by '\n' in the layout) to `line`, in order.
template <class Line>
inline void forEachKeptLine(const std::u16string& lines, std::uint32_t first, std::uint32_t count, Line&& line) {
    const std::u16string_view block(lines.data() + first, count);
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t end = block.find(u'\n', at);
        line(block.substr(at, end - at));
        at = end + 1;
    }
}

// Appends lines and keys to a layout, joining what follows on into the item before it.
class LayoutBuilder {
public:
    explicit LayoutBuilder(ListLayout& layout) : out(layout) {}

    void text(std::u16string_view content) {
        flushSegment();
        const auto at = static_cast<std::uint32_t>(out.lines.size());
        out.lines.append(content);
        out.lines += u'\n';
        if (!out.items.empty() && out.items.back().kind == ListLayout::Kind::Lines &&
            out.items.back().first + out.items.back().count == at) {
            out.items.back().count += static_cast<std::uint32_t>(content.size() + 1);
        } else {
            out.items.push_back({ListLayout::Kind::Lines, at, static_cast<std::uint32_t>(content.size() + 1), 0});
        }
    }
    // Whether group g may be kept by reference: not far beyond the groups met, so that a few
    // far numbers of a hand-edited file cannot grow the facts to a million entries.
    bool keyable(std::uint32_t g) const { return g < 2 * groupsMet + kGroupsAhead; }
    // Room for the facts of groups below `groups`, doubling: a walk joined a stretch at a time
    // knows how far the next one goes, and a copy of the facts at every half as much again
    // costs more than the join.
    void roomFor(std::size_t groups) {
        if (groups > out.facts.capacity()) out.facts.reserve(std::max(groups, 2 * out.facts.capacity()));
    }
    ListLayout::Facts& facts(std::uint32_t g) {
        if (g >= out.facts.size()) {
            // Grows ahead, within the room reserved when there is some.
            std::size_t size = std::max<std::size_t>(g + 1, out.facts.size() + out.facts.size() / 2);
            if (size > out.facts.capacity() && g < out.facts.capacity()) size = out.facts.capacity();
            out.facts.resize(size);
        }
        groupsUsed = std::max<std::size_t>(groupsUsed, g + 1);
        ListLayout::Facts& facts = out.facts[g];
        if (!(facts.flags & ListLayout::kMet)) {
            facts.flags |= ListLayout::kMet;
            ++groupsMet;
        }
        return facts;
    }
    // Group g's facts, with what `was` knew from its lines (rating and countdown) carried over.
    ListLayout::Facts& factsFrom(std::uint32_t g, const ListLayout::Facts& was) {
        ListLayout::Facts& out = facts(g);
        if (was.flags & ListLayout::kRatingKnown) out.rating = was.rating;
        if (was.flags & ListLayout::kCountdownKnown) out.countdown = was.countdown;
        out.flags |= was.flags & (ListLayout::kRatingKnown | ListLayout::kCountdownKnown);
        return out;
    }
    void key(std::uint32_t g, GroupKey k) {
        facts(g);
        if (g != segmentGroup) flushSegment();
        segmentGroup = g;
        segment.push_back(k);
    }
    // Keys of group g in a row, as key() for each.
    void keys(std::uint32_t g, const std::vector<GroupKey>& pattern) {
        facts(g);
        if (g != segmentGroup) flushSegment();
        segmentGroup = g;
        segment.insert(segment.end(), pattern.begin(), pattern.end());
    }
    // Groups first .. first + count - 1, each with every key of `pattern` in a row, as keys()
    // for each: the last one's keys stay open to what follows.
    void run(std::uint32_t first, std::uint32_t count, const std::vector<GroupKey>& pattern) {
        if (count == 0) return;
        if (count > 2 && !(segmentGroup == first && !segment.empty())) {
            keys(first, pattern);
            flushSegment();  // the item before now ends with group `first`, in this pattern
            for (std::uint32_t g = first + 1; g < first + count - 1; ++g) facts(g);
            out.items.back().count += count - 2;
            keys(first + count - 1, pattern);
            return;
        }
        for (std::uint32_t g = first; g < first + count; ++g) keys(g, pattern);
    }
    // What a stretch recorded on its own, after the lines before it: its lines and its runs of
    // groups, each joined into the item before as the lines one by one would be.
    void append(const std::vector<ListLayout::Item>& items, std::u16string_view lines,
                const std::vector<std::vector<GroupKey>>& patterns) {
        if (items.empty()) return;  // no line of text, no other group: the keys before go on
        flushSegment();
        std::vector<std::uint32_t> global(patterns.size(), kNone);
        for (const ListLayout::Item& item : items) {
            if (item.kind == ListLayout::Kind::Lines) {
                const auto at = static_cast<std::uint32_t>(out.lines.size());
                out.lines.append(lines.substr(item.first, item.count));
                if (!out.items.empty() && out.items.back().kind == ListLayout::Kind::Lines &&
                    out.items.back().first + out.items.back().count == at) {
                    out.items.back().count += item.count;
                } else {
                    out.items.push_back({ListLayout::Kind::Lines, at, item.count, 0});
                }
                continue;
            }
            std::uint32_t& pattern = global[item.pattern];
            if (pattern == kNone) pattern = patternOf(patterns[item.pattern]);
            if (!out.items.empty()) {
                ListLayout::Item& last = out.items.back();
                if (last.kind == ListLayout::Kind::Keys && last.pattern == pattern && last.first + last.count == item.first) {
                    last.count += item.count;
                    continue;
                }
            }
            out.items.push_back({ListLayout::Kind::Keys, item.first, item.count, pattern});
        }
    }
    std::size_t met() const { return groupsMet; }
    bool wasMet(std::uint32_t g) const { return g < out.facts.size() && (out.facts[g].flags & ListLayout::kMet); }

    void finish() {
        flushSegment();
        // The facts grow ahead of the groups; what lies past the last one is no group.
        out.facts.resize(groupsUsed);
        out.facts.shrink_to_fit();
    }

private:
    std::uint32_t patternOf(const std::vector<GroupKey>& keys) {
        // A list we wrote has one order of keys for all its groups: the last one mostly answers.
        if (lastPattern < out.patterns.size() && out.patterns[lastPattern] == keys) return lastPattern;
        auto [it, added] = out.patternIndex.try_emplace(keys, static_cast<std::uint32_t>(out.patterns.size()));
        if (added) out.patterns.push_back(keys);
        lastPattern = it->second;
        return lastPattern;
    }
    void flushSegment() {
        if (segment.empty()) return;
        const std::uint32_t pattern = patternOf(segment);
        if (!out.items.empty()) {
            ListLayout::Item& last = out.items.back();
            if (last.kind == ListLayout::Kind::Keys && last.pattern == pattern && last.first + last.count == segmentGroup) {
                ++last.count;
                segment.clear();
                return;
            }
        }
        out.items.push_back({ListLayout::Kind::Keys, segmentGroup, 1, pattern});
        segment.clear();
    }

    ListLayout& out;
    std::uint32_t segmentGroup = kNone;
    std::vector<GroupKey> segment;
    std::size_t groupsUsed = 0;
    std::size_t groupsMet = 0;
    std::uint32_t lastPattern = kNone;
};
}  // namespace list_layout_detail
