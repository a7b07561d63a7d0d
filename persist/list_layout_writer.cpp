#include "persist/list_layout.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "common/parallel_work.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout_internal.h"

using namespace list_layout_detail;

namespace {

// A group key's line as a save writes it, "song<g><suffix>=value", in scratch of its own, so
// that each thread formatting lines holds one.
class KeyLineMaker {
public:
    // Appends the line to `out` with `value` encoded, or as the file held it (`stored`);
    // answers where in `out` the value begins.
    std::size_t append(std::u16string& out, std::uint32_t g, GroupKey k, std::u16string_view value, bool stored) {
        // Seventeen keys of a group in a row: "song<g>" is made once for them.
        if (g != prefixGroup) {
            prefix = Decimal(static_cast<std::int32_t>(g));
            prefixGroup = g;
        }
        const std::u16string_view number = prefix.view();
        const std::u16string_view suffix = kGroupSuffixes[static_cast<std::size_t>(k)];
        const bool quoted = !stored && valueNeedsQuotes(value);
        const std::size_t at = out.size();
        out.resize(at + 4 + number.size() + suffix.size() + 1 + value.size() + (quoted ? 2 : 0));
        char16_t* p = std::copy_n(u"song", 4, out.data() + at);
        p = std::copy(number.begin(), number.end(), p);
        p = std::copy(suffix.begin(), suffix.end(), p);
        *p++ = u'=';
        const std::size_t valueAt = static_cast<std::size_t>(p - out.data());
        if (stored) {
            std::copy(value.begin(), value.end(), p);
        } else {
            encodeProfileValue(p, value, quoted);
        }
        return valueAt;
    }

private:
    Decimal prefix{0};
    std::uint32_t prefixGroup = kNone;
};

// A range's lines, formatted in place: unlike a string's, this room is not filled in before
// the lines overwrite it, and it is kept from one range to the next.
class RangeUnits {
public:
    const char16_t* data() const { return units.get(); }
    std::size_t size() const { return used; }
    void clear() { used = 0; }
    void reserve(std::size_t least) {
        if (least > capacity) grow(least);
    }
    // Where `more` units may be written past the end; end() then takes what was written.
    char16_t* room(std::size_t more) {
        if (capacity - used < more) grow(std::max(used + more, capacity + capacity / 2));
        return units.get() + used;
    }
    void end(const char16_t* at) { used = static_cast<std::size_t>(at - units.get()); }

private:
    void grow(std::size_t least) {
        auto bigger = std::make_unique_for_overwrite<char16_t[]>(least);
        std::copy_n(units.get(), used, bigger.get());
        units = std::move(bigger);
        capacity = least;
    }

    std::unique_ptr<char16_t[]> units;
    std::size_t used = 0, capacity = 0;
};

// The most units a group key's line takes besides a value that is text: "song", ten digits,
// the longest suffix, '=', a number of eleven units, "\r\n".
constexpr std::size_t kKeyLineMost = 4 + 10 + 10 + 1 + 11 + 2;
// The most units the text values of a record take in its group's lines, quotes included.
std::size_t textUnitsMost(const SongRecord& r) { return r.title.size() + r.path.size() + 4; }

char16_t* putUnits(char16_t* p, std::u16string_view text) {
    for (char16_t c : text) *p++ = c;
    return p;
}

// "%d", as Decimal writes it, in place.
char16_t* putDecimal(char16_t* p, std::int32_t value) {
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *p++ = u'-';
        magnitude = 0u - magnitude;
    }
    std::size_t digits = 1;
    for (std::uint32_t rest = magnitude; rest >= 10; rest /= 10) ++digits;
    char16_t* end = p + digits;
    do {
        *--end = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    return p + digits;
}

// Group key k's value of a record as a save writes it (groupKeyText, encoded), in place.
char16_t* putGroupValue(char16_t* p, const SongRecord& r, GroupKey k) {
    const auto bits = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
    switch (k) {
    case GroupKey::title:
    case GroupKey::path: {
        const std::u16string_view text = k == GroupKey::title ? r.title : r.path;
        return encodeProfileValue(p, text, valueNeedsQuotes(text));
    }
    case GroupKey::rating: return putDecimal(p, r.rating);
    case GroupKey::old: return putDecimal(p, r.newness);
    case GroupKey::tlen: return putDecimal(p, static_cast<std::int32_t>(r.title.size()));
    case GroupKey::plen: return putDecimal(p, static_cast<std::int32_t>(r.path.size()));
    case GroupKey::hash: return putDecimal(p, bits(r.pathHash));
    case GroupKey::playcount: return putDecimal(p, r.playCount);
    case GroupKey::playlength: return putDecimal(p, r.playLength);
    case GroupKey::size: return putDecimal(p, r.sizeKb);
    case GroupKey::songlen: return putDecimal(p, r.songLength);
    case GroupKey::fplayh: return putDecimal(p, bits(r.firstPlayed.high));
    case GroupKey::fplayl: return putDecimal(p, bits(r.firstPlayed.low));
    case GroupKey::lplayh: return putDecimal(p, bits(r.lastPlayed.high));
    case GroupKey::lplayl: return putDecimal(p, bits(r.lastPlayed.low));
    case GroupKey::createdh: return putDecimal(p, bits(r.created.high));
    case GroupKey::createdl: return putDecimal(p, bits(r.created.low));
    }
    return p;
}

// A run of groups is formatted in ranges on a few threads besides the one that hands the bytes
// on, a few ranges ahead for each, so that none waits for the calling thread to take the range
// before. Under Wine a thread woken by another costs about a tenth of a millisecond, and each
// thread a megabyte of working set: a range is a few hundred
// kilobytes, and a thread is worth one per 48 MB of file, so that what is in flight stays
// within a tenth of the file. A file too small for two is written in one walk: with one
// thread the waits cost more than the formatting it takes over.
constexpr std::size_t kRangeBytesMost = 576 * 1024, kRangeBytesLeast = 64 * 1024;
constexpr std::size_t kFileBytesPerThread = std::size_t{48} << 20;
constexpr std::size_t kRangeThreads = 4;
constexpr std::size_t kRangesAhead = 3;  // slots for each thread
// Owners are checked on a few cores for runs of at least this many groups.
constexpr std::size_t kOwnersAtOnce = 16384;

}  // namespace

// The one pass of a save over a list file's lines, fed as they come: each line as it was or
// with our new value, the keys the file lacks at the end of our section. Lines come as text,
// or, from a layout, as the first line of one of our group keys that a save wrote.
class ListPassWriter {
public:
    ListPassWriter(const ListLayout& layout, const SongStore& songs, const ListFileWrites& writes,
                   const std::function<bool(std::string_view)>* sink, std::size_t chunkBytes, ListLayout* next)
        : layout(layout), songs(songs), writes(writes), sink(sink), chunkBytes(chunkBytes),
          section(trimProfileBlanks(writes.section)) {
        for (const auto& [name, value] : writes.head) settingNames.push_back(name);
        for (const auto& [name, value] : writes.tail) settingNames.push_back(name);
        if (!writes.tail.empty()) lastSetting = settingNames.size() - 1;
        settingMet.assign(settingNames.size(), false);
        met.assign(writes.groups.size(), 0);
        if (next) {
            // Room for every group at once: the facts are the layout's largest part.
            next->facts.reserve(std::max(layout.facts.size(), writes.groups.size()));
            builder.emplace(*next);
        }
        if (sink) {
            out.reserve(chunkBytes + 4096);
            out += kUtf16LeMark;
        }
    }

    bool changed = false;
    bool unknownOld = false;  // a dry walk met a line whose old value rests on a changed record
    // A walk that writes met such a line (in a run cut into ranges, whose owners are checked
    // as its ranges are formatted): what it wrote is of no use, and it wrote nothing after.
    bool oldUnknown = false;
    // Only the layout of what the writes make is wanted (the file was written by the walk over
    // its text): a line kept as it was is known by what the layout knew of it, not its text.
    bool layoutOnly = false;
    bool layoutLost = false;  // such a line the layout cannot tell without its text

    // Walks the layout's lines in order.
    void walk() {
        for (const ListLayout::Item& item : layout.items) {
            if (item.kind == ListLayout::Kind::Lines) {
                forEachKeptLine(layout.lines, item.first, item.count, [&](std::u16string_view l) { text(l); });
                continue;
            }
            if (cutsIntoRanges(item)) {
                keysInRanges(item);
                continue;
            }
            const std::vector<GroupKey>& pattern = layout.patterns[item.pattern];
            for (std::uint32_t g = item.first; g < item.first + item.count; ++g)
                for (GroupKey k : pattern) key(g, k);
        }
    }

    // A run of groups longer than this is cut into ranges of this many, formatted on a few
    // threads (0: the usual; SIZE_MAX: never), `threads` of them at once (0: the usual).
    std::size_t rangeGroups = 0, threads = 0;

    // Whether the run's lines are worth formatting on threads, and can be: bytes are written,
    // no layout of them is (its facts grow line by line), and each of its groups has each key
    // once, so what the lines before the run met decides every line of it alone.
    bool cutsIntoRanges(const ListLayout::Item& item) const {
        if (!sink || builder || layoutOnly || rangeGroups == SIZE_MAX || item.count <= groupsPerRange()) return false;
        if (!threads && layout.byteCount / kFileBytesPerThread < 2) return false;
        std::uint32_t bits = 0;
        for (GroupKey k : layout.patterns[item.pattern]) {
            if (bits & groupKeyBit(k)) return false;
            bits |= groupKeyBit(k);
        }
        return true;
    }
    std::size_t groupsPerRange() const {
        if (rangeGroups) return rangeGroups;
        const std::size_t bytes = std::clamp(layout.byteCount / 320, kRangeBytesLeast, kRangeBytesMost);
        return std::max<std::size_t>(16, bytes / sizeof(char16_t) / unitsPerGroup());
    }
    // Roughly, from the size of the file: a buffer grown by doubling would hold up to twice
    // what it needs, so each range's room is taken at once.
    std::size_t unitsPerGroup() const {
        const std::size_t groups = std::max<std::size_t>(1, std::max(layout.facts.size(), writes.groups.size()));
        return layout.byteCount / sizeof(char16_t) / groups * 17 / 16 + 32;
    }

    // The run's groups in ranges, each formatted on a thread of its own into a buffer of its
    // own, a few ranges ahead of the one handed to the sink, in order: the bytes of the walk
    // one key at a time, with a few ranges' bytes held at most.
    void keysInRanges(const ListLayout::Item& item) {
        releaseBlanks();
        // owner() grows this on its first call; it must not move while the ranges read it.
        if (owners.size() < layout.facts.size()) owners.resize(layout.facts.size(), nullptr);
        const std::vector<GroupKey>& pattern = layout.patterns[item.pattern];
        std::uint32_t patternBits = 0;
        for (GroupKey k : pattern) patternBits |= groupKeyBit(k);
        const std::size_t per = groupsPerRange();
        const std::size_t count = (item.count + per - 1) / per;
        const auto rangeFrom = [&](std::size_t i) {
            return static_cast<std::uint32_t>(item.first + std::min<std::size_t>(i * per, item.count));
        };
        struct Slot {
            RangeUnits units;
            bool made = false;
        };
        const std::size_t room = unitsPerGroup() * per;
        const std::size_t makers =
            threads ? threads : std::min({layout.byteCount / kFileBytesPerThread, kRangeThreads, parallelPieces(count, 1)});
        const std::size_t window = std::min(count, makers * kRangesAhead);
        std::vector<Slot> slots(window);
        std::atomic<bool> refused{false};
        runInOrder(
            count, window,
            [&](std::size_t i, std::size_t at) {
                Slot& slot = slots[at];
                // Formatted on this thread's own stack: slots side by side share cache lines,
                // and a size written with every line would bounce them between the cores.
                RangeUnits units = std::move(slot.units);
                units.clear();
                units.reserve(room);
                const bool made = !refused.load(std::memory_order_relaxed) &&
                                  formatRange(pattern, patternBits, rangeFrom(i), rangeFrom(i + 1), units);
                slot.units = std::move(units);
                slot.made = made;
            },
            [&](std::size_t i, std::size_t at) {
                if (!ok) return;  // the sink refused: nothing more goes out
                Slot& slot = slots[at];
                const std::uint32_t from = rangeFrom(i), to = rangeFrom(i + 1);
                if (!slot.made) {
                    for (std::uint32_t g = from; g < to; ++g)
                        for (GroupKey k : pattern) key(g, k);
                } else {
                    const std::uint32_t ours = static_cast<std::uint32_t>(std::min<std::size_t>(to, writes.groups.size()));
                    for (std::uint32_t g = from; g < ours; ++g) met[g] |= wanted(g) & patternBits;
                    handOn(slot.units);
                }
                if (!ok) refused.store(true, std::memory_order_relaxed);
            },
            makers);
    }

    // Groups [from, to) of a run of `pattern`, as key() writes them one at a time, onto
    // `units`. Reads only what no one writes while it runs (the layout, the store, the marks
    // of keys met before the run, owners looked up already). A group whose owner was not looked
    // up is checked here when it still reads as its own record, by the digest, as owner()
    // checks it. False when a line needs more (an owner elsewhere, or none): the range is then
    // walked one key at a time in its turn, where owner() looks it up or fails.
    bool formatRange(const std::vector<GroupKey>& pattern, std::uint32_t patternBits, std::uint32_t from,
                     std::uint32_t to, RangeUnits& units) const {
        for (std::uint32_t g = from; g < to; ++g) {
            const bool ours = g < writes.groups.size();
            const std::uint32_t fresh = ours ? wanted(g) & ~met[g] : 0;
            const ListLayout::Facts* facts = g < layout.facts.size() ? &layout.facts[g] : nullptr;
            const SongRecord* own = ours ? writes.groups[g].record : nullptr;
            const SongRecord* held = facts && g < owners.size() ? owners[g] : nullptr;
            if (!held && facts && (patternBits & ~kRatingKeys & ~fresh)) {
                if (!own || !(facts->flags & ListLayout::kOwned) || own->serial != facts->serial ||
                    groupValuesDigest(*own) != facts->digest)
                    return false;
                held = own;
            }
            // Room for the group's lines at once, so that no line asks for its own.
            std::size_t most = pattern.size() * kKeyLineMost;
            if (own) most += textUnitsMost(*own);
            if (held && held != own) most += textUnitsMost(*held);
            char16_t* p = units.room(most);
            char16_t name[4 + 10];  // "song<g>", the same for each of its keys
            const std::size_t nameLength =
                static_cast<std::size_t>(putDecimal(putUnits(name, u"song"), static_cast<std::int32_t>(g)) - name);
            for (GroupKey k : pattern) {
                p = std::copy_n(name, nameLength, p);
                p = putUnits(p, kGroupSuffixes[static_cast<std::size_t>(k)]);
                *p++ = u'=';
                if (fresh & groupKeyBit(k)) {
                    p = putGroupValue(p, *own, k);
                } else if (k == GroupKey::rating || k == GroupKey::old) {
                    // As oldValue() tells it: the number the file held.
                    const std::uint8_t known = k == GroupKey::rating ? ListLayout::kRatingKnown : ListLayout::kCountdownKnown;
                    if (!facts || !(facts->flags & known)) return false;
                    p = putDecimal(p, k == GroupKey::rating ? facts->rating : facts->countdown);
                } else {
                    // The value of the record the line read as, written as a save writes it.
                    if (!held) return false;
                    p = putGroupValue(p, *held, k);
                }
                *p++ = u'\r';
                *p++ = u'\n';
            }
            units.end(p);
        }
        return true;
    }

    // Lines made apart, in their place: a range's buffer goes to the sink as it is.
    void handOn(const RangeUnits& units) {
        if (!ok || units.size() == 0) return;
        std::string_view made;
        if constexpr (std::endian::native == std::endian::little) {
            made = {reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t)};
        } else {
            swapped.clear();
            appendUtf16Le(swapped, std::u16string_view(units.data(), units.size()));
            made = swapped;
        }
        // A range is most of a piece already: it goes out from its own buffer, not copied
        // behind the lines before it first.
        if (made.size() < chunkBytes / 4 && out.size() + made.size() < chunkBytes) {
            out += made;
            return;
        }
        if (!out.empty()) ok = (*sink)(out);
        out.clear();
        if (ok) ok = (*sink)(made);
    }

    // Whether every line the walk hands on as it was can be told from the layout.
    bool oldLinesKnown() {
        for (const ListLayout::Item& item : layout.items) {
            if (item.kind != ListLayout::Kind::Keys) continue;
            const std::vector<GroupKey>& pattern = layout.patterns[item.pattern];
            const bool ownersNeeded =
                std::any_of(pattern.begin(), pattern.end(), [](GroupKey k) { return !isRatingKey(k); });
            if (!ownersNeeded) continue;
            // Its ranges check their owners as they are formatted, so that the first bytes
            // need not wait for a check of the whole list.
            if (cutsIntoRanges(item)) continue;
            if (item.count >= kOwnersAtOnce) {
                if (!ownersOfRun(item)) return false;
                continue;
            }
            for (std::uint32_t g = item.first; g < item.first + item.count; ++g) {
                if (g < writes.groups.size() && writes.groups[g].full) continue;  // every key written anew
                if (!owner(g)) return false;
            }
        }
        return true;
    }

    // owner() for each group of a long run, on a few cores: a group that still reads as its
    // own record (the usual case) is checked there, by its digest; the others are looked up
    // here after, by their serial.
    bool ownersOfRun(const ListLayout::Item& item) {
        if (owners.size() < layout.facts.size()) owners.resize(layout.facts.size(), nullptr);
        const std::size_t pieces = parallelPieces(item.count, kOwnersAtOnce);
        std::vector<std::vector<std::uint32_t>> elsewhere(pieces);
        std::vector<char> failed(pieces, 0);
        runPieces(pieces, [&](std::size_t k) {
            const std::uint32_t from = item.first + static_cast<std::uint32_t>(item.count * k / pieces);
            const std::uint32_t to = item.first + static_cast<std::uint32_t>(item.count * (k + 1) / pieces);
            for (std::uint32_t g = from; g < to; ++g) {
                if (g < writes.groups.size() && writes.groups[g].full) continue;
                if (g >= layout.facts.size() || !(layout.facts[g].flags & ListLayout::kOwned)) {
                    failed[k] = 1;
                    return;
                }
                if (owners[g]) continue;
                const ListLayout::Facts& facts = layout.facts[g];
                const SongRecord* own = g < writes.groups.size() ? writes.groups[g].record : nullptr;
                if (!own || own->serial != facts.serial) {
                    elsewhere[k].push_back(g);
                } else if (groupValuesDigest(*own) == facts.digest) {
                    owners[g] = own;
                } else {
                    failed[k] = 1;
                    return;
                }
            }
        });
        if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
        for (const std::vector<std::uint32_t>& groups : elsewhere)
            for (std::uint32_t g : groups)
                if (!owner(g)) return false;
        return true;
    }

    void text(std::u16string_view content) {
        const ProfileLine line = parseProfileLine(content, 0);
        const LineParts& parts = line.parts;
        if (parts.kind == LineKind::Section) {
            const bool ours = !found && trimmedNamesEqual(content.substr(parts.nameOffset, parts.nameLength), section);
            if (inside) {
                appendMissing();
                releaseBlanks();
            }
            inside = ours;
            found = found || ours;
            original(content);
            return;
        }
        if (!inside) {
            original(content);
            return;
        }
        if (parts.kind == LineKind::Other && parts.blank) {
            held.emplace_back(content);
            return;
        }
        releaseBlanks();
        if (parts.kind != LineKind::Entry) {
            original(content);
            return;
        }
        const std::u16string_view name = content.substr(parts.nameOffset, parts.nameLength);
        const std::optional<std::u16string_view> stored =
            parts.valueOffset == kNoValue ? std::nullopt
                                          : std::optional<std::u16string_view>(content.substr(parts.valueOffset, parts.valueLength));
        if (const auto key = parseGroupKeyName(name); key && key->group < writes.groups.size()) {
            const std::uint32_t bit = groupKeyBit(key->key);
            if ((wanted(key->group) & bit) && !(met[key->group] & bit)) {
                met[key->group] |= bit;
                groupKeyValue(*writes.groups[key->group].record, key->key, value);
                replace(content, name, stored, value, true);
                return;
            }
        } else if (!key) {
            const std::size_t at = settingIndex(name);
            if (at != kNone && !settingMet[at]) {
                settingMet[at] = true;
                replace(content, name, stored, settingValue(at), at != lastSetting);
                return;
            }
        }
        original(content);
    }

    // The first line of group g's key k in our section, as a save wrote it.
    void key(std::uint32_t g, GroupKey k) {
        releaseBlanks();
        if (g < writes.groups.size()) {
            const std::uint32_t bit = groupKeyBit(k);
            if ((wanted(g) & bit) && !(met[g] & bit)) {
                met[g] |= bit;
                const SongRecord& record = *writes.groups[g].record;
                groupKeyValue(record, k, value);
                if (!sink && !layoutOnly) {
                    // Only the answer to "changed" is asked for: the old value decides it.
                    if (!changed) {
                        if (!oldValue(g, k, old)) {
                            unknownOld = true;
                        } else if (!isStoredAs(old, value)) {
                            changed = true;
                        }
                    }
                    return;
                }
                keyLine(g, k, value, &record, nullptr);
                return;
            }
        }
        if (layoutOnly) {
            keptKey(g, k);
            return;
        }
        if (!sink || !ok) return;
        // Known when oldLinesKnown() checked the group; a run cut into ranges is checked here.
        if (!oldValue(g, k, old)) {
            oldUnknown = true;
            ok = false;  // nothing more goes out
            return;
        }
        keyLine(g, k, {}, nullptr, &old);
    }

    bool finish() {
        if (inside) {
            appendMissing();
            releaseBlanks();
        } else if (!found) {
            line.assign(u"[");
            line += section;
            line += u']';
            original(line);
            appendMissing();
        }
        if (builder) builder->finish();
        if (!sink) return true;
        if (ok && !out.empty()) ok = (*sink)(out);
        return ok;
    }

private:
    std::uint32_t wanted(std::size_t g) const { return writes.groups[g].full ? kAllGroupKeys : kRatingKeys; }
    const std::u16string& settingValue(std::size_t at) const {
        return at < writes.head.size() ? writes.head[at].second : writes.tail[at - writes.head.size()].second;
    }
    std::size_t settingIndex(std::u16string_view name) const {
        for (std::size_t i = 0; i < settingNames.size(); ++i)
            if (trimmedNamesEqual(settingNames[i], name)) return i;
        return kNone;
    }

    // The record whose values group g's other keys read as, when it holds them still.
    const SongRecord* owner(std::uint32_t g) {
        if (g >= layout.facts.size()) return nullptr;
        const ListLayout::Facts& facts = layout.facts[g];
        if (!(facts.flags & ListLayout::kOwned)) return nullptr;
        if (g >= owners.size()) owners.resize(layout.facts.size(), nullptr);
        if (owners[g]) return owners[g];
        const SongRecord* found = nullptr;
        if (g < writes.groups.size() && writes.groups[g].record->serial == facts.serial) {
            found = writes.groups[g].record;
        } else {
            if (bySerial.empty()) {
                bySerial.reserve(static_cast<std::size_t>(songs.count()));
                for (std::int32_t n = 0; n < songs.count(); ++n) bySerial.emplace(songs.get(n)->serial, songs.get(n));
            }
            const auto it = bySerial.find(facts.serial);
            if (it != bySerial.end()) found = it->second;
        }
        if (!found || groupValuesDigest(*found) != facts.digest) return nullptr;
        owners[g] = found;
        return found;
    }

    // What the file holds as group g's key k, as stored (encoded).
    bool oldValue(std::uint32_t g, GroupKey k, std::u16string& stored) {
        return oldValueOf(g, k, isRatingKey(k) || g >= layout.facts.size() ? nullptr : owner(g), stored, value2);
    }
    // The same, given the record group g's other keys read as (`owner`; none: not known).
    bool oldValueOf(std::uint32_t g, GroupKey k, const SongRecord* record, std::u16string& stored,
                    std::u16string& scratch) const {
        stored.clear();
        if (g >= layout.facts.size()) return false;
        const ListLayout::Facts& facts = layout.facts[g];
        if (k == GroupKey::rating) {
            if (!(facts.flags & ListLayout::kRatingKnown)) return false;
            appendDecimal(stored, facts.rating);
            return true;
        }
        if (k == GroupKey::old) {
            if (!(facts.flags & ListLayout::kCountdownKnown)) return false;
            appendDecimal(stored, facts.countdown);
            return true;
        }
        if (!record) return false;
        groupKeyValue(*record, k, scratch);
        encodeValue(stored, scratch);
        return true;
    }

    // Group g's key k written: with `value` from `record`, or as the file held it (`stored`).
    void keyLine(std::uint32_t g, GroupKey k, std::u16string_view newValue, const SongRecord* record,
                 const std::u16string* stored) {
        line.clear();
        const std::size_t valueAt =
            keyLines.append(line, g, k, stored ? std::u16string_view(*stored) : newValue, stored != nullptr);
        emit(line);
        if (!builder) return;
        if (!builder->keyable(g)) {
            builder->text(line);
            return;
        }
        ListLayout::Facts& facts = builder->facts(g);
        if (isRatingKey(k)) {
            const auto number = exactDecimal(std::u16string_view(line).substr(valueAt));
            if (!number) {
                builder->text(line);
                return;
            }
            if (k == GroupKey::rating) {
                facts.rating = *number;
                facts.flags |= ListLayout::kRatingKnown;
            } else {
                facts.countdown = *number;
                facts.flags |= ListLayout::kCountdownKnown;
            }
            builder->key(g, k);
            return;
        }
        // Other keys read as one record's values: the new one's, or those the line held.
        std::uint64_t serial = 0, digest = 0;
        if (record) {
            serial = record->serial;
            if (digestOf.first != record) digestOf = {record, groupValuesDigest(*record)};
            digest = digestOf.second;
        } else {
            serial = layout.facts[g].serial;
            digest = layout.facts[g].digest;
        }
        if ((facts.flags & ListLayout::kOwned) && (facts.serial != serial || facts.digest != digest)) {
            builder->text(line);
            return;
        }
        facts.serial = serial;
        facts.digest = digest;
        facts.flags |= ListLayout::kOwned;
        builder->key(g, k);
    }

    // A key line kept as it was, in a layout-only walk: its facts carried over.
    void keptKey(std::uint32_t g, GroupKey k) {
        if (!builder || !builder->keyable(g) || g >= layout.facts.size()) {
            layoutLost = true;
            return;
        }
        const ListLayout::Facts& was = layout.facts[g];
        ListLayout::Facts& facts = builder->facts(g);
        if (k == GroupKey::rating || k == GroupKey::old) {
            const std::uint8_t known = k == GroupKey::rating ? ListLayout::kRatingKnown : ListLayout::kCountdownKnown;
            if (!(was.flags & known)) {
                layoutLost = true;
                return;
            }
            (k == GroupKey::rating ? facts.rating : facts.countdown) = k == GroupKey::rating ? was.rating : was.countdown;
            facts.flags |= known;
        } else {
            if (!(was.flags & ListLayout::kOwned) ||
                ((facts.flags & ListLayout::kOwned) && (facts.serial != was.serial || facts.digest != was.digest))) {
                layoutLost = true;
                return;
            }
            facts.serial = was.serial;
            facts.digest = was.digest;
            facts.flags |= ListLayout::kOwned;
        }
        builder->key(g, k);
    }

    void replace(std::u16string_view content, std::u16string_view name, std::optional<std::u16string_view> stored,
                 std::u16string_view ours, bool counts) {
        if (stored && isStoredAs(*stored, ours)) {
            original(content);
            return;
        }
        if (counts) changed = true;
        entry(name, ours);
    }

    void appendMissing() {
        const auto setting = [&](std::size_t at) {
            if (settingMet[at]) return;
            if (at != lastSetting) changed = true;
            entry(settingNames[at], settingValue(at));
        };
        for (std::size_t at = 0; at < writes.head.size(); ++at) setting(at);
        for (std::size_t g = 0; g < writes.groups.size(); ++g) {
            const std::uint32_t missing = wanted(g) & ~met[g];
            if (!missing) continue;
            changed = true;
            if (!sink && !builder) continue;
            const SongRecord& record = *writes.groups[g].record;
            for (GroupKey k : kGroupWriteOrder) {
                if (!(missing & groupKeyBit(k))) continue;
                groupKeyValue(record, k, value);
                keyLine(static_cast<std::uint32_t>(g), k, value, &record, nullptr);
            }
        }
        for (std::size_t at = writes.head.size(); at < settingNames.size(); ++at) setting(at);
    }

    void releaseBlanks() {
        for (const std::u16string& blank : held) original(blank);
        held.clear();
    }

    void original(std::u16string_view content) {
        emit(content);
        if (builder) builder->text(content);
    }
    void entry(std::u16string_view name, std::u16string_view value) {
        line.assign(name);
        line += u'=';
        encodeValue(line, value);
        original(line);
    }
    void emit(std::u16string_view content) {
        if (!sink) return;
        appendUtf16Le(out, content);
        appendUtf16Le(out, u"\r\n");
        if (out.size() >= chunkBytes) {
            // Once the sink refused, what follows goes nowhere: it is dropped, not gathered
            // into a copy of the rest of the file.
            if (ok) ok = (*sink)(out);
            out.clear();
        }
    }

    const ListLayout& layout;
    const SongStore& songs;
    const ListFileWrites& writes;
    const std::function<bool(std::string_view)>* sink;
    std::size_t chunkBytes;
    std::u16string_view section;
    std::optional<LayoutBuilder> builder;
    std::vector<std::u16string_view> settingNames;
    std::size_t lastSetting = kNone;
    std::vector<bool> settingMet;
    std::vector<std::uint32_t> met;
    bool inside = false, found = false;
    std::vector<std::u16string> held;
    std::vector<const SongRecord*> owners;
    std::unordered_map<std::uint64_t, const SongRecord*> bySerial;
    std::pair<const SongRecord*, std::uint64_t> digestOf{nullptr, 0};
    std::u16string value, value2, old, line;
    KeyLineMaker keyLines;
    std::string out, swapped;
    bool ok = true;
};

bool layoutAfterWrites(const ListLayout& layout, const SongStore& songs, const ListFileWrites& writes,
                       ListLayout& next) {
    ListPassWriter pass(layout, songs, writes, nullptr, 0, &next);
    pass.layoutOnly = true;
    pass.walk();
    pass.finish();
    return !pass.layoutLost;
}

LayoutWrite writeFromLayout(const ListLayout& layout, const SongStore& songs, const ListFileWrites& writes,
                            const std::function<bool(std::string_view)>* sink, std::size_t chunkBytes, bool& changed,
                            ListLayout* next, std::size_t rangeGroups, std::size_t threads) {
    if (!sink) next = nullptr;  // a dry walk writes no layout either
    ListPassWriter pass(layout, songs, writes, sink, chunkBytes, next);
    pass.rangeGroups = rangeGroups;
    pass.threads = threads;
    if (sink && !pass.oldLinesKnown()) return LayoutWrite::NeedsText;
    if (next) {
        next->stamp.reset();
        next->byteCount = 0;
        next->unicode = true;
    }
    pass.walk();
    const bool ok = pass.finish();
    changed = pass.changed;
    if (pass.oldUnknown) return LayoutWrite::NeedsText;
    if (!sink && !changed && pass.unknownOld) return LayoutWrite::NeedsText;
    return ok ? LayoutWrite::Done : LayoutWrite::Refused;
}

class ListTextWriter::Impl {
public:
    Impl(const ListFileWrites& writes, const std::function<bool(std::string_view)>* sink, std::size_t chunkBytes)
        : pass(none, noSongs, writes, sink, chunkBytes, nullptr) {}

    // Every line comes as text: the layout and store the pass would look kept lines up in stay empty.
    ListLayout none;
    SongStore noSongs;
    ListPassWriter pass;
};

ListTextWriter::ListTextWriter(const ListFileWrites& writes, const std::function<bool(std::string_view)>* sink,
                               std::size_t chunkBytes)
    : impl(new Impl(writes, sink, chunkBytes)) {}

ListTextWriter::~ListTextWriter() { delete impl; }

void ListTextWriter::add(std::u16string_view text, std::size_t start, bool last) {
    for (std::size_t pos = std::min(start, text.size()); pos < text.size();) {
        const ProfileLine line = parseProfileLine(text, pos);
        impl->pass.text(text.substr(pos, line.end - pos));
        pos = line.next;
    }
    (void)last;
}

bool ListTextWriter::finish() { return impl->pass.finish(); }

bool ListTextWriter::changed() const { return impl->pass.changed; }
