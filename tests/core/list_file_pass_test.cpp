// The one-pass load and save held to the document they replace on every path that matters:
// on each file below, a start gives the same records as reading the parsed document, and a
// save gives the same bytes as editing and serializing it.
#include "persist/list_file.h"
#include "tests/core/text_bytes.h"
#include "persist/list_file_pass.h"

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

// One file whose identity changes with each write, as the platform's does.
struct OneFile : ListFileStorage {
    std::string content;
    std::uint64_t version = 1;
    std::optional<FileStamp> last;
    FileStamp stamp() const { return FileStamp{true, content.size(), version, 1, 7}; }
    ReadStatus read(const std::u16string&, std::string& bytes) override {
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

}  // namespace
