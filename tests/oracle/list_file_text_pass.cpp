// The list file's save as a walk over a whole text, cut in pieces walked on a few cores at
// once: a second writer, written apart from the one the plug-in ships, that the shipped one
// is held to on every fixture and fuzz input.
#include "tests/oracle/list_file_text_pass.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "common/parallel_work.h"
#include "persist/decimal_text.h"
#include "persist/ini_codec.h"
#include "persist/ini_rules.h"

namespace {

constexpr std::uint32_t kNoKey = 0xFFFFFFFFu;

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

// Walks the lines of a file's text, telling which lie in the first section of a name (the
// one the platform's reads use). Lines before the first header belong to no section.
class SectionWalk {
public:
    // The lines that start in [start, end), the walk entering them inside our section or not,
    // and with it found before or not.
    SectionWalk(std::u16string_view text, std::size_t start, std::size_t end, std::u16string_view section,
                bool inside, bool found)
        : text(text), pos(std::min(start, text.size())), end(std::min(end, text.size())),
          section(trimProfileBlanks(section)), inside(inside), found(found) {}

    // The next line, or false at the end.
    bool next() {
        if (pos >= end) return false;
        line = parseProfileLine(text, pos);
        lineStart = pos;
        pos = line.next;
        if (line.parts.kind == LineKind::Section) {
            const bool ours = !found && trimmedNamesEqual(name(), section);
            leaving = inside;
            inside = ours;
            found = found || ours;
        } else {
            leaving = false;
        }
        return true;
    }
    // This line is a header that ends our section.
    bool endsOurs() const { return leaving; }
    bool inOurs() const { return inside && line.parts.kind != LineKind::Section; }
    bool foundOurs() const { return found; }
    // The section walked last, at the end of the text.
    bool endedInOurs() const { return inside; }

    const ProfileLine& current() const { return line; }
    std::size_t start() const { return lineStart; }
    std::u16string_view name() const {
        return text.substr(lineStart + line.parts.nameOffset, line.parts.nameLength);
    }
    // The trimmed value after '=' as stored (NUL kept), or nothing without '='.
    std::optional<std::u16string_view> storedValue() const {
        if (line.parts.valueOffset == kNoValue) return std::nullopt;
        return text.substr(lineStart + line.parts.valueOffset, line.parts.valueLength);
    }

private:
    std::u16string_view text;
    std::size_t pos, end;
    std::u16string_view section;
    ProfileLine line;
    std::size_t lineStart = 0;
    bool inside = false, found = false, leaving = false;
};

}  // namespace

namespace {

// The new file as UTF-16 LE bytes, handed on in pieces. Lines that follow each other in the
// text, each ended there by CR LF, go out as one block.
class PassOutput {
public:
    PassOutput(std::u16string_view text, const std::function<bool(std::string_view)>* sink, std::size_t chunkBytes)
        : text(text), sink(sink), chunkBytes(chunkBytes) {
        if (sink) {
            out.reserve(chunkBytes + 4096);
            out += kUtf16LeMark;
        }
    }
    // Output kept whole for a piece of the file, to be handed on later (nothing kept when
    // the pass writes nothing).
    // `room` is storage to write into, kept from an earlier piece.
    PassOutput(std::u16string_view text, bool keep, std::string room)
        : text(text), sink(keep ? &kKeep : nullptr), chunkBytes(SIZE_MAX), out(std::move(room)) {
        out.clear();
    }

    // The lines of the text in [from, to), held back while blank, as they were.
    void blankLines(std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to;) {
            const ProfileLine blank = parseProfileLine(text, at);
            original(at, blank.end, blank.next);
            at = blank.next;
        }
    }
    // Bytes made elsewhere, in their place: a big block is handed on as it is, not copied.
    void bytes(std::string_view made) {
        if (!sink || made.empty() || !ok) return;
        flushRun();
        if (out.size() + made.size() < chunkBytes && made.size() < chunkBytes / 8) {
            out += made;
            return;
        }
        if (!out.empty()) ok = (*sink)(out);
        out.clear();
        if (ok) ok = (*sink)(made);
    }
    // The bytes so far, as they stand.
    std::size_t size() {
        flushRun();
        return out.size();
    }
    std::string take() {
        flushRun();
        return std::move(out);
    }

    // A line of the text, [start, end), whose next line starts at `next`.
    void original(std::size_t start, std::size_t end, std::size_t next) {
        if (!sink) return;
        if (next == end + 2 && text[end] == u'\r' && text[end + 1] == u'\n') {
            if (runEnd == start && runEnd > runStart && (runEnd - runStart) * 2 < chunkBytes) {
                runEnd = next;
                return;
            }
            flushRun();
            runStart = start;
            runEnd = next;
            return;
        }
        flushRun();
        appendUtf16Le(out, text.substr(start, end - start));
        appendUtf16Le(out, u"\r\n");
        spill();
    }
    // A line of ours: name=value, the value written so that it reads back as it is.
    void entry(std::u16string_view name, std::u16string_view number, std::u16string_view suffix,
               std::u16string_view value) {
        if (!sink) return;
        flushRun();
        const bool quoted = valueNeedsQuotes(value);
        scratch.resize(name.size() + number.size() + suffix.size() + 1 + value.size() + 4);
        char16_t* at = std::copy(name.begin(), name.end(), scratch.data());
        at = std::copy(number.begin(), number.end(), at);
        at = std::copy(suffix.begin(), suffix.end(), at);
        *at++ = u'=';
        at = encodeProfileValue(at, value, quoted);
        *at++ = u'\r';
        *at++ = u'\n';
        appendUtf16Le(out, std::u16string_view(scratch.data(), static_cast<std::size_t>(at - scratch.data())));
        spill();
    }
    void header(std::u16string_view name) {
        if (!sink) return;
        flushRun();
        appendUtf16Le(out, u"[");
        appendUtf16Le(out, name);
        appendUtf16Le(out, u"]\r\n");
        spill();
    }
    bool finish() {
        if (!sink) return true;
        flushRun();
        if (ok && !out.empty()) ok = (*sink)(out);
        return ok;
    }

private:
    void flushRun() {
        if (runEnd > runStart) appendUtf16Le(out, text.substr(runStart, runEnd - runStart));
        runStart = runEnd = 0;
        spill();
    }
    void spill() {
        if (out.size() < chunkBytes || !ok) return;
        ok = (*sink)(out);
        out.clear();
    }

    static inline const std::function<bool(std::string_view)> kKeep = [](std::string_view) { return true; };

    std::u16string_view text;
    const std::function<bool(std::string_view)>* sink;
    std::size_t chunkBytes;
    std::string out;
    std::u16string scratch;
    std::size_t runStart = 0, runEnd = 0;
    bool ok = true;
};

}  // namespace

namespace {

// What every piece of a pass reads: the text, what the save sets, and the names of the settings.
struct PassPlan {
    std::u16string_view text;
    const ListFileWrites& writes;
    std::vector<std::u16string_view> settingNames;
    std::size_t lastSetting = kNoKey;

    PassPlan(std::u16string_view text, const ListFileWrites& writes) : text(text), writes(writes) {
        settingNames.reserve(writes.head.size() + writes.tail.size());
        for (const auto& [name, value] : writes.head) settingNames.push_back(name);
        for (const auto& [name, value] : writes.tail) settingNames.push_back(name);
        if (!writes.tail.empty()) lastSetting = settingNames.size() - 1;
    }
    const std::u16string& settingValue(std::size_t at) const {
        return at < writes.head.size() ? writes.head[at].second : writes.tail[at - writes.head.size()].second;
    }
    std::uint32_t wanted(std::size_t g) const { return writes.groups[g].full ? kAllGroupKeys : kRatingKeys; }
};

// One bit per key a group has met. The groups of a piece of a list we wrote follow each
// other, so an array from the first group met holds them; a number far from it goes to a map.
class GroupBits {
public:
    std::uint32_t operator[](std::uint32_t g) const {
        if (g - base < dense.size()) return dense[g - base];  // below base: wraps, and misses
        if (far.empty()) return 0;
        const auto it = far.find(g);
        return it == far.end() ? 0 : it->second;
    }
    void add(std::uint32_t g, std::uint32_t bits) {
        if (dense.empty() && far.empty()) base = g;
        const std::uint32_t at = g - base;
        if (g >= base && at < dense.size() + 4096) {
            if (at >= dense.size()) dense.resize(at + 1, 0);
            dense[at] |= bits;
            return;
        }
        far[g] |= bits;
    }
    template <typename Visit>
    void forEach(Visit visit) const {
        for (std::size_t i = 0; i < dense.size(); ++i)
            if (dense[i]) visit(base + static_cast<std::uint32_t>(i), dense[i]);
        for (const auto& [g, bits] : far) visit(g, bits);
    }
    void clear() {
        dense.clear();
        far.clear();
    }

private:
    std::uint32_t base = 0;
    std::vector<std::uint32_t> dense;
    std::unordered_map<std::uint32_t, std::uint32_t> far;
};

// The first lines of names met: the keys of the groups, and the settings.
struct PassSeen {
    GroupBits keys;
    std::vector<bool> settings;
};

// One stretch of lines walked on its own. It cannot know what the lines before it held, so
// it takes the common case (inside our section, found, none of its names met yet) unless it
// is told otherwise; the pass checks that afterwards and walks it again when it was wrong.
struct PassPiece {
    std::size_t from = 0, to = 0;
    std::string out;  // its lines as they go out, without the keys our section lacks
    // Where in `out` the section ends (npos: not in this piece), the keys it lacks going
    // there, and whether a line of ours went out before that (blank lines held from the
    // pieces before then went out ahead of it).
    std::size_t endsOurs = std::string::npos;
    bool releasedFirst = false;
    bool inside = false, found = false;      // at its end
    std::size_t heldFrom = 0, heldTo = 0;    // blank lines of our section still held at its end
    bool changed = false;
    bool insideAtStart = false, foundAtStart = false;
};

// Walks the lines of [from, to) onto piece.out. `before` holds the names met by the lines
// before the piece (nullptr: none); `seen` gets the piece's own.
void walkPassPiece(const PassPlan& plan, bool keepOutput, const PassSeen* before, PassSeen& seen, PassPiece& piece) {
    const std::u16string_view text = plan.text;
    if (keepOutput) piece.out.reserve((piece.to - piece.from) * 2 + 4096);
    PassOutput output(text, keepOutput, std::move(piece.out));
    std::u16string value;
    const auto metBefore = [&](std::size_t g, std::uint32_t bit) {
        return (before && (before->keys[g] & bit)) || (seen.keys[g] & bit);
    };
    // A key of ours on its first line: written again unless it already reads as our value.
    const auto replace = [&](const SectionWalk& walk, std::u16string_view ours, bool counts) {
        const std::optional<std::u16string_view> stored = walk.storedValue();
        const ProfileLine& line = walk.current();
        if (stored && isStoredAs(*stored, ours)) {
            output.original(walk.start(), line.end, line.next);
            return;
        }
        if (counts) piece.changed = true;
        output.entry(walk.name(), {}, {}, ours);
    };
    // Blank lines at the end of our section stay after the keys added to it.
    std::size_t heldFrom = 0, heldTo = 0;
    const auto releaseBlanks = [&] {
        output.blankLines(heldFrom, heldTo);
        heldFrom = heldTo = 0;
    };

    SectionWalk walk(text, piece.from, piece.to, plan.writes.section, piece.insideAtStart, piece.foundAtStart);
    while (walk.next()) {
        const ProfileLine& line = walk.current();
        if (walk.endsOurs()) {
            piece.endsOurs = output.size();
            releaseBlanks();
        }
        if (!walk.inOurs()) {
            output.original(walk.start(), line.end, line.next);
            continue;
        }
        if (line.parts.kind == LineKind::Other && line.parts.blank) {
            if (heldTo == heldFrom) heldFrom = walk.start();
            heldTo = line.next;
            continue;
        }
        if (piece.endsOurs == std::string::npos) piece.releasedFirst = true;
        releaseBlanks();
        if (line.parts.kind != LineKind::Entry) {
            output.original(walk.start(), line.end, line.next);
            continue;
        }
        const std::u16string_view name = walk.name();
        if (const auto key = parseGroupKeyName(name); key && key->group < plan.writes.groups.size()) {
            const std::uint32_t bit = groupKeyBit(key->key);
            if ((plan.wanted(key->group) & bit) && !metBefore(key->group, bit)) {
                seen.keys.add(key->group, bit);
                groupKeyValue(*plan.writes.groups[key->group].record, key->key, value);
                replace(walk, value, true);
                continue;
            }
        } else if (!key) {
            const std::uint32_t at = indexOfName(plan.settingNames, name);
            if (at != kNoKey && !(before && before->settings[at]) && !seen.settings[at]) {
                seen.settings[at] = true;
                replace(walk, plan.settingValue(at), at != plan.lastSetting);
                continue;
            }
        }
        output.original(walk.start(), line.end, line.next);
    }
    piece.inside = walk.endedInOurs();
    piece.found = walk.foundOurs();
    piece.heldFrom = heldFrom;
    piece.heldTo = heldTo;
    piece.out = output.take();
}

}  // namespace

bool writeListFilePass(std::u16string_view text, std::size_t start, const ListFileWrites& writes,
                       const std::function<bool(std::string_view)>* sink, std::size_t chunkBytes,
                       bool& changed, std::size_t pieces, std::size_t threads) {
    // Beyond 32-bit offsets the document reads a text as empty; so does this.
    if (text.size() >= 0xFFFFFFFFu) text = {};
    start = std::min(start, text.size());
    const PassPlan plan(text, writes);
    PassOutput output(text, sink, chunkBytes);
    changed = false;

    // The pieces: some 260,000 units each (half a megabyte written), walked a few at a
    // time so that only their new bytes are held besides the text, and handed on in order.
    const std::size_t count = pieces ? pieces : std::max<std::size_t>(1, (text.size() - start) >> 18);
    const std::size_t atOnce =
        std::min(count, threads ? threads : parallelPieces(text.size() - start, std::size_t{1} << 20));
    const auto boundOf = [&](std::size_t k) {
        return k == 0 ? start : k == count ? text.size() : nextLineStart(text, start + (text.size() - start) / count * k);
    };
    const auto freshSeen = [&] {
        PassSeen seen;
        seen.settings.assign(plan.settingNames.size(), false);
        return seen;
    };
    PassSeen all = freshSeen();  // what the pieces handed on so far met
    std::vector<PassSeen> own(atOnce);
    for (PassSeen& seen : own) seen = freshSeen();
    const auto clear = [](PassSeen& seen) {
        seen.keys.clear();
        std::fill(seen.settings.begin(), seen.settings.end(), false);
    };

    // The keys the file lacks, at the end of our section in the order they are set.
    std::u16string value;
    const auto appendMissing = [&] {
        const auto setting = [&](std::size_t at) {
            if (all.settings[at]) return;
            if (at != plan.lastSetting) changed = true;
            output.entry(plan.settingNames[at], {}, {}, plan.settingValue(at));
        };
        for (std::size_t at = 0; at < writes.head.size(); ++at) setting(at);
        std::u16string digits;
        for (std::size_t g = 0; g < writes.groups.size(); ++g) {
            const std::uint32_t missing = plan.wanted(g) & ~all.keys[g];
            if (!missing) continue;
            digits.clear();
            appendDecimal(digits, static_cast<std::int32_t>(g));
            for (GroupKey key : kGroupWriteOrder) {
                if (!(missing & groupKeyBit(key))) continue;
                changed = true;
                groupKeyValue(*writes.groups[g].record, key, value);
                output.entry(u"song", digits, kGroupSuffixes[static_cast<std::size_t>(key)], value);
            }
        }
        for (std::size_t at = writes.head.size(); at < plan.settingNames.size(); ++at) setting(at);
    };
    // Blank lines of our section held back until a line of it follows, or until it ends.
    std::size_t heldFrom = 0, heldTo = 0;
    const auto releaseBlanks = [&] {
        output.blankLines(heldFrom, heldTo);
        heldFrom = heldTo = 0;
    };

    bool inside = false, found = false;
    std::vector<PassPiece> made(atOnce);
    runInOrder(
        count, atOnce,
        [&](std::size_t k, std::size_t slot) {
            PassPiece& piece = made[slot];
            std::string room = std::move(piece.out);  // the storage of the slot's last piece
            piece = PassPiece{};
            piece.out = std::move(room);
            piece.from = boundOf(k);
            piece.to = boundOf(k + 1);
            // The first piece of the text knows where it starts; the others take the usual case.
            piece.insideAtStart = piece.foundAtStart = k > 0;
            walkPassPiece(plan, sink != nullptr, nullptr, own[slot], piece);
        },
        [&](std::size_t, std::size_t slot) {
            PassPiece& piece = made[slot];
            PassSeen& seen = own[slot];
            // Walked on a guess that did not hold: walked again, here, knowing what came before.
            bool again = piece.insideAtStart != inside || piece.foundAtStart != found;
            if (!again) seen.keys.forEach([&](std::uint32_t g, std::uint32_t bits) { again = again || (all.keys[g] & bits); });
            for (std::size_t at = 0; !again && at < seen.settings.size(); ++at) again = seen.settings[at] && all.settings[at];
            if (again) {
                clear(seen);
                PassPiece redo;
                redo.out = std::move(piece.out);
                redo.from = piece.from;
                redo.to = piece.to;
                redo.insideAtStart = inside;
                redo.foundAtStart = found;
                walkPassPiece(plan, sink != nullptr, &all, seen, redo);
                piece = std::move(redo);
            }
            seen.keys.forEach([&](std::uint32_t g, std::uint32_t bits) { all.keys.add(g, bits); });
            for (std::size_t at = 0; at < seen.settings.size(); ++at)
                if (seen.settings[at]) all.settings[at] = true;
            clear(seen);
            changed = changed || piece.changed;

            const std::string_view out = piece.out;
            const bool anyEvent = piece.releasedFirst || piece.endsOurs != std::string::npos;
            if (!anyEvent) {
                // Nothing of our section but blank lines: they join those held already.
                output.bytes(out);
                if (piece.heldTo > piece.heldFrom) {
                    if (heldTo == heldFrom) heldFrom = piece.heldFrom;
                    heldTo = piece.heldTo;
                }
            } else if (!piece.releasedFirst) {
                // Our section ends before any line of it in this piece: its keys, then every
                // blank line held, then the piece.
                output.bytes(out.substr(0, piece.endsOurs));
                appendMissing();
                releaseBlanks();
                output.bytes(out.substr(piece.endsOurs));
                heldFrom = piece.heldFrom;
                heldTo = piece.heldTo;
            } else {
                releaseBlanks();
                if (piece.endsOurs == std::string::npos) {
                    output.bytes(out);
                } else {
                    output.bytes(out.substr(0, piece.endsOurs));
                    appendMissing();
                    output.bytes(out.substr(piece.endsOurs));
                }
                heldFrom = piece.heldFrom;
                heldTo = piece.heldTo;
            }
            inside = piece.inside;
            found = piece.found;
        });
    if (inside) {
        appendMissing();
        releaseBlanks();
    } else if (!found) {
        output.header(trimProfileBlanks(writes.section));
        appendMissing();
    }
    return output.finish();
}
