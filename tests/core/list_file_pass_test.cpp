// The one-pass load and save held to the document they replace on every path that matters:
// on each file below, a start gives the same records as reading the parsed document, and a
// save gives the same bytes as editing and serializing it.
#include "persist/list_file.h"
#include "persist/list_file_autosave.h"
#include "tests/oracle/list_file_document.h"
#include "tests/oracle/list_file_text_pass.h"
#include "tests/core/text_bytes.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout.h"
#include "persist/list_text_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tracking/registration.h"

namespace {

std::string ansi(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
}

// One file whose identity changes with each write, as the platform's does; its reads counted.
struct OneFile : ListFileStorage {
    std::string content;
    std::uint64_t version = 1;
    std::optional<FileStamp> last;
    int readCalls = 0;
    FileStamp stamp() const { return FileStamp{true, content.size(), version, 1, 7}; }
    ReadStatus read(const std::u16string&, std::string& bytes) override {
        ++readCalls;
        bytes = content;
        last = stamp();
        return ReadStatus::Ok;
    }
    bool replace(const std::u16string&, const std::string& bytes) override {
        content = bytes;
        ++version;
        last = stamp();
        return true;
    }
    std::optional<FileStamp> lastStamp() const override { return last; }
    std::optional<FileStamp> currentStamp(const std::u16string&) override { return stamp(); }
    std::vector<std::string> keptAside;
    bool keepAside(const std::u16string&) override {
        keptAside.push_back(content);
        return true;
    }
};

constexpr std::uint64_t kNowMinutes = 221'878'080ull;  // 2024-01-01 00:00, local minutes since 1601

Services services() {
    Services s;
    s.localNow = [] { return FileTime::from(kNowMinutes * kFileTimeUnitsPerMinute + 12345); };
    s.ansiToUtf16 = latin1;
    return s;
}

std::u16string num(long long v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

std::unique_ptr<SongRecord> newSong(std::u16string title, std::int32_t rating) {
    auto r = std::make_unique<SongRecord>();
    r->path = u"D:\\music\\" + title + u".mp3";
    r->title = std::move(title);
    r->pathHash = PathHash(r->path);
    r->rating = rating;
    r->newness = 900;
    r->playCount = 2;
    r->created = FileTime::from(0x01D9'0000'1234'5678ull);
    r->dirty = 1;
    return r;
}

// A list as a save of ours writes it, `songs` long, with a foreign section after it.
std::u16string ourList(int songs) {
    OneFile file;
    file.content = utf16le(u"[other]\r\nkeep=1\r\n");
    PluginState state;
    state.listFilePath = u"list.ini";
    for (int i = 0; i < songs; ++i) {
        auto r = newSong(u"Song " + num(i) + u" of a list written by us", 100 + i);
        r->firstPlayed = FileTime::from(0x01DA'0000'0000'0000ull + static_cast<std::uint64_t>(i));
        state.songs.append(std::move(r));
    }
    const Services s = services();
    saveListFile(state, s, file);
    std::u16string text;
    for (std::size_t i = 2; i + 1 < file.content.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(file.content[i]) |
                                             (static_cast<unsigned char>(file.content[i + 1]) << 8)));
    return text;
}

// A list of ours that a hand went through: a blank line and a comment inside a group, a key
// of an earlier group again, keys out of order and in other spellings, a section of ours
// again after a foreign one, so that every piece edge of a walk falls somewhere odd.
std::u16string editedList() {
    const std::u16string ours = ourList(40);
    std::vector<std::u16string> lines;
    for (std::size_t at = 0; at < ours.size();) {
        const std::size_t end = ours.find(u"\r\n", at);
        lines.emplace_back(ours.substr(at, end - at));
        at = end == std::u16string::npos ? ours.size() : end + 2;
    }
    std::u16string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i] + u"\r\n";
        if (i == 60) text += u"\r\n; a note\r\n";
        if (i == 200) text += u"song3rating=1\r\nsong3title=again\r\n";
        if (i == 300) text += u"SONG20PATH=D:\\other.mp3\r\nsong21rating=007\r\n";
        if (i == 400) text += u"song22rating = 5\r\nsong7000rating=3\r\n";
    }
    text += u"[foreign]\r\nsong1rating=3\r\n[ML_EX]\r\nsong2title=second section\r\n";
    return text;
}

struct Case {
    const char* name;
    std::string bytes;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

std::vector<Case> cases() {
    using namespace std::string_literals;
    const std::u16string handMade =
        u"; before any section\r\nsong0rating=999\r\n[other]\r\nsong0rating=1\r\n"
        u"[ ML_EX ]\r\ntotal=5\r\nsecs=221870000\r\n"
        u"SONG0TITLE = \"  Spaced  \"\r\nsong0tlen=20\r\nsong0path=D:\\a.mp3\r\nsong0plen=8\r\n"
        u"song0rating=500\nsong0rating=7\rsong1rating\r\nsong01rating=3\r\nsong1 rating=4\r\n"
        u"song2rating=\"12\"\r\nsong3rating=40\0junk\r\nsong3old=5\r\nsong3title=cut\0here\r\nsong3tlen=20\r\nsong4rating=-3\r\n\r\n  \r\n"
        u"sortcol=2\r\nSortCol=5\r\ncwids2=x\r\nshowsize=0\r\n; comment at the end\r\n\r\n \r\n"
        u"[ml_ex]\r\nsong0playcount=9\r\n\r\n[third]\r\nk=v"s;  // "s": the NUL stays in
    return {
        {"empty UTF-16 file", utf16le(u"")},
        {"empty ANSI file", ""},
        {"a list we wrote", utf16le(ourList(3))},
        {"a list crossing the write pieces", utf16le(ourList(2500))},
        {"hand-edited: duplicates, cases, quotes, NUL, mixed line ends", utf16le(handMade)},
        {"the same in ANSI", ansi(handMade)},
        {"no section of ours", utf16le(u"[a]\r\nx=1\r\n\r\n")},
        {"our section last, without a line end", utf16le(u"[a]\r\nx=1\r\n[ml_ex]")},
        {"only blank lines in our section", utf16le(u"[ml_ex]\r\n\r\n\r\n[b]\r\ny=2\r\n")},
        {"keys of our names in a section after ours",
         utf16le(u"[ml_ex]\r\ntotal=2\r\nsong0rating=5\r\n[later]\r\nsong0rating=9\r\nsong1rating=8\r\n"
                 u"song1title=not ours\r\nplays=4\r\n[ml_ex]\r\nsong1playcount=3\r\n")},
        {"far groups", utf16le(u"[ml_ex]\r\nsecs=221878000\r\ntotal=2000000000\r\nsong1999999999rating=50\r\n"
                               u"song600rating=20\r\nsong600title=far\r\nsong0rating=30\r\n")},
        {"a list we wrote, edited among its groups", utf16le(editedList())},
        {"a far group's keys apart, among near ones",
         utf16le(u"[ml_ex]\r\nsecs=221878000\r\ntotal=999999\r\nsong900000rating=50\r\nsong1rating=2\r\n"
                 u"song900000title=far\r\nsong0rating=30\r\nsong900000path=D:\\far.mp3\r\nsong900000rating=7\r\n"
                 u"song900000createdl=9\r\nsong1title=near\r\n")},
        {"groups far past those before them",
         utf16le(u"[ml_ex]\r\nsong5title=a\r\n; a group in two runs\r\nsong5path=b\r\nsong4098rating=1\r\n"
                 u"song6000rating=2\r\nsong6000old=0\r\nsong6001rating=3\r\n[b]\r\nx=1\r\n")},
    };
}

// Every field a load gives a record.
void expectSameSongs(const SongStore& a, const SongStore& b) {
    ASSERT_EQ(a.count(), b.count());
    for (std::int32_t n = 0; n < a.count(); ++n) {
        const SongRecord& x = *a.get(n);
        const SongRecord& y = *b.get(n);
        SCOPED_TRACE(n);
        EXPECT_EQ(x.title, y.title);
        EXPECT_EQ(x.path, y.path);
        EXPECT_EQ(x.pathHash, y.pathHash);
        EXPECT_EQ(x.rating, y.rating);
        EXPECT_EQ(x.newness, y.newness);
        EXPECT_EQ(x.iconState, y.iconState);
        EXPECT_EQ(x.playCount, y.playCount);
        EXPECT_EQ(x.playLength, y.playLength);
        EXPECT_EQ(x.sizeKb, y.sizeKb);
        EXPECT_EQ(x.songLength, y.songLength);
        EXPECT_EQ(x.firstPlayed, y.firstPlayed);
        EXPECT_EQ(x.lastPlayed, y.lastPlayed);
        EXPECT_EQ(x.created, y.created);
        EXPECT_EQ(x.listFileIndex, y.listFileIndex);
    }
}

// A session's worth of changes: a song played (written in full), one only rated, one
// dropped, a new one with a title that needs quoting, new widths and counts.
void playSomeSongs(PluginState& state) {
    if (state.songs.count() > 0) {
        state.songs.get(0)->rating += 100;
        state.songs.get(0)->playCount += 1;
        state.songs.get(0)->dirty = 1;
    }
    if (state.songs.count() > 1) state.songs.get(1)->rating += 7;
    if (state.songs.count() > 2) state.songs.get(2)->rating = 0;
    state.songs.append(newSong(u"\"quoted\" and a break\r ", 60));
    state.settings.widthsDirty = true;
    state.settings.widths[3] = 77;
    state.totals.plays += 1;
}

class ListFilePass : public testing::TestWithParam<Case> {};

// A file's bytes as the load decodes them.
DecodedUnits decodedText(const std::string& bytes) {
    std::u16string units((bytes.size() + 1) / 2, u'\0');
    if (!bytes.empty()) std::memcpy(units.data(), bytes.data(), bytes.size());
    return decodeProfileUnits(std::move(units), bytes.size(), latin1);
}

// How many pieces to cut a text into: a small one at every line, a big one at a few numbers
// that fall anywhere.
std::vector<std::size_t> pieceCounts(std::u16string_view text) {
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')) + 2;
    std::vector<std::size_t> counts{2, 3, 5, 8, 13};
    if (lines < 100)
        for (std::size_t pieces = 4; pieces <= lines + 2; ++pieces) counts.push_back(pieces);
    return counts;
}

TEST_P(ListFilePass, LoadsAndSavesExactlyAsTheDocumentDoes) {
    const Services s = services();
    const FileTime now = s.localNow();
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "after a session" : "nothing changed");
        OneFile file;
        file.content = GetParam().bytes;
        PluginState state;
        state.listFilePath = u"list.ini";
        loadListFile(state, s, file);

        PluginState byDocument;
        readListFile(IniDocument::parse(GetParam().bytes, latin1), byDocument, now);
        expectSameSongs(state.songs, byDocument.songs);
        EXPECT_EQ(state.settings.widths, byDocument.settings.widths);
        EXPECT_EQ(state.settings.sortColumn, byDocument.settings.sortColumn);
        EXPECT_EQ(state.settings.showSize, byDocument.settings.showSize);
        EXPECT_EQ(state.totals.plays, byDocument.totals.plays);
        // The save below takes the one-pass path only for a file nobody changed since.
        ASSERT_TRUE(state.listFileSync.read && state.listFileSync.stamp == file.stamp());

        if (session) playSomeSongs(state);
        IniDocument expected = IniDocument::parse(GetParam().bytes, latin1);
        bool changed = false;
        applyListFileWrites(expected, state, now, changed);
        const std::string expectedBytes = expected.serialize();

        // The autosave writes only what changed (and always an ANSI file, to turn it UTF-16).
        const std::uint64_t before = file.version;
        ASSERT_TRUE(snapshotListFile(state, s, file));
        const bool unicode = GetParam().bytes.starts_with("\xFF\xFE");
        EXPECT_EQ(file.version != before, changed || !unicode);
        if (file.version != before) {
            EXPECT_EQ(file.content, expectedBytes);
        }
        // A minute later, with nothing new, only the save time would differ: nothing is written.
        Services later = s;
        later.localNow = [] { return FileTime::from((kNowMinutes + 1) * kFileTimeUnitsPerMinute); };
        const std::uint64_t written = file.version;
        ASSERT_TRUE(snapshotListFile(state, later, file));
        EXPECT_EQ(file.version, written);

        // Quit writes every time; the same bytes again after the autosave's own write.
        file.content = GetParam().bytes;
        state.listFileSync.stamp = file.stamp();
        IniDocument again = IniDocument::parse(GetParam().bytes, latin1);
        applyListFileWrites(again, state, now, changed);
        const std::string quitBytes = again.serialize();
        ASSERT_TRUE(saveListFile(state, s, file));
        EXPECT_EQ(file.content, quitBytes);
    }
}

// A big file is walked in pieces at once, each starting at a line of its own: wherever the
// cuts fall (inside a group, between the halves of a CR LF, on a header, in a run of blank
// lines), the pieces put together read what one walk reads.
TEST_P(ListFilePass, ReadsTheSameInAnyNumberOfPieces) {
    const DecodedUnits text = decodedText(GetParam().bytes);
    const FileTime now = services().localNow();
    PluginState whole;
    readListFile(ListFileScan(text.text, text.start, u"ml_ex", listFileSettingNames(), 1), whole, now);
    for (const std::size_t pieces : pieceCounts(text.text)) {
        SCOPED_TRACE(pieces);
        PluginState cut;
        readListFile(ListFileScan(text.text, text.start, u"ml_ex", listFileSettingNames(), pieces), cut, now);
        expectSameSongs(cut.songs, whole.songs);
        EXPECT_EQ(cut.settings.widths, whole.settings.widths);
        EXPECT_EQ(cut.settings.sortColumn, whole.settings.sortColumn);
        EXPECT_EQ(cut.settings.showSize, whole.settings.showSize);
        EXPECT_EQ(cut.totals.plays, whole.totals.plays);
        EXPECT_EQ(cut.totals.playTime, whole.totals.playTime);
    }
}

// The save's walk in pieces: each guesses it starts inside our section with none of its
// names met, and is walked again when that was wrong (a duplicate name across a cut, a
// piece before our section or after it). Whatever the cuts, the bytes and the answer to
// "changed" are those of one walk.
TEST_P(ListFilePass, WritesTheSameInAnyNumberOfPieces) {
    const DecodedUnits text = decodedText(GetParam().bytes);
    PluginState state;
    readListFile(ListFileScan(text.text, text.start, u"ml_ex", listFileSettingNames(), 1), state,
                 services().localNow());
    playSomeSongs(state);
    ListFileWrites writes;
    writes.section = u"ml_ex";
    writes.head = {{u"sortcol", u"3"}, {u"cwids3", u"77"}};
    writes.tail = {{u"total", num(state.songs.count())}, {u"secs", u"221878080"}};
    for (std::int32_t n = 0; n < state.songs.count(); ++n) writes.groups.push_back({state.songs.get(n), n % 3 == 0});

    const auto write = [&](std::size_t pieces, bool& changed) {
        std::string out;
        const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
            out += piece;
            return true;
        };
        EXPECT_TRUE(writeListFilePass(text.text, text.start, writes, &sink, 4096, changed, pieces));
        bool dryChanged = !changed;
        writeListFilePass(text.text, text.start, writes, nullptr, 0, dryChanged, pieces);
        EXPECT_EQ(dryChanged, changed);
        return out;
    };
    bool wholeChanged = false;
    const std::string whole = write(1, wholeChanged);
    for (const std::size_t pieces : pieceCounts(text.text)) {
        SCOPED_TRACE(pieces);
        bool changed = !wholeChanged;
        EXPECT_EQ(write(pieces, changed), whole);
        EXPECT_EQ(changed, wholeChanged);
    }
}

// A save onto a file this run read or wrote, written from the store and the layout kept of
// the file instead of the file's text: the same bytes and the same answer to "changed" as the
// walk over the text, before and after a session, written in full or in part; and the layout
// of what it wrote writes the next save exactly as a walk over the written file does.
TEST_P(ListFilePass, WritesFromItsLayoutWhatTheWalkOverTheTextWrites) {
    const FileTime now = services().localNow();
    const auto bytesOf = [](const DecodedUnits& text, const ListFileWrites& writes, bool& changed) {
        std::string out;
        const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
            out += piece;
            return true;
        };
        EXPECT_TRUE(writeListFilePass(text.text, text.start, writes, &sink, 4096, changed, 1));
        return out;
    };
    const auto fromLayout = [](const ListLayout& layout, const SongStore& songs, const ListFileWrites& writes,
                               bool& changed, ListLayout* next) {
        std::string out;
        const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
            out += piece;
            return true;
        };
        bool dry = false;
        EXPECT_EQ(writeFromLayout(layout, songs, writes, nullptr, 0, dry, nullptr), LayoutWrite::Done);
        EXPECT_EQ(writeFromLayout(layout, songs, writes, &sink, 300, changed, next), LayoutWrite::Done);
        changed = dry;
        return out;
    };
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "after a session" : "nothing changed");
        const DecodedUnits text = decodedText(GetParam().bytes);
        const ListFileScan scan(text.text, text.start, u"ml_ex", listFileSettingNames(), 1);
        PluginState state;
        readListFile(scan, state, now);
        ListLayout layout;
        ListLayoutRecorder recorder(layout, u"ml_ex");
        recorder.add(text.text, text.start, true);
        recorder.finish();
        bindListLayout(layout, scan, state.songs);
        if (session) playSomeSongs(state);
        for (const int fullEvery : {1, 3, 1000}) {
            SCOPED_TRACE(fullEvery);
            ListFileWrites writes;
            writes.section = u"ml_ex";
            writes.head = {{u"sortcol", u"3"}, {u"cwids3", u"77"}};
            writes.tail = {{u"total", num(state.songs.count())}, {u"secs", u"221878080"}};
            for (std::int32_t n = 0; n < state.songs.count(); ++n)
                writes.groups.push_back({state.songs.get(n), session && n % fullEvery == 0});
            bool changed = false, expectedChanged = false;
            ListLayout next;
            const std::string written = fromLayout(layout, state.songs, writes, changed, &next);
            ASSERT_EQ(written, bytesOf(text, writes, expectedChanged));
            EXPECT_EQ(changed, expectedChanged);

            // The next save, onto what was written, with the rating of every song raised.
            const DecodedUnits again = decodedText(written);
            for (std::int32_t n = 0; n < state.songs.count(); ++n) state.songs.get(n)->rating += 1;
            const std::string second = fromLayout(next, state.songs, writes, changed, nullptr);
            EXPECT_EQ(second, bytesOf(again, writes, expectedChanged));
            EXPECT_EQ(changed, expectedChanged);
            for (std::int32_t n = 0; n < state.songs.count(); ++n) state.songs.get(n)->rating -= 1;
        }
    }
}

// The file as the autosave's worker reads it: in pieces of `served` bytes, the file
// replaced by another program once `movedAfter` reads have been served (0: never), and every
// read started over after its first restartBytes (0: never), as the platform's storage does
// after a lock.
struct WorkerFile : OneFile {
    std::size_t served = SIZE_MAX;
    int reads = 0, movedAfter = 0;
    std::size_t restartBytes = 0;
    ReadStatus readPieces(const std::u16string& path, std::size_t, PieceReader& reader) override {
        ++reads;
        if (restartBytes > 0 && content.size() > restartBytes) {
            reader.begin(content.size());
            std::memcpy(reader.room(restartBytes), content.data(), restartBytes);
            reader.took(restartBytes);
        }
        const ReadStatus status = ListFileStorage::readPieces(path, std::min(served, content.size() + 1), reader);
        if (reads == movedAfter) {
            ++version;  // someone else's write, as the read ends
            last = stamp();
        }
        return status;
    }
};

// The autosave's worker reads the file in pieces, walks them with the one writer as they come
// and writes as it goes: on every file, cut anywhere, the document's bytes and its answer to
// "changed" (an 8-bit file is always written, to turn it UTF-16), first with the dry walk that
// finds out whether anything changed, then with the write alone; and the layout it hands back
// writes the quit that follows without a read, the same bytes again.
TEST_P(ListFilePass, TheWorkersWriteFromPiecesIsTheDocuments) {
    const Services s = services();
    const FileTime now = s.localNow();
    for (const std::size_t served : {std::size_t{7}, std::size_t{1000}, SIZE_MAX}) {
        for (const bool session : {false, true}) {
            SCOPED_TRACE(testing::Message() << "pieces of " << served << (session ? ", after a session" : ""));
            WorkerFile file;
            file.content = GetParam().bytes;
            PluginState state;
            state.listFilePath = u"list.ini";
            loadListFile(state, s, file);
            file.served = served;
            if (session) playSomeSongs(state);
            IniDocument expected = IniDocument::parse(file.content, latin1);
            bool changed = false;
            applyListFileWrites(expected, state, now, changed);

            AutosaveJob job;
            ASSERT_EQ(prepareAutosave(state, s, file, job), AutosavePlan::Worker);
            const std::uint64_t before = file.version;
            const AutosaveOutcome outcome = runAutosave(job, file, latin1);
            const bool unicode = GetParam().bytes.starts_with("\xFF\xFE");
            const bool written = changed || !unicode;
            ASSERT_EQ(outcome.kind, written ? AutosaveOutcome::Kind::Written : AutosaveOutcome::Kind::Unchanged);
            EXPECT_EQ(file.version != before, written);
            if (written) {
                EXPECT_EQ(file.content, expected.serialize());
            }
            finishAutosave(state, job, outcome);

            // The next turn knows the file holds an older content: it writes without a dry walk.
            state.songs.append(newSong(u"later", 77));
            IniDocument next = IniDocument::parse(file.content, latin1);
            applyListFileWrites(next, state, now, changed);
            file.reads = 0;
            AutosaveJob again;
            ASSERT_EQ(prepareAutosave(state, s, file, again), AutosavePlan::Worker);
            ASSERT_EQ(runAutosave(again, file, latin1).kind, AutosaveOutcome::Kind::Written);
            EXPECT_EQ(file.reads, 1);
            EXPECT_EQ(file.content, next.serialize());
        }
    }
}

// Each read of the worker's checks the file's identity: another program's write before the
// dry walk ends, or before the write's own read ends, leaves the file as that program wrote
// it and sends the job back for a merge. A read started over before anything went out is
// walked again from the top; once bytes went out, the write is given up, and the file stays.
TEST(ListFileAutosave, EachReadOfTheWorkersWriteChecksTheFile) {
    const Services s = services();
    struct Row {
        const char* what;
        int movedAfter;
        bool session;  // false: a dry walk comes first
        bool restartLate;  // the read starts over after half the file, else after its first 4 KB
        bool restart;
        AutosaveOutcome::Kind kind;
    };
    const Row rows[] = {
        {"moved before the dry walk ended", 1, false, false, false, AutosaveOutcome::Kind::ChangedOnDisk},
        {"moved before the write's read ended, after a dry walk", 2, false, false, false,
         AutosaveOutcome::Kind::ChangedOnDisk},
        {"moved during the write's own read", 1, true, false, false, AutosaveOutcome::Kind::ChangedOnDisk},
        {"started over before bytes went out", 0, true, false, true, AutosaveOutcome::Kind::Written},
        {"started over once bytes went out", 0, true, true, true, AutosaveOutcome::Kind::Failed},
    };
    const std::string list = utf16le(ourList(6000));
    // Half the file makes more of the new file than the writer holds before handing it on.
    ASSERT_GT(list.size() / 2, std::size_t{2} << 20);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WorkerFile file;
        file.content = list;
        PluginState state;
        state.listFilePath = u"list.ini";
        loadListFile(state, s, file);
        state.songs.get(5)->rating += 1;
        AutosaveJob job;
        if (row.session) {
            ASSERT_TRUE(snapshotListFile(state, s, file));  // the file now holds what this run wrote
            state.songs.get(5)->rating += 1;
        }
        IniDocument expected = IniDocument::parse(file.content, latin1);
        bool changed = false;
        applyListFileWrites(expected, state, s.localNow(), changed);
        const std::string before = file.content;
        ASSERT_EQ(prepareAutosave(state, s, file, job), AutosavePlan::Worker);
        ASSERT_EQ(job.knownChanged, row.session);
        file.reads = 0;
        file.movedAfter = row.movedAfter;
        file.restartBytes = row.restart ? (row.restartLate ? list.size() / 2 : 4096) : 0;
        file.served = 4096;
        const AutosaveOutcome outcome = runAutosave(job, file, latin1);
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(file.content, row.kind == AutosaveOutcome::Kind::Written ? expected.serialize() : before);
    }
}

// The layout's runs of groups cut into ranges formatted on a few threads: whatever the cut and
// the threads, the bytes of the walk one key at a time, and a sink's refusal ends the write
// the same way (what went out before it, then nothing).
TEST_P(ListFilePass, WritesFromItsLayoutInRangesWhatOneWalkWrites) {
    const DecodedUnits text = decodedText(GetParam().bytes);
    const ListFileScan scan(text.text, text.start, u"ml_ex", listFileSettingNames(), 1);
    PluginState state;
    readListFile(scan, state, services().localNow());
    ListLayout layout;
    ListLayoutRecorder recorder(layout, u"ml_ex");
    recorder.add(text.text, text.start, true);
    recorder.finish();
    bindListLayout(layout, scan, state.songs);
    playSomeSongs(state);
    ListFileWrites writes;
    writes.section = u"ml_ex";
    writes.head = {{u"sortcol", u"3"}};
    writes.tail = {{u"total", num(state.songs.count())}, {u"secs", u"221878080"}};
    // Songs 0 and 1 changed: written in full or in part, the rest kept by reference.
    for (std::int32_t n = 0; n < state.songs.count(); ++n) writes.groups.push_back({state.songs.get(n), n % 7 == 0});

    // The bytes up to the sink's refusal at piece `refuseAt` (0: never), and the outcome.
    const auto write = [&](std::size_t rangeGroups, std::size_t threads, int refuseAt, LayoutWrite& result) {
        std::string out;
        int pieces = 0;
        const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
            if (++pieces == refuseAt) return false;
            out += piece;
            return true;
        };
        bool changed = false;
        result = writeFromLayout(layout, state.songs, writes, &sink, 4096, changed, nullptr, rangeGroups, threads);
        return out;
    };
    // Where two outputs part (npos: nowhere): a failure names a place instead of printing
    // megabytes of both.
    const auto firstDifference = [](const std::string& a, const std::string& b) {
        const auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        return at == a.end() && other == b.end() ? std::string::npos : static_cast<std::size_t>(at - a.begin());
    };
    LayoutWrite oneWalk = LayoutWrite::Refused;
    const std::string whole = write(SIZE_MAX, 0, 0, oneWalk);
    ASSERT_EQ(oneWalk, LayoutWrite::Done);
    for (const std::size_t rangeGroups : {1, 2, 5, 64}) {
        for (const std::size_t threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << rangeGroups << " groups a range, " << threads << " at once");
            LayoutWrite result = LayoutWrite::Refused;
            EXPECT_EQ(firstDifference(write(rangeGroups, threads, 0, result), whole), std::string::npos);
            EXPECT_EQ(result, LayoutWrite::Done);
            for (const int refuseAt : {1, 3}) {
                const std::string cut = write(rangeGroups, threads, refuseAt, result);
                if (result == LayoutWrite::Done) continue;  // fewer pieces than that
                EXPECT_EQ(result, LayoutWrite::Refused);
                EXPECT_EQ(firstDifference(cut, whole.substr(0, cut.size())), std::string::npos);
            }
        }
    }
}

// Quit onto a big list it read, from the layout the load kept, with odd lines between its runs
// of groups (a comment, blank lines held until the next key, a duplicate that the first line
// wins over, a name spelt in capitals, a key not ours): the runs cut into many ranges on a few
// threads, and the save itself without reading the file again, give the document's bytes,
// before and after a session that renumbers most groups.
TEST(ListFileSave, QuitOntoABigListItReadWritesTheDocumentsBytes) {
    std::u16string text = ourList(6000);
    const auto insertAfter = [&](std::u16string_view key, std::u16string_view lines) {
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::u16string::npos);
        text.insert(text.find(u"\r\n", at) + 2, lines);
    };
    insertAfter(u"song1500createdl=", u"; a comment between two runs\r\n");
    insertAfter(u"song3000createdl=", u"\r\n  \r\n");
    insertAfter(u"song4500createdl=", u"song4000rating=1\r\nnot ours=kept\r\n");
    const std::size_t title = text.find(u"song5000title=");
    ASSERT_NE(title, std::u16string::npos);
    text.replace(title, 9, u"SONG5000Title");
    const std::string bytes = utf16le(text);
    const Services s = services();
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "after a session" : "nothing changed");
        OneFile file;
        file.content = bytes;
        PluginState state;
        state.listFilePath = u"list.ini";
        loadListFile(state, s, file);
        ASSERT_EQ(state.songs.count(), 6000);
        if (session) {
            playSomeSongs(state);  // song 2 leaves: every group after it is renumbered
            for (std::int32_t n = 10; n < state.songs.count(); n += 97) state.songs.get(n)->rating += 3;
        }
        IniDocument document = IniDocument::parse(bytes, latin1);
        bool changed = false;
        applyListFileWrites(document, state, s.localNow(), changed);
        const std::string expected = document.serialize();
        const auto expectDocumentsBytes = [&](const std::string& written) {
            const auto [at, other] = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
            EXPECT_TRUE(at == written.end() && other == expected.end())
                << "parts at byte " << (at - written.begin()) << " of " << written.size();
        };

        ASSERT_TRUE(state.listFileSync.layout);
        const ListLayout& layout = *state.listFileSync.layout;
        std::vector<std::int32_t> writtenAs;
        const ListFileWrites plan = planListFileWrites(state, s.localNow(), writtenAs, layout.byteCount == 0);
        for (const auto& [rangeGroups, threads] : {std::pair<std::size_t, std::size_t>{100, 3}, {37, 2}}) {
            SCOPED_TRACE(testing::Message() << rangeGroups << " groups a range on " << threads << " threads");
            std::string written;
            const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
                written += piece;
                return true;
            };
            bool walkChanged = false;
            EXPECT_EQ(writeFromLayout(layout, state.songs, plan, &sink, 1 << 16, walkChanged, nullptr, rangeGroups, threads),
                      LayoutWrite::Done);
            expectDocumentsBytes(written);
        }

        const int readsBefore = file.readCalls;
        ASSERT_TRUE(saveListFile(state, s, file));
        EXPECT_EQ(file.readCalls, readsBefore);
        expectDocumentsBytes(file.content);
    }
}

// A run cut into ranges has its owners checked as its ranges are formatted, not before the
// first byte: a value changed without the dirty mark deep in the run still gives the write
// away as resting on a changed record, and nothing of that group or after it goes out.
TEST(ListFileSave, ARunCutIntoRangesChecksItsOwnersAsItIsWritten) {
    const std::string bytes = utf16le(ourList(3000));
    const Services s = services();
    OneFile file;
    file.content = bytes;
    PluginState state;
    state.listFilePath = u"list.ini";
    loadListFile(state, s, file);
    ASSERT_EQ(state.songs.count(), 3000);
    ASSERT_TRUE(state.listFileSync.layout);
    state.songs.get(2500)->playCount += 5;  // its group is written as ratings only
    const ListLayout& layout = *state.listFileSync.layout;
    std::vector<std::int32_t> writtenAs;
    const ListFileWrites plan = planListFileWrites(state, s.localNow(), writtenAs, layout.byteCount == 0);
    for (const auto& [rangeGroups, threads] :
         {std::pair<std::size_t, std::size_t>{100, 3}, {37, 2}, {1, 3}, {SIZE_MAX, 0}}) {
        SCOPED_TRACE(testing::Message() << rangeGroups << " groups a range on " << threads << " threads");
        std::string written;
        const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
            written += piece;
            return true;
        };
        bool changed = false;
        EXPECT_EQ(writeFromLayout(layout, state.songs, plan, &sink, 1 << 12, changed, nullptr, rangeGroups, threads),
                  LayoutWrite::NeedsText);
        EXPECT_EQ(written.find(utf16le(u"song2500")), std::string::npos);
        EXPECT_LT(written.size(), bytes.size() * 9 / 10);
    }
}

// The layout as the start records it: the text from `start` handed to a scan `linesPerAdd`
// lines at a time, each piece walked in `pieces` at once, each recording its own stretch.
ListLayout layoutOfWalks(std::u16string_view text, std::size_t start, std::size_t linesPerAdd, std::size_t pieces) {
    ListLayout layout;
    ListLayoutRecorder recorder(layout, u"ml_ex");
    ListFileScan scan(u"ml_ex", listFileSettingNames(), pieces);
    scan.recordLayout(recorder);
    std::size_t from = 0, pos = start;
    while (pos < text.size()) {
        for (std::size_t n = 0; n < linesPerAdd && pos < text.size(); ++n) pos = parseProfileLine(text, pos).next;
        scan.add(text.substr(from, pos - from), from == 0 ? start : 0, pos >= text.size());
        from = pos;
    }
    if (from == 0) scan.add(text, start, true);
    recorder.finish();
    return layout;
}

// The walks record each piece on its own and join them in order; the layout is exactly the one
// the lines recorded one by one give, wherever the edges of the pieces fall: inside a group,
// at a header, between a key and its duplicate, in a foreign section.
TEST_P(ListFilePass, RecordsInItsWalksTheLayoutOfTheLinesOneByOne) {
    const DecodedUnits text = decodedText(GetParam().bytes);
    ListLayout expected;
    ListLayoutRecorder recorder(expected, u"ml_ex");
    recorder.add(text.text, text.start, true);
    recorder.finish();
    // The whole text walked in any number of pieces, and handed over a few lines at a time
    // (a read's pieces), each walked in a few.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.text.begin(), text.text.end(), u'\n')) + 1;
    std::vector<std::pair<std::size_t, std::size_t>> walks;
    for (const std::size_t pieces : pieceCounts(text.text)) walks.emplace_back(lines, pieces);
    for (const std::size_t linesPerAdd : {1, 2, 3, 17, 1000, 4099})
        if (lines / linesPerAdd < 100)
            for (const std::size_t pieces : {1, 2, 3}) walks.emplace_back(linesPerAdd, pieces);
    for (const auto& [linesPerAdd, pieces] : walks) {
        SCOPED_TRACE(testing::Message() << linesPerAdd << " lines an add, " << pieces << " pieces each");
        const ListLayout got = layoutOfWalks(text.text, text.start, linesPerAdd, pieces);
        ASSERT_TRUE(got == expected);
    }
}

// The records filled and the layout bound to them in ranges of groups on a few cores are the
// ones filled and bound in one range: the same songs, every group tied to its record or kept
// as text alike.
TEST_P(ListFilePass, ReadsAndBindsInRangesAsInOne) {
    const FileTime now = services().localNow();
    const DecodedUnits text = decodedText(GetParam().bytes);
    const ListFileScan scan(text.text, text.start, u"ml_ex", listFileSettingNames(), 1);
    ListLayout recorded;
    ListLayoutRecorder recorder(recorded, u"ml_ex");
    recorder.add(text.text, text.start, true);
    recorder.finish();
    PluginState state;
    readListFile(scan, state, now, 1);
    ListLayout expected = recorded;
    bindListLayout(expected, scan, state.songs, 1);
    for (const std::size_t pieces : {2, 3, 7, 64}) {
        SCOPED_TRACE(pieces);
        PluginState inRanges;
        readListFile(scan, inRanges, now, pieces);
        expectSameSongs(inRanges.songs, state.songs);
        ListLayout layout = recorded;
        bindListLayout(layout, scan, state.songs, pieces);
        ASSERT_TRUE(layout == expected);
    }
}

// The owners of a run too long to check one group at a time, checked on a few cores: a song
// gone from the list leaves its old group's lines to the song now one group before (found by
// its serial), so nothing is read; a song whose values changed without being marked for a
// full write sends the save back to the file, which is read once. Both give the document's
// bytes.
TEST(ListFileSave, ChecksTheOwnersOfALongRunAsOneGroupAtATimeWould) {
    const std::string bytes = utf16le(ourList(17000));
    const Services s = services();
    for (const bool unmarked : {false, true}) {
        SCOPED_TRACE(unmarked ? "a value changed without a mark" : "a song gone");
        OneFile file;
        file.content = bytes;
        PluginState state;
        state.listFilePath = u"list.ini";
        loadListFile(state, s, file);
        ASSERT_EQ(state.songs.count(), 17000);
        if (unmarked) {
            state.songs.get(12000)->playCount += 5;  // its group is written as ratings only
        } else {
            state.songs.get(16000)->rating = 0;  // groups 16000 on are renumbered, the last left behind
        }
        IniDocument document = IniDocument::parse(bytes, latin1);
        bool changed = false;
        applyListFileWrites(document, state, s.localNow(), changed);
        const int readsBefore = file.readCalls;
        ASSERT_TRUE(saveListFile(state, s, file));
        EXPECT_EQ(file.readCalls, readsBefore + (unmarked ? 1 : 0));
        const std::string expected = document.serialize();
        const auto [at, other] = std::mismatch(file.content.begin(), file.content.end(), expected.begin(), expected.end());
        EXPECT_TRUE(at == file.content.end() && other == expected.end())
            << "parts at byte " << (at - file.content.begin()) << " of " << file.content.size();
    }
}

// Far group numbers of a hand-edited file, each a few thousand past the last, are kept as
// text: the layout stays the size of the file, not of an array up to the last number.
TEST(ListFileLayout, FarGroupsCostWhatTheirLinesCost) {
    std::u16string text = u"[ml_ex]\r\n";
    for (int g = 0; g < 1000000; g += 4000) text += u"song" + num(g) + u"rating=50\r\n";
    ListLayout layout;
    ListLayoutRecorder recorder(layout, u"ml_ex");
    recorder.add(text, 0, true);
    recorder.finish();
    EXPECT_LT(layout.heldBytes(), 64 * text.size());
    EXPECT_LT(layout.heldBytes(), std::size_t{1} << 20);
}

INSTANTIATE_TEST_SUITE_P(Files, ListFilePass, testing::ValuesIn(cases()), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

TEST(ListFileKeyNames, ReadAsALookupOfTheWholeNameWouldMatchThem) {
    struct Row {
        std::u16string_view name;
        bool group;
        std::uint32_t number;
        GroupKey key;
    };
    const Row rows[] = {
        {u"song0rating", true, 0, GroupKey::rating},
        {u"SONG12PlayLength", true, 12, GroupKey::playlength},
        {u"song2147483647createdl", true, 2147483647u, GroupKey::createdl},
        {u"song7songlen", true, 7, GroupKey::songlen},
        {u"song2147483648rating", false, 0, {}},  // beyond 31 bits
        {u"song01rating", false, 0, {}},          // a leading zero
        {u"song1 rating", false, 0, {}},          // a blank inside the name
        {u"songrating", false, 0, {}},
        {u"song1ratings", false, 0, {}},
        {u"song-1rating", false, 0, {}},
        {u"sorg1rating", false, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name.begin(), row.name.end()));
        const auto parsed = parseGroupKeyName(row.name);
        ASSERT_EQ(parsed.has_value(), row.group);
        if (!parsed) continue;
        EXPECT_EQ(parsed->group, row.number);
        EXPECT_EQ(parsed->key, row.key);
    }
}

// Files read a piece at a time, as a start reads them: the storage hands pieces of its own
// size, and can start a read over part-way, as the platform's storage does after a lock.
struct ServedInPieces : OneFile {
    std::size_t served = 1;
    std::size_t restartAfter = 0;  // pieces handed before the read starts over (0: never)
    std::size_t asked = 0;
    ReadStatus readPieces(const std::u16string& path, std::size_t pieceBytes, PieceReader& reader) override {
        asked = pieceBytes;
        if (restartAfter > 0 && content.size() > served) {
            reader.begin(content.size());
            for (std::size_t k = 0; k < restartAfter && (k + 1) * served <= content.size(); ++k) {
                std::memcpy(reader.room(served), content.data() + k * served, served);
                reader.took(served);
            }
        }
        return ListFileStorage::readPieces(path, served, reader);
    }
};

std::u16string decodeDoubleBytes(std::string_view bytes) {
    // A double-byte code page as the platform's are: a lead byte from 0x81 takes the next
    // byte along when that is a trail byte (0x40 and up), so no line break is ever part of a
    // character.
    std::u16string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0x81 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x40) {
            out.push_back(static_cast<char16_t>(0x4E00 + ((lead & 0x7F) << 8) + static_cast<unsigned char>(bytes[++i])));
        } else {
            out.push_back(lead >= 0x81 ? u'\u30FB' : lead);
        }
    }
    return out;
}

std::string utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string utf16be(std::u16string_view text) {
    std::string out = "\xFE\xFF";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

// A list whose every line holds characters of two, three and four bytes in UTF-8 and a
// surrogate pair in UTF-16, so that any cut of its bytes falls inside one somewhere.
std::u16string multiByteList(int songs) {
    std::u16string text = u"[other]\r\nk=\u00E9\r\n[ml_ex]\r\nsortcol=2\r\nplays=9\r\n";
    for (int i = 0; i < songs; ++i) {
        const std::u16string n = num(i);
        const std::u16string title = u"\u66F2 " + n + u" \U0001F3B5 \u00E9t\u00E9";
        text += u"song" + n + u"title=" + title + u"\r\nsong" + n + u"tlen=" + num(static_cast<long long>(title.size())) +
                u"\r\nsong" + n + u"path=D:\\\u97F3\u697D\\" + n + u".mp3\r\nsong" + n + u"plen=40\r\nsong" + n +
                u"rating=" + num(100 + i) + u"\r\nsong" + n + u"old=" + num(i % 3 * 1000) + u"\n";
    }
    return text + u"total=" + num(songs) + u"\r\nsecs=221870000\r\nsong0playcount=5";
}

// The same list, and the bytes that stand for its text in the double-byte code page above.
std::string doubleBytes(int songs) {
    std::string out = "[ml_ex]\r\nplays=3\r\n";
    for (int i = 0; i < songs; ++i) {
        const std::string n = std::to_string(i);
        out += "song" + n + "title=\x8A\x79 " + n + " \x93\xFA\x96\x7B\r\nsong" + n + "tlen=20\r\nsong" + n +
               "path=D:\\\x89\xB9\x8A\x79\\" + n + ".mp3\r\nsong" + n + "plen=30\r\nsong" + n + "rating=" +
               std::to_string(100 + i) + "\r\n";
    }
    return out + "total=" + std::to_string(songs) + "\r\nsecs=221870000\r\n";
}

struct Encoded {
    const char* name;
    std::string bytes;
    AnsiDecoder ansi;
};

std::vector<Encoded> encodedFiles() {
    std::vector<Encoded> files;
    for (const Case& c : cases()) files.push_back({c.name, c.bytes, latin1});
    const std::u16string text = multiByteList(60);
    files.push_back({"UTF-16 LE, several pieces", utf16le(text), latin1});
    files.push_back({"UTF-16 BE, several pieces", utf16be(text), latin1});
    files.push_back({"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8(text), latin1});
    files.push_back({"UTF-8 without a mark, read as 8-bit", utf8(text), latin1});
    files.push_back({"a double-byte code page", doubleBytes(60), decodeDoubleBytes});
    files.push_back({"UTF-16 LE with an odd last byte", utf16le(text) + "x", latin1});
    return files;
}

// A start that reads its list a piece at a time takes exactly what a walk of the whole
// decoded text takes, wherever the pieces end: inside a key, a line break, a CR LF, a
// multi-byte character, a surrogate pair or a double-byte pair; also after a read that
// started over part-way. It never asks for pieces near a big list's size.
TEST(ListFileLoad, InPiecesTakesWhatTheWholeTextHolds) {
    for (const Encoded& file : encodedFiles()) {
        SCOPED_TRACE(file.name);
        Services s = services();
        s.ansiToUtf16 = file.ansi;
        const FileTime now = s.localNow();
        std::u16string units((file.bytes.size() + 1) / 2, u'\0');
        if (!file.bytes.empty()) std::memcpy(units.data(), file.bytes.data(), file.bytes.size());
        const DecodedUnits text = decodeProfileUnits(std::move(units), file.bytes.size(), file.ansi);
        PluginState whole;
        const bool wholeList =
            readListFile(ListFileScan(text.text, text.start, u"ml_ex", listFileSettingNames(), 1), whole, now);
        const bool codePage = detectTextEncoding(file.bytes) == TextEncoding::Ansi &&
                              std::any_of(file.bytes.begin(), file.bytes.end(), [](char c) { return (c & 0x80) != 0; });

        // Every cut of a small file; a big one at a few sizes (each piece is a part of the scan).
        std::vector<std::size_t> sizes{1000, 4096, 1u << 20};
        if (file.bytes.size() < 40000)
            for (std::size_t n = 1; n < 64; ++n) sizes.push_back(n);
        for (const std::size_t served : sizes) {
            for (const std::size_t restartAfter : {std::size_t{0}, std::size_t{3}}) {
                SCOPED_TRACE(testing::Message() << served << " bytes a piece, starting over after " << restartAfter);
                ServedInPieces storage;
                storage.content = file.bytes;
                storage.served = served;
                storage.restartAfter = restartAfter;
                PluginState state;
                state.listFilePath = u"list.ini";
                loadListFile(state, s, storage);
                EXPECT_GE(storage.asked, std::size_t{1} << 20);
                EXPECT_LE(storage.asked, std::size_t{32} << 20);
                ASSERT_TRUE(state.listFilePath);
                expectSameSongs(state.songs, whole.songs);
                EXPECT_EQ(state.settings.widths, whole.settings.widths);
                EXPECT_EQ(state.settings.sortColumn, whole.settings.sortColumn);
                EXPECT_EQ(state.settings.showSize, whole.settings.showSize);
                EXPECT_EQ(state.totals.plays, whole.totals.plays);
                EXPECT_EQ(state.totals.playTime, whole.totals.playTime);
                EXPECT_EQ(state.listFileSync.keepAside, !file.bytes.empty() && (!wholeList || codePage));
                EXPECT_FALSE(state.listFileSync.noRoom);
            }
        }
    }
}

// The pieces of text handed on hold whole lines and make the whole text together, and no
// buffer the reader makes comes near the size of the file: a few pieces' worth at most.
TEST(ListTextPieces, HandsOnWholeLinesInBuffersOfAFewPieces) {
    std::u16string big;
    while (big.size() < (1u << 19)) big += multiByteList(40);
    constexpr std::size_t kPiece = 16u << 10;
    const std::vector<Encoded> files{
        {"UTF-16 LE", utf16le(big), latin1},
        {"UTF-16 BE", utf16be(big), latin1},
        {"UTF-8", "\xEF\xBB\xBF" + utf8(big), latin1},
        {"8-bit", utf8(big), latin1},
        {"double-byte", doubleBytes(8000), decodeDoubleBytes},
    };
    for (const Encoded& file : files) {
        SCOPED_TRACE(file.name);
        std::u16string units((file.bytes.size() + 1) / 2, u'\0');
        std::memcpy(units.data(), file.bytes.data(), file.bytes.size());
        const DecodedUnits whole = decodeProfileUnits(std::move(units), file.bytes.size(), file.ansi);

        std::u16string joined;
        std::size_t handed = 0;
        bool ended = false;
        ListTextPieces pieces(file.ansi, [&](std::u16string_view text, std::size_t start, bool last) {
            EXPECT_FALSE(ended);
            ended = last;
            ++handed;
            if (!last) {
                EXPECT_TRUE(!text.empty() && (text.back() == u'\n' || text.back() == u'\r'));
            }
            joined.append(text.substr(start));
        });
        pieces.begin(file.bytes.size());
        for (std::size_t done = 0; done < file.bytes.size(); done += kPiece) {
            const std::size_t n = std::min(kPiece, file.bytes.size() - done);
            std::memcpy(pieces.room(n), file.bytes.data() + done, n);
            pieces.took(n);
        }
        pieces.finish();
        EXPECT_TRUE(ended);
        EXPECT_GT(handed, file.bytes.size() / kPiece / 2);
        EXPECT_EQ(joined, whole.text.substr(whole.start));
        EXPECT_EQ(pieces.byteCount(), file.bytes.size());
        EXPECT_GT(file.bytes.size(), 16 * kPiece);
        // A piece of 8-bit text is twice its size in UTF-16, and a little more while it grows.
        EXPECT_LE(pieces.largestBuffer(), 4 * kPiece);
    }
}

// A start whose list comes in big pieces, more than one, makes the records of the groups found
// while it walks the later pieces: they are those a read of small pieces makes (all made after
// the walk), every field alike and the serials in the store's order, and a save after it writes
// the same bytes; also for lists whose groups break off, repeat or lack a title or path, after
// a read that starts over, and for a read that fails part-way, which takes nothing, as any
// failed read does.
TEST(ListFileLoad, RecordsMadeBesideTheWalkAreThoseMadeAfterIt) {
    const std::u16string ours = ourList(3000);
    std::u16string edited = ours;
    const auto removeLine = [&](std::u16string_view key) {
        const std::size_t at = edited.find(key);
        ASSERT_NE(at, std::u16string::npos);
        edited.erase(at, edited.find(u"\r\n", at) + 2 - at);
    };
    removeLine(u"song700title=");  // the run of groups with both texts breaks off here
    removeLine(u"song1200path=");
    for (const char16_t* key : {u"rating=", u"title=", u"path=", u"tlen=", u"plen="})
        removeLine(u"song1500" + std::u16string(key));
    edited.insert(edited.find(u"song2000title="), u"song2300title=A title before its group\r\nsong900title=again\r\n");
    edited += u"[foreign]\r\nsong3title=not ours\r\n[ml_ex]\r\nsong4title=a second section\r\n";
    std::u16string cut = ours.substr(0, ours.find(u"total="));
    cut.resize(cut.size() - 40);  // a list cut short inside its last group
    const std::vector<Encoded> files{
        {"a list we wrote", utf16le(ours), latin1},
        {"the same in 8-bit", ansi(ours), latin1},
        {"edited among its groups", utf16le(edited), latin1},
        {"cut short", utf16le(cut), latin1},
    };
    const Services s = services();
    const auto savedAfterASession = [&](PluginState& state, const std::string& bytes) {
        OneFile file;
        file.content = bytes;
        playSomeSongs(state);
        EXPECT_TRUE(saveListFile(state, s, file));
        return file.content;
    };
    for (const Encoded& file : files) {
        SCOPED_TRACE(file.name);
        ServedInPieces inTurn;
        inTurn.content = file.bytes;
        inTurn.served = 4096;  // pieces too small to make the records beside the walk
        PluginState expected;
        expected.listFilePath = u"list.ini";
        loadListFile(expected, s, inTurn);
        ASSERT_GT(expected.songs.count(), 1000);
        const std::string expectedBytes = savedAfterASession(expected, file.bytes);
        PluginState again;  // the records as the read in turn makes them, before the session
        again.listFilePath = u"list.ini";
        loadListFile(again, s, inTurn);

        constexpr std::size_t kBig = 4 * kMakeRecordsAheadUnits;  // bytes: twice the units, or more
        for (const std::size_t served : {kBig, 2 * kBig + 1}) {
            for (const std::size_t restartAfter : {std::size_t{0}, std::size_t{2}}) {
                SCOPED_TRACE(testing::Message() << served << " bytes a piece, starting over after " << restartAfter);
                ASSERT_GT(file.bytes.size(), served + served / 2);
                ServedInPieces storage;
                storage.content = file.bytes;
                storage.served = served;
                storage.restartAfter = restartAfter;
                PluginState state;
                state.listFilePath = u"list.ini";
                loadListFile(state, s, storage);
                ASSERT_TRUE(state.listFilePath);
                expectSameSongs(state.songs, again.songs);
                for (std::int32_t n = 0; n < state.songs.count(); ++n) {
                    const SongRecord& r = *state.songs.get(n);
                    const SongRecord& e = *again.songs.get(n);
                    SCOPED_TRACE(n);
                    EXPECT_EQ(r.dirty, e.dirty);
                    EXPECT_EQ(r.baseRating, e.baseRating);
                    EXPECT_EQ(r.basePlayCount, e.basePlayCount);
                    EXPECT_EQ(r.basePlayLength, e.basePlayLength);
                    EXPECT_EQ(r.viewRow, e.viewRow);
                    EXPECT_EQ(r.sortPosition, e.sortPosition);
                    EXPECT_EQ(r.syncedIn, e.syncedIn);
                    if (n > 0) {
                        EXPECT_LT(state.songs.get(n - 1)->serial, r.serial);
                    }
                }
                EXPECT_EQ(state.listFileSync.keepAside, again.listFileSync.keepAside);
                EXPECT_EQ(savedAfterASession(state, file.bytes), expectedBytes);
            }
        }
    }

    // The file fails to read after two pieces went to the walk: nothing of them is taken.
    struct FailsPartWay : ServedInPieces {
        ReadStatus readPieces(const std::u16string&, std::size_t, PieceReader& reader) override {
            reader.begin(content.size());
            for (std::size_t k = 0; k < 3; ++k) {
                std::memcpy(reader.room(served), content.data() + k * served, served);
                reader.took(served);
            }
            return ReadStatus::Failed;
        }
    };
    FailsPartWay failing;
    failing.content = utf16le(ours);
    failing.served = 4 * kMakeRecordsAheadUnits;
    PluginState state;
    state.listFilePath = u"list.ini";
    loadListFile(state, s, failing);
    EXPECT_TRUE(state.listFilePath);
    EXPECT_EQ(state.songs.count(), 0);
    EXPECT_FALSE(state.listFileSync.read);
    EXPECT_EQ(state.totals.plays, 0);
}

// No room for the list in this process: a piece that cannot be had ends the load as an
// exception does, and leaves no store, no path and the mark that the list was not taken.
TEST(ListFileLoad, NoRoomForAPieceTakesNothingAndSaysSo) {
    struct Starved : ServedInPieces {
        ReadStatus readPieces(const std::u16string&, std::size_t, PieceReader& reader) override {
            reader.begin(content.size());
            std::memcpy(reader.room(content.size() / 2), content.data(), content.size() / 2);
            reader.took(content.size() / 2);
            throw std::bad_alloc();
        }
    };
    Starved storage;
    storage.content = utf16le(multiByteList(20));
    PluginState state;
    state.listFilePath = u"list.ini";
    EXPECT_THROW(loadListFile(state, services(), storage), std::bad_alloc);
    EXPECT_FALSE(state.listFilePath);
    EXPECT_EQ(state.songs.count(), 0);
    EXPECT_TRUE(state.listFileSync.noRoom);
    EXPECT_EQ(state.totals.plays, 0);

    // Read, but no room to save it again: the same.
    struct NoRoomToSave : ServedInPieces {
        bool roomToSave(std::size_t) override { return false; }
    };
    NoRoomToSave tight;
    tight.content = storage.content;
    PluginState read;
    read.listFilePath = u"list.ini";
    loadListFile(read, services(), tight);
    EXPECT_FALSE(read.listFilePath);
    EXPECT_EQ(read.songs.count(), 0);
    EXPECT_TRUE(read.listFileSync.noRoom);

    // Room enough: the same list is taken, and nothing says otherwise.
    ServedInPieces fine;
    fine.content = storage.content;
    fine.served = 100;
    PluginState taken;
    taken.listFilePath = u"list.ini";
    loadListFile(taken, services(), fine);
    EXPECT_EQ(taken.songs.count(), 20);
    EXPECT_FALSE(taken.listFileSync.noRoom);
}

}  // namespace
