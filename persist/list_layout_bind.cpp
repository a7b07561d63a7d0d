#include "persist/list_layout.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "common/parallel_work.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout_internal.h"

using namespace list_layout_detail;

namespace {

// Whether a value as the scan holds it is what a save writes for the record's key, without
// formatting it: a number is read back as exactly the digits a save writes, or not at all.
// A text the same unit for unit is stored as written unless it needs quotes, for a value
// the scan holds has no line break and nothing from a NUL on; any other is compared unit by
// unit as written.
bool readsAsWritten(std::u16string_view stored, const SongRecord& record, GroupKey key) {
    if (key == GroupKey::title || key == GroupKey::path) {
        const std::u16string_view value = key == GroupKey::title ? record.title : record.path;
        if (stored == value) return !valueNeedsQuotes(value);
        return isStoredAs(stored, value);
    }
    const auto number = exactDecimal(stored);
    return number && *number == groupKeyNumber(record, key);
}

}  // namespace

void bindListLayout(ListLayout& layout, const ListFileScan& scan, const SongStore& songs, std::size_t pieces) {
    std::vector<const SongRecord*> byGroup(layout.facts.size(), nullptr);
    for (std::int32_t n = 0; n < songs.count(); ++n) {
        const SongRecord* r = songs.get(n);
        const auto g = static_cast<std::size_t>(r->listFileIndex);
        if (r->listFileIndex >= 0 && g < byGroup.size() && !byGroup[g]) byGroup[g] = r;
    }
    // Each group of each run of keys, in the layout's order: the runs' first places in it.
    std::vector<std::size_t> runs, runStart;
    std::size_t groups = 0;
    for (std::size_t i = 0; i < layout.items.size(); ++i) {
        if (layout.items[i].kind != ListLayout::Kind::Keys) continue;
        runs.push_back(i);
        runStart.push_back(groups);
        groups += layout.items[i].count;
    }
    // Whether a group's lines read as its record writes them, which costs formatting every
    // value: ranges of groups on a few cores, each with a cursor of its own into the scan.
    std::vector<char> owned(groups, 0);
    std::vector<std::uint64_t> digests(groups, 0);
    if (pieces == 0) pieces = parallelPieces(groups, 8192);
    runPieces(pieces, [&](std::size_t p) {
        const std::size_t from = groups * p / pieces, to = groups * (p + 1) / pieces;
        if (from >= to) return;
        ListFileScan::Cursor cursor;
        std::size_t run = static_cast<std::size_t>(std::upper_bound(runStart.begin(), runStart.end(), from) - runStart.begin()) - 1;
        for (std::size_t at = from; at < to; ++at) {
            while (at >= runStart[run] + layout.items[runs[run]].count) ++run;
            const ListLayout::Item& item = layout.items[runs[run]];
            const auto g = static_cast<std::uint32_t>(item.first + (at - runStart[run]));
            const SongRecord* owner = byGroup[g];
            const ListFileScan::Group* values = scan.findGroup(g, cursor);
            bool same = true;
            for (GroupKey k : layout.patterns[item.pattern]) {
                if (isRatingKey(k)) continue;
                const auto stored = scan.groupValue(values, k, cursor);
                if (!owner || !stored) {
                    same = false;
                    break;
                }
                if (!readsAsWritten(*stored, *owner, k)) {
                    same = false;
                    break;
                }
            }
            owned[at] = same;
            if (same && owner) digests[at] = groupValuesDigest(*owner);
        }
    });

    // A list we wrote: every group read as its record writes it. Its lines and runs stay as
    // they are, the layout of the same lines made anew, and only its groups are tied.
    if (std::all_of(owned.begin(), owned.end(), [](char same) { return same != 0; })) {
        std::size_t at = 0;
        for (const std::size_t run : runs) {
            const ListLayout::Item& item = layout.items[run];
            for (std::uint32_t g = item.first; g < item.first + item.count; ++g, ++at) {
                ListLayout::Facts& facts = layout.facts[g];
                if (const SongRecord* owner = byGroup[g]) {
                    facts.serial = owner->serial;
                    facts.digest = digests[at];
                    facts.flags |= ListLayout::kOwned;
                } else {
                    facts.serial = 0;
                    facts.digest = 0;
                    facts.flags &= static_cast<std::uint8_t>(~ListLayout::kOwned);
                }
            }
        }
        return;
    }

    ListLayout bound;
    bound.stamp = layout.stamp;
    bound.byteCount = layout.byteCount;
    bound.unicode = layout.unicode;
    bound.facts.reserve(layout.facts.size());
    LayoutBuilder builder(bound);
    std::u16string line;
    std::size_t at = 0;
    for (const ListLayout::Item& item : layout.items) {
        if (item.kind == ListLayout::Kind::Lines) {
            forEachKeptLine(layout.lines, item.first, item.count, [&](std::u16string_view l) { builder.text(l); });
            continue;
        }
        const std::vector<GroupKey>& pattern = layout.patterns[item.pattern];
        const auto tiedFacts = [&](std::uint32_t g, std::size_t place) {
            const ListLayout::Facts& facts = layout.facts[g];
            const SongRecord* owner = byGroup[g];
            // A group's keys may stand in several runs of lines: its facts gather them all.
            ListLayout::Facts& out = builder.factsFrom(g, facts);
            if (owned[place] && owner) {
                out.serial = owner->serial;
                out.digest = digests[place];
                out.flags |= ListLayout::kOwned;
            }
        };
        // A list we wrote: every group of the run read as its record writes it, kept whole.
        if (std::all_of(owned.begin() + at, owned.begin() + at + item.count, [](char same) { return same != 0; })) {
            for (std::uint32_t g = item.first; g < item.first + item.count; ++g) tiedFacts(g, at + (g - item.first));
            builder.run(item.first, item.count, pattern);
            at += item.count;
            continue;
        }
        for (std::uint32_t g = item.first; g < item.first + item.count; ++g, ++at) {
            tiedFacts(g, at);
            if (owned[at]) {
                builder.keys(g, pattern);
                continue;
            }
            for (GroupKey k : pattern) {
                if (isRatingKey(k)) {
                    builder.key(g, k);
                    continue;
                }
                line.clear();
                appendKeyName(line, g, k);
                line += u'=';
                line += scan.groupValue(g, k).value_or(std::u16string_view());
                builder.text(line);
            }
        }
    }
    builder.finish();
    layout = std::move(bound);
}


void rebindListLayout(ListLayout& layout, const std::vector<MergedRecord>& merged) noexcept {
    try {
        // By group, once the merge is seen to have dropped any: the record whose values the
        // group's lines read as.
        std::vector<const SongRecord*> dropped;
        for (const MergedRecord& m : merged) {
            const auto g = static_cast<std::size_t>(m.read->listFileIndex);
            if (m.read->listFileIndex < 0 || g >= layout.facts.size()) continue;
            ListLayout::Facts& facts = layout.facts[g];
            if (!(facts.flags & ListLayout::kOwned) || facts.serial != m.read->serial) continue;
            if (m.into != 0) {
                facts.serial = m.into;
                continue;
            }
            if (dropped.empty()) dropped.assign(layout.facts.size(), nullptr);
            dropped[g] = m.read;
        }
        if (dropped.empty()) return;

        ListLayout rebound;
        rebound.stamp = layout.stamp;
        rebound.byteCount = layout.byteCount;
        rebound.unicode = layout.unicode;
        LayoutBuilder builder(rebound);
        std::u16string value, line;
        for (const ListLayout::Item& item : layout.items) {
            if (item.kind == ListLayout::Kind::Lines) {
                forEachKeptLine(layout.lines, item.first, item.count, [&](std::u16string_view l) { builder.text(l); });
                continue;
            }
            const std::vector<GroupKey>& pattern = layout.patterns[item.pattern];
            for (std::uint32_t g = item.first; g < item.first + item.count; ++g) {
                const ListLayout::Facts& was = layout.facts[g];
                const SongRecord* gone = dropped[g];
                ListLayout::Facts& out = builder.factsFrom(g, was);
                if (!gone && (was.flags & ListLayout::kOwned)) {
                    out.serial = was.serial;
                    out.digest = was.digest;
                    out.flags |= ListLayout::kOwned;
                }
                for (GroupKey k : pattern) {
                    if (!gone || isRatingKey(k)) {
                        builder.key(g, k);
                        continue;
                    }
                    // Bound, the line read exactly as this value is written.
                    line.clear();
                    appendKeyName(line, g, k);
                    line += u'=';
                    groupKeyValue(*gone, k, value);
                    encodeValue(line, value);
                    builder.text(line);
                }
            }
        }
        builder.finish();
        layout = std::move(rebound);
    } catch (...) {
        layout.stamp.reset();
    }
}
