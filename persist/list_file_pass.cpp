#include "persist/list_file_pass.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/parallel_work.h"
#include "persist/decimal_text.h"
#include "persist/ini_codec.h"
#include "persist/ini_rules.h"
#include "persist/list_layout.h"

namespace {

constexpr std::uint32_t kNoKey = 0xFFFFFFFFu;
constexpr std::size_t kPiecesEach = 1;

// The index of `name` among `names` (trimmed, without regard to case), or kNoKey.
std::uint32_t indexOfName(const std::vector<std::u16string_view>& names, std::u16string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (trimmedNamesEqual(names[i], name)) return static_cast<std::uint32_t>(i);
    return kNoKey;
}

// The first line that starts at or after `pos`: past the first break from there on (a CR LF
// counts as one), so every piece of a walk starts where a walk from the top would.
std::size_t nextLineStart(std::u16string_view text, std::size_t pos) {
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos];
        if (c != u'\r' && c != u'\n') continue;
        return pos + 1 + (c == u'\r' && pos + 1 < text.size() && text[pos + 1] == u'\n');
    }
    return text.size();
}

}  // namespace

// One stretch of the text, walked on its own: it cannot tell in which section it begins,
// so it keeps apart the lines before its first header and those of its first section of our
// name, and the walk of the whole puts them together in order.
struct ListFileScan::Piece {
    Found before;  // the lines before the piece's first header
    Found ours;    // those after its first header of our name, up to its next header
    bool hasHeader = false, hasOurs = false;
    bool oursRunsOn = false;  // that section is the piece's last: it may go on in the next
    std::u16string copy;      // the values found, when they are copied
    bool placed = false;      // copy taken into the scan, its offsets from `base` on
    std::uint32_t base = 0;
};

ListFileScan::ListFileScan(std::u16string_view text, std::size_t start, std::u16string_view section,
                           std::vector<std::u16string_view> settingNames, std::size_t pieces)
    : ourName(trimProfileBlanks(section)), pieceCount(pieces), text(text), names(std::move(settingNames)),
      settings(names.size()), settingFound(names.size(), false) {
    indexNames();
    // Offsets are 32-bit, as the document's are: a text beyond them reads as empty.
    if (text.size() >= kNone) return;
    start = std::min(start, text.size());
    textStart = start;
    spans.push_back({0, text});
    walkText(text, start, false);
}

ListFileScan::ListFileScan(std::u16string_view section, std::vector<std::u16string_view> settingNames,
                           std::size_t pieces)
    : ourName(trimProfileBlanks(section)), pieceCount(pieces), fed(true), names(std::move(settingNames)),
      settings(names.size()), settingFound(names.size(), false) {
    indexNames();
}

ListFileScan::ListFileScan(ListFileScan&&) noexcept = default;
ListFileScan& ListFileScan::operator=(ListFileScan&&) noexcept = default;
ListFileScan::~ListFileScan() = default;

namespace {

std::u16string foldedName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) c = foldProfileCase(c);
    return folded;
}

}  // namespace

void ListFileScan::indexNames() {
    // A few names are compared in turn; a file of many (a run's record of its clears) is
    // looked up by name.
    if (names.size() <= 16) return;
    nameTable.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        nameTable.emplace(foldedName(trimProfileBlanks(names[i])), static_cast<std::uint32_t>(i));
}

std::uint32_t ListFileScan::nameIndex(std::u16string_view trimmedName) const {
    if (nameTable.empty()) return indexOfName(names, trimmedName);
    const auto it = nameTable.find(foldedName(trimmedName));
    return it == nameTable.end() ? kNoKey : it->second;
}

void ListFileScan::add(std::u16string_view piece, std::size_t start, bool last) {
    if (!fed) return;
    start = std::min(start, piece.size());
    if (last) {
        const auto name = unendedLastKeyName(piece, start);
        if (name) lastKey.emplace(*name);
    }
    // Past the end of our section nothing further counts, but for the layout.
    const bool values = !tooLarge && !(foundOurs && !inOurs);
    if (values || layoutRecorder) walkText(piece, start, true, values);
    if (last) team.reset();  // nothing more to walk: the threads end now, not with the scan
}

void ListFileScan::walkText(std::u16string_view text, std::size_t start, bool copy, bool values) {
    // A core for each million units, up to eight, a piece each, taken in turn. Finer pieces
    // (four a thread, so that one that starts late walks fewer) make the start of a
    // 200,000-song list no faster under Wine, and the heap keeps about 80 MB of their smaller
    // buffers after they are freed, for the rest of the run.
    const std::size_t workers = pieceCount ? pieceCount : parallelPieces(text.size() - start, std::size_t{1} << 20);
    const std::size_t count = pieceCount ? pieceCount : workers > 1 ? workers * kPiecesEach : 1;
    std::vector<std::size_t> bounds{start};
    for (std::size_t k = 1; k < count; ++k)
        bounds.push_back(std::max(bounds.back(), nextLineStart(text, start + (text.size() - start) / count * k)));
    bounds.push_back(text.size());

    std::vector<Piece> parts(count);
    std::vector<LayoutStretch> stretches;
    if (layoutRecorder) stretches = layoutRecorder->stretches(count);

    // Copied values get offsets past all copied before them, so that one offset names one
    // place whichever piece it came from.
    const auto taken = [&](Piece& part, Found&& f) {
        if (copy) {
            if (!part.placed) {
                if (std::uint64_t{copied} + part.copy.size() >= kNone) {
                    tooLarge = true;
                    return;
                }
                part.placed = true;
                part.base = copied;
                if (!part.copy.empty()) {
                    copies.push_back(std::move(part.copy));
                    spans.push_back({part.base, copies.back()});
                    copied += static_cast<std::uint32_t>(copies.back().size());
                }
            }
            for (std::size_t i = 0; i < f.settings.size(); ++i)
                if (f.settingFound[i] && f.settings[i].offset != kNone) f.settings[i].offset += part.base;
            for (Group& group : f.groups)
                for (Value& value : group.values)
                    if (value.offset != kNone) value.offset += part.base;
        }
        take(std::move(f));
    };
    // Each piece is joined to the walk as soon as it and every piece before it were walked,
    // on the calling thread between the pieces it walks itself, while the others walk on.
    const std::unique_ptr<std::atomic<bool>[]> walked(new std::atomic<bool>[count]);
    for (std::size_t k = 0; k < count; ++k) walked[k].store(false, std::memory_order_relaxed);
    std::size_t joined = 0;
    const auto joinWalked = [&] {
        for (; joined < count && walked[joined].load(std::memory_order_acquire); ++joined) {
            const std::size_t k = joined;
            if (layoutRecorder) layoutRecorder->join(stretches[k], text, bounds[k], bounds[k + 1]);
            if (!values || tooLarge) continue;
            Piece& part = parts[k];
            if (inOurs) taken(part, std::move(part.before));
            if (!part.hasHeader) continue;
            inOurs = false;
            if (foundOurs || !part.hasOurs) continue;
            foundOurs = true;
            taken(part, std::move(part.ours));
            inOurs = part.oursRunsOn;
        }
    };
    const auto walkOne = [&](std::size_t k) {
        walkPiece(text, bounds[k], bounds[k + 1], copy, values, parts[k], stretches.empty() ? nullptr : &stretches[k]);
        walked[k].store(true, std::memory_order_release);
    };
    if (fed && workers > 1) {
        // A text fed in pieces is walked by the same threads piece after piece: under Wine
        // making them for each piece cost a tenth of its walk.
        if (!team) team = std::make_unique<WorkTeam>(workers);
        team->run(count, walkOne, joinWalked);
    } else {
        runShared(count, workers, walkOne, joinWalked);
    }
    joinWalked();
    if (!values) return;
    if (tooLarge) {
        found.clear();
        takenNumbers.clear();
        farTaken.clear();
        takenCount = 0;
        spans.clear();
        copies.clear();
        std::fill(settingFound.begin(), settingFound.end(), false);
    }
}

void ListFileScan::walkPiece(std::u16string_view text, std::size_t from, std::size_t to, bool copy, bool values,
                             Piece& piece, LayoutStretch* stretch) const {
    // A group of ours takes some 450 to 500 units of text: room for about all of them at once,
    // for under Wine a block copied as it grows costs more than the walk of its lines. Room
    // for more than that (a group in 400 units) left Wine's heap some 14 MB fuller for the
    // rest of the run at 200,000 songs, with no start the faster for it.
    const auto ready = [&](Found& f, std::size_t pos) {
        f.settings.resize(names.size());
        f.settingFound.resize(names.size(), false);
        f.groups.reserve((to - pos) / 512);
        f.dense.reserve((to - pos) / 512);
        return &f;
    };
    const auto valueOf = [&](const LineParts& parts, std::size_t lineStart) {
        Value value;
        if (parts.valueOffset == kNoValue) return value;
        std::u16string_view stored = text.substr(lineStart + parts.valueOffset, parts.valueLength);
        if (parts.valueHasNul) stored = cutAtNul(stored);
        if (copy) {
            value.offset = static_cast<std::uint32_t>(piece.copy.size());
            piece.copy.append(stored);
        } else {
            value.offset = static_cast<std::uint32_t>(stored.data() - text.data());
        }
        value.length = static_cast<std::uint32_t>(stored.size());
        return value;
    };
    // Values of a group of ours take some 200 units of its 480: room for all at once.
    if (copy && values) piece.copy.reserve((to - from) / 2);
    if (stretch) stretch->reserve((to - from) / 400);
    Found* target = values ? ready(piece.before, from) : nullptr;
    for (std::size_t pos = from; pos < to;) {
        const std::size_t lineStart = pos;
        const ProfileLine line = parseProfileLine(text, pos);
        pos = line.next;
        const LineParts& parts = line.parts;
        // An entry's name read as one of our group keys once, for the values and the layout.
        std::optional<GroupKeyName> key;
        if (parts.kind == LineKind::Entry && (target || stretch))
            key = parseGroupKeyName(text.substr(lineStart + parts.nameOffset, parts.nameLength));
        if (stretch) stretch->line(text.substr(lineStart, line.end - lineStart), parts, key);
        if (!values) continue;
        if (parts.kind == LineKind::Section) {
            piece.hasHeader = true;
            const std::u16string_view name = text.substr(lineStart + parts.nameOffset, parts.nameLength);
            if (!piece.hasOurs && trimmedNamesEqual(name, ourName)) {
                piece.hasOurs = piece.oursRunsOn = true;
                target = ready(piece.ours, pos);
            } else {
                piece.oursRunsOn = false;
                target = nullptr;
            }
            continue;
        }
        if (!target || parts.kind != LineKind::Entry) continue;
        const std::u16string_view name = text.substr(lineStart + parts.nameOffset, parts.nameLength);
        if (key) {
            Group& group = target->groupFor(key->group);
            const std::uint32_t bit = groupKeyBit(key->key);
            if (group.present & bit) continue;  // the first line of a name wins
            group.present |= bit;
            group.values[static_cast<std::size_t>(key->key)] = valueOf(parts, lineStart);
            continue;
        }
        const std::uint32_t at = nameIndex(name);
        if (at == kNoKey || target->settingFound[at]) continue;
        target->settingFound[at] = true;
        target->settings[at] = valueOf(parts, lineStart);
    }
}

void ListFileScan::take(Found&& later) {
    for (std::size_t i = 0; i < settings.size() && i < later.settings.size(); ++i) {
        if (settingFound[i] || !later.settingFound[i]) continue;
        settingFound[i] = true;
        settings[i] = later.settings[i];
    }
    if (later.groups.empty()) return;
    // Only the groups cut by a bound are known already: the numbers taken so far tell them
    // apart without asking each part taken before.
    for (const Group& group : later.groups) {
        if (!numberTaken(group.number)) {
            markTaken(group.number);
            continue;
        }
        Group* mine = const_cast<Group*>(findGroup(group.number));
        if (!mine) continue;
        const std::uint32_t fresh = group.present & ~mine->present;
        for (std::size_t k = 0; k < kGroupKeyCount; ++k)
            if (fresh & groupKeyBit(static_cast<GroupKey>(k))) mine->values[k] = group.values[k];
        mine->present |= fresh;
        // Found in one part only from now on, so that a lookup may stop at the first part
        // that knows the number.
        later.forget(group.number);
    }
    later.settings = {};
    later.settingFound = {};
    found.push_back(std::move(later));
}

bool ListFileScan::numberTaken(std::uint32_t number) const {
    // A far number stays in the set when the array grows past it later.
    if (number < takenNumbers.size() && takenNumbers[number]) return true;
    return !farTaken.empty() && farTaken.count(number) != 0;
}

void ListFileScan::markTaken(std::uint32_t number) {
    // An array by number while the numbers stay near those taken so far, as the parts' own.
    if (number >= takenNumbers.size() && number < 2 * takenCount + 4096)
        takenNumbers.resize(std::max<std::size_t>(number + 1, takenNumbers.size() * 2), 0);
    if (number < takenNumbers.size()) {
        takenNumbers[number] = 1;
    } else {
        farTaken.insert(number);
    }
    ++takenCount;
}

const ListFileScan::Group* ListFileScan::findGroup(std::uint32_t number) const { return findGroup(number, hint); }

const ListFileScan::Group* ListFileScan::findGroup(std::uint32_t number, Cursor& cursor) const {
    // A load asks for the groups in order, and they follow each other through the parts:
    // the part that answered last, or the one after it, mostly holds the next.
    for (std::size_t k = cursor.found; k < found.size() && k < cursor.found + 2; ++k)
        if (const Group* group = found[k].findGroup(number)) {
            cursor.found = k;
            return group;
        }
    for (std::size_t k = 0; k < found.size(); ++k)
        if (const Group* group = found[k].findGroup(number)) {
            cursor.found = k;
            return group;
        }
    return nullptr;
}

std::optional<std::u16string_view> ListFileScan::valueOf(const Value& value, Cursor& cursor) const {
    if (value.offset == kNone) return std::nullopt;
    if (value.length == 0 || spans.empty()) return std::u16string_view();
    const auto holds = [&](const Span& span) {
        return value.offset >= span.base && value.offset - span.base < span.text.size();
    };
    if (cursor.span >= spans.size() || !holds(spans[cursor.span])) {
        const auto after = std::upper_bound(spans.begin(), spans.end(), value.offset,
                                            [](std::uint32_t offset, const Span& span) { return offset < span.base; });
        cursor.span = static_cast<std::size_t>(after - spans.begin()) - 1;
    }
    const Span& span = spans[cursor.span];
    return span.text.substr(value.offset - span.base, value.length);
}

std::optional<std::u16string_view> ListFileScan::setting(std::u16string_view name) const {
    const std::uint32_t at = nameIndex(trimProfileBlanks(name));
    if (at == kNoKey || !settingFound[at]) return std::nullopt;
    return valueOf(settings[at], hint);
}

const ListFileScan::Group* ListFileScan::Found::findGroup(std::uint32_t number) const {
    if (number >= base && number - base < dense.size() && dense[number - base] != kNone)
        return &groups[dense[number - base]];
    // A far number stays in the map when the array grows past it later.
    if (farGroups.empty()) return nullptr;
    const auto it = farGroups.find(number);
    return it == farGroups.end() ? nullptr : &groups[it->second];
}

void ListFileScan::Found::forget(std::uint32_t number) {
    if (number >= base && number - base < dense.size()) dense[number - base] = kNone;
    if (!farGroups.empty()) farGroups.erase(number);
}

ListFileScan::Group& ListFileScan::Found::groupFor(std::uint32_t number) {
    if (const Group* known = findGroup(number)) return const_cast<Group&>(*known);
    const auto index = static_cast<std::uint32_t>(groups.size());
    // The array starts at the first number seen (a piece of the text starts anywhere among
    // the groups), and grows only as far as the groups found so far could fill it, so a far
    // number in a small hand-edited file costs one map entry, not an array up to it.
    if (groups.empty()) base = number;
    const std::uint64_t at = std::uint64_t{number} - base;
    if (number >= base && at >= dense.size() && at < 2 * groups.size() + 4096)
        dense.resize(std::max<std::size_t>(at + 1, std::min<std::size_t>(2 * dense.size(), 2 * groups.size() + 4096)), kNone);
    if (number >= base && at < dense.size()) {
        dense[at] = index;
    } else {
        farGroups.emplace(number, index);
    }
    Group& group = groups.emplace_back();
    group.number = number;
    return group;
}

bool ListFileScan::groupPresent(std::uint32_t number) const { return findGroup(number) != nullptr; }

std::optional<std::u16string_view> ListFileScan::groupValue(std::uint32_t number, GroupKey key) const {
    return groupValue(findGroup(number), key);
}

std::optional<std::u16string_view> ListFileScan::groupValue(const Group* group, GroupKey key) const {
    return groupValue(group, key, hint);
}

std::optional<std::u16string_view> ListFileScan::groupValue(const Group* group, GroupKey key, Cursor& cursor) const {
    if (!group || !(group->present & groupKeyBit(key))) return std::nullopt;
    return valueOf(group->values[static_cast<std::size_t>(key)], cursor);
}

std::optional<std::u16string_view> ListFileScan::unendedLastKey() const {
    if (fed) {
        if (tooLarge || !lastKey) return std::nullopt;
        return std::u16string_view(*lastKey);
    }
    // A text beyond our offsets was not walked: it holds nothing.
    if (text.size() >= kNone) return std::nullopt;
    return unendedLastKeyName(text, textStart);
}

std::vector<std::uint32_t> ListFileScan::presentGroups() const {
    std::vector<std::uint32_t> numbers;
    for (const Found& part : found)
        for (const Group& group : part.groups) numbers.push_back(group.number);
    // A group cut by a bound is in two pieces.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::int32_t groupKeyNumber(const SongRecord& r, GroupKey key) {
    const auto bits = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
    switch (key) {
    case GroupKey::rating: return r.rating;
    case GroupKey::old: return r.newness;
    case GroupKey::tlen: return static_cast<std::int32_t>(r.title.size());
    case GroupKey::plen: return static_cast<std::int32_t>(r.path.size());
    case GroupKey::hash: return bits(r.pathHash);
    case GroupKey::playcount: return r.playCount;
    case GroupKey::playlength: return r.playLength;
    case GroupKey::size: return r.sizeKb;
    case GroupKey::songlen: return r.songLength;
    case GroupKey::fplayh: return bits(r.firstPlayed.high);
    case GroupKey::fplayl: return bits(r.firstPlayed.low);
    case GroupKey::lplayh: return bits(r.lastPlayed.high);
    case GroupKey::lplayl: return bits(r.lastPlayed.low);
    case GroupKey::createdh: return bits(r.created.high);
    case GroupKey::createdl: return bits(r.created.low);
    case GroupKey::title:
    case GroupKey::path: break;
    }
    return 0;
}

std::u16string_view groupKeyText(const SongRecord& r, GroupKey key, Decimal& digits) {
    if (key == GroupKey::title) return r.title;
    if (key == GroupKey::path) return r.path;
    digits = Decimal(groupKeyNumber(r, key));
    return digits.view();
}

void groupKeyValue(const SongRecord& r, GroupKey key, std::u16string& out) {
    Decimal digits(0);
    out.assign(groupKeyText(r, key, digits));
}
