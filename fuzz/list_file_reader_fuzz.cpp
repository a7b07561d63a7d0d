// The list-file reader on arbitrary bytes: parsing, lookups and a load must neither crash nor
// hang, and any value we set must read back as written (breaks turned into blanks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/oracle/ini_document.h"
#include "tests/oracle/list_file_document.h"
#include "persist/list_file.h"
#include "persist/list_file_autosave.h"
#include "persist/ini_codec.h"
#include "persist/ini_rules.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout.h"

namespace {

std::u16string latin1(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) out.push_back(c);
    return out;
}

// One file with an identity, so that a save after the load walks the text once instead of
// merging a parsed document.
struct OneFile : ListFileStorage {
    std::string content;
    std::uint64_t version = 1;
    ReadStatus read(const std::u16string&, std::string& bytes) override {
        bytes = content;
        return ReadStatus::Ok;
    }
    bool replace(const std::u16string&, const std::string& bytes) override {
        content = bytes;
        ++version;
        return true;
    }
    std::optional<FileStamp> lastStamp() const override { return FileStamp{true, 0, version, 1, 7}; }
    bool keepAside(const std::u16string&) override { return true; }  // the input itself stays
};

// The same file, whose identity a save can ask without reading it: a save onto it as the load
// left it writes from the layout kept then.
struct KnownFile : OneFile {
    int reads = 0;
    ReadStatus read(const std::u16string& path, std::string& bytes) override {
        ++reads;
        return OneFile::read(path, bytes);
    }
    std::optional<FileStamp> currentStamp(const std::u16string&) override { return lastStamp(); }
};

// A session's changes: a song added, the first one rated up.
void playSome(PluginState& state, const std::u16string& title) {
    auto added = std::make_unique<SongRecord>();
    added->title = title;
    added->path = u"D:\\new.mp3";
    added->rating = 40;
    added->dirty = 1;
    state.songs.append(std::move(added));
    if (state.songs.count() > 1) state.songs.get(0)->rating += 50;
}

bool sameSongs(const SongStore& a, const SongStore& b) {
    if (a.count() != b.count()) return false;
    for (std::int32_t n = 0; n < a.count(); ++n) {
        const SongRecord& x = *a.get(n);
        const SongRecord& y = *b.get(n);
        if (x.title != y.title || x.path != y.path || x.pathHash != y.pathHash || x.rating != y.rating ||
            x.newness != y.newness || x.playCount != y.playCount || x.playLength != y.playLength ||
            x.sizeKb != y.sizeKb || x.songLength != y.songLength || !(x.firstPlayed == y.firstPlayed) ||
            !(x.lastPlayed == y.lastPlayed) || !(x.created == y.created) || x.listFileIndex != y.listFileIndex)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    IniDocument doc = IniDocument::parse(bytes, latin1);
    const IniDocument doc0 = IniDocument::parse(bytes, latin1);
    (void)doc.readInt(u"ml_ex", u"total", 0);
    (void)doc.readString(u"ml_ex", u"song0title", u"x", 3);

    // A numbered key read through its shape answers as its whole name does.
    const IniDocument::Shape title = doc.shape(u"ml_ex", u"song", u"title");
    for (std::uint32_t n : {0u, 1u, 2u, 9u, 100u, 2147483647u}) {
        const std::string digits = std::to_string(n);
        const std::u16string name = u"song" + std::u16string(digits.begin(), digits.end()) + u"title";
        if (doc.readString(title, n, u"d", 40) != doc.readString(u"ml_ex", name, u"d", 40)) std::abort();
        if (doc.readInt(title, n, 5) != doc.readInt(u"ml_ex", name, 5)) std::abort();
    }

    // A value taken from the input itself, set on top of its own file.
    const std::u16string value = latin1(bytes.substr(0, std::min<std::size_t>(size, 64)));
    doc.setValue(u"ml_ex", u"song0title", value);
    const IniDocument back = IniDocument::parse(doc.serialize(), latin1);
    std::u16string expected = value;
    for (char16_t& c : expected)
        if (c == u'\r' || c == u'\n' || c == u'\0') c = u' ';
    if (back.readString(u"ml_ex", u"song0title") != expected) std::abort();

    Services services;
    services.localNow = [] { return FileTime::from(133'000'000'000'000'000ull); };
    services.ansiToUtf16 = latin1;
    OneFile storage;
    storage.content.assign(bytes);
    PluginState state;
    state.listFilePath = u"list.ini";
    loadListFile(state, services, storage);

    // The layout the scan's walks record, each piece on its own, handed the text a few lines at a
    // time, is the one the lines recorded one by one give.
    {
        std::u16string units((size + 1) / 2, u'\0');
        if (size > 0) std::memcpy(units.data(), data, size);
        const DecodedUnits text = decodeProfileUnits(std::move(units), size, latin1);
        ListLayout byLines, byWalks;
        ListLayoutRecorder lines(byLines, u"ml_ex");
        lines.add(text.text, text.start, true);
        lines.finish();
        ListLayoutRecorder walks(byWalks, u"ml_ex");
        ListFileScan scan(u"ml_ex", listFileSettingNames(), 2 + size % 3);
        scan.recordLayout(walks);
        const std::size_t linesPerAdd = 1 + size % 11;
        std::size_t from = 0, pos = text.start;
        do {
            for (std::size_t n = 0; n < linesPerAdd && pos < text.text.size(); ++n) pos = parseProfileLine(text.text, pos).next;
            scan.add(std::u16string_view(text.text).substr(from, pos - from), from == 0 ? text.start : 0,
                     pos >= text.text.size());
            from = pos;
        } while (pos < text.text.size());
        walks.finish();
        if (!(byLines == byWalks)) std::abort();
    }

    // The one-pass load and save answer as the document does: the same records, the same bytes.
    PluginState byDocument;
    readListFile(doc0, byDocument, services.localNow());
    if (!sameSongs(state.songs, byDocument.songs) || state.totals.plays != byDocument.totals.plays ||
        state.settings.widths != byDocument.settings.widths)
        std::abort();

    // Saved onto the file it read, without reading it again: the oracle's bytes.
    {
        KnownFile known;
        known.content.assign(bytes);
        PluginState again;
        again.listFilePath = u"list.ini";
        loadListFile(again, services, known);
        playSome(again, value);
        IniDocument oracle = IniDocument::parse(bytes, latin1);
        bool changed = false;
        applyListFileWrites(oracle, again, services.localNow(), changed);
        const std::uint64_t before = known.version;
        if (!snapshotListFile(again, services, known) || known.reads != 1) std::abort();
        if (known.version != before && known.content != oracle.serialize()) std::abort();
        if ((known.version != before) != (changed || !bytes.starts_with("\xFF\xFE"))) std::abort();

        // The autosave's worker writes from the file's text, read in pieces, the oracle's bytes,
        // and hands back the layout of what it wrote: quit then writes from that without
        // reading, the oracle's bytes again.
        playSome(again, value);
        IniDocument byWorker = IniDocument::parse(known.content, latin1);
        applyListFileWrites(byWorker, again, services.localNow(), changed);
        AutosaveJob job;
        if (prepareAutosave(again, services, known, job) == AutosavePlan::Worker) {
            const AutosaveOutcome outcome = runAutosave(job, known, latin1);
            if (outcome.kind == AutosaveOutcome::Kind::Written && known.content != byWorker.serialize()) std::abort();
            finishAutosave(again, job, outcome);
        }
        const int readsBefore = known.reads;
        const bool layoutKept = again.listFileSync.layout != nullptr;
        if (layoutKept) {
            // Its runs of groups cut into ranges of a group or two on a few threads: the bytes
            // and the outcome of one walk.
            const ListLayout& layout = *again.listFileSync.layout;
            std::vector<std::int32_t> writtenAs;
            const ListFileWrites plan = planListFileWrites(again, services.localNow(), writtenAs, layout.byteCount == 0);
            const auto write = [&](std::size_t rangeGroups, std::size_t threads, LayoutWrite& result) {
                std::string out;
                const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
                    out += piece;
                    return true;
                };
                bool changedNow = false;
                result = writeFromLayout(layout, again.songs, plan, &sink, 512, changedNow, nullptr, rangeGroups, threads);
                return out;
            };
            LayoutWrite oneWalk = LayoutWrite::Done, inRanges = LayoutWrite::Done;
            const std::string whole = write(SIZE_MAX, 0, oneWalk);
            for (const std::size_t rangeGroups : {1, 2}) {
                // A write resting on a record changed since is thrown away, however far it got.
                const std::string cut = write(rangeGroups, 3, inRanges);
                if (inRanges != oneWalk || (inRanges != LayoutWrite::NeedsText && cut != whole)) std::abort();
            }
        }
        IniDocument atQuit = IniDocument::parse(known.content, latin1);
        applyListFileWrites(atQuit, again, services.localNow(), changed);
        if (!saveListFile(again, services, known) || known.content != atQuit.serialize()) std::abort();
        if (layoutKept && known.reads != readsBefore) std::abort();
    }
    // Another player rewrites the file after the load (a count changed), and this run cleared
    // its last song meanwhile: the worker reads the file for the merge and hands back its
    // layout, tied to the merged records; quit writes from it, the oracle's bytes, and reads
    // nothing more unless a line it keeps rests on a record changed since.
    {
        KnownFile known;
        known.content.assign(bytes);
        PluginState merged;
        merged.listFilePath = u"list.ini";
        loadListFile(merged, services, known);
        playSome(merged, value);
        if (merged.songs.count() > 2) {
            const std::int32_t last = merged.songs.count() - 2;
            rememberCleared(merged.listFileSync, *merged.songs.get(last), services.localNow());
            merged.songs.destroyAt(last);
        }
        IniDocument theirs = IniDocument::parse(bytes, latin1);
        theirs.setValue(u"ml_ex", u"song0playcount", u"7");
        known.content = theirs.serialize();
        ++known.version;
        AutosaveJob job;
        if (prepareAutosave(merged, services, known, job) != AutosavePlan::Worker || !job.readForMerge) std::abort();
        finishAutosave(merged, job, runAutosave(job, known, latin1));
        const int readsBefore = known.reads;
        IniDocument atQuit = IniDocument::parse(known.content, latin1);
        bool changed = false;
        applyListFileWrites(atQuit, merged, services.localNow(), changed);
        if (!saveListFile(merged, services, known) || known.content != atQuit.serialize()) std::abort();
        if (known.reads != readsBefore) std::abort();
    }
    // The worker's first write after a load: a dry walk over the pieces tells whether the
    // file already holds it (an 8-bit one is written regardless), then the write: the oracle's.
    {
        KnownFile known;
        known.content.assign(bytes);
        PluginState first;
        first.listFilePath = u"list.ini";
        loadListFile(first, services, known);
        if (size % 2) playSome(first, value);
        IniDocument oracle = IniDocument::parse(bytes, latin1);
        bool changed = false;
        applyListFileWrites(oracle, first, services.localNow(), changed);
        AutosaveJob job;
        if (prepareAutosave(first, services, known, job) == AutosavePlan::Worker) {
            const std::uint64_t before = known.version;
            const AutosaveOutcome outcome = runAutosave(job, known, latin1);
            const bool written = changed || !bytes.starts_with("\xFF\xFE");
            if (outcome.kind != (written ? AutosaveOutcome::Kind::Written : AutosaveOutcome::Kind::Unchanged)) std::abort();
            if ((known.version != before) != written) std::abort();
            if (written && known.content != oracle.serialize()) std::abort();
        }
    }
    auto added = std::make_unique<SongRecord>();
    added->title = value;
    added->path = u"D:\\new.mp3";
    added->rating = 40;
    added->dirty = 1;
    state.songs.append(std::move(added));
    if (state.songs.count() > 1) state.songs.get(0)->rating += 50;
    IniDocument reference = IniDocument::parse(bytes, latin1);
    bool changed = false;
    applyListFileWrites(reference, state, services.localNow(), changed);
    if (!saveListFile(state, services, storage) || storage.content != reference.serialize()) std::abort();
    return 0;
}
