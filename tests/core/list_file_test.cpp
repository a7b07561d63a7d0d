#include "persist/list_file.h"
#include "persist/list_file_autosave.h"
#include "tests/oracle/list_file_document.h"
#include "persist/list_layout.h"
#include "persist/session_record.h"
#include "tests/core/text_bytes.h"

#include <gtest/gtest.h>

#include "api/stats.h"
#include "tracking/play_tick.h"
#include "tracking/registration.h"
#include "view/row_actions.h"
#include "view/view_model.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

// Files in memory. Each write through the storage, and each write "by someone else"
// (otherWriter), gives the file a new identity; a test that pokes `files` directly changes
// the content behind the identity's back, as a save that must not read it would not see.
struct MemoryStorage : ListFileStorage {
    std::map<std::u16string, std::string> files;
    std::map<std::u16string, std::uint64_t> versions;
    std::map<std::u16string, std::string> earlier;  // copies offered when the list is missing
    bool failRead = false;
    bool failReplace = false;
    int throwingReads = 0;  // this many reads run out of memory, then reads work again
    int replaces = 0;
    int reads = 0;
    int blockReads = 0;  // of those, of the whole file into one block
    // The identity of the bytes last read or written through this storage. Failed and missing
    // reads leave it as it was.
    std::optional<FileStamp> last;

    FileStamp stampOf(const std::u16string& path) {
        const auto it = files.find(path);
        if (it == files.end()) return FileStamp{};
        return FileStamp{true, 0, versions[path], 1, 7};
    }
    ReadStatus read(const std::u16string& path, std::string& bytes) override {
        ++reads;
        if (throwingReads > 0) {
            --throwingReads;
            throw std::bad_alloc();
        }
        if (failRead) return ReadStatus::Failed;
        const auto it = files.find(path);
        if (it == files.end()) return ReadStatus::Missing;
        bytes = it->second;
        last = stampOf(path);
        return ReadStatus::Ok;
    }
    ReadStatus readUnits(const std::u16string& path, std::u16string& units, std::size_t& byteCount) override {
        ++blockReads;
        return ListFileStorage::readUnits(path, units, byteCount);
    }
    bool replace(const std::u16string& path, const std::string& bytes) override {
        if (failReplace) {
            if (keepSaves) {
                kept = path + u".PC.1-2-0.tmp";
                files[kept] = bytes;
                saves.insert(saves.begin(), {kept, u"PC.1", versions[path] + 1});
            }
            return false;
        }
        ++replaces;
        otherWriter(path, bytes);
        last = stampOf(path);
        return true;
    }
    void otherWriter(const std::u16string& path, const std::string& bytes) {
        files[path] = bytes;
        ++versions[path];
    }
    std::optional<FileStamp> lastStamp() const override { return last; }
    std::optional<FileStamp> currentStamp(const std::u16string& path) override { return stampOf(path); }
    std::vector<std::u16string> earlierCopies(const std::u16string&) override {
        std::vector<std::u16string> names;
        for (const auto& [name, bytes] : earlier) {
            files[name] = bytes;
            names.push_back(name);
        }
        return names;
    }
    void removeLeftovers(const std::u16string&) override {
        for (const auto& [name, bytes] : earlier) files.erase(name);
        for (const KeptFile& save : saves) files.erase(save.path);
        saves.clear();
    }
    bool keepAside(const std::u16string& path) override {
        unsigned n = 1;
        while (files.count(keptAsideName(path, n))) ++n;
        files[keptAsideName(path, n)] = files[path];
        return true;
    }

    // What failed quits leave: records and saves, kept in `files` under their names.
    std::vector<KeptFile> records;  // oldest first
    std::vector<KeptFile> saves;    // newest first
    bool keepSaves = false;         // a failed replace keeps what it was given as a save
    std::u16string kept;
    std::vector<KeptFile> sessionRecords(const std::u16string&) override { return records; }
    bool writeSessionRecord(const std::u16string&, const std::string& bytes, std::u16string& record) override {
        if (record.empty()) {
            record = u"C:\\user\\run" + std::u16string(1, static_cast<char16_t>(u'a' + records.size())) + u".session";
            records.push_back({record, u"PC.1", 0});
        }
        files[record] = bytes;
        return true;
    }
    std::vector<KeptFile> unplacedSaves(const std::u16string&) override { return saves; }
    bool adoptSave(const std::u16string& path, const std::u16string& save) override {
        const auto it = files.find(save);
        if (it == files.end()) return false;
        otherWriter(path, it->second);
        files.erase(it);
        adopted.push_back(save);
        return true;
    }
    std::vector<std::u16string> adopted;
    void removeFile(const std::u16string& path) override {
        files.erase(path);
        records.erase(std::remove_if(records.begin(), records.end(), [&](const KeptFile& k) { return k.path == path; }),
                      records.end());
    }
    std::u16string keptSave() const override { return kept; }
};

const std::u16string kPath = u"C:\\plugins\\ml_ranqo_list.ini";
// 2024-01-01 00:00 as local minutes since 1601, a round number of minutes.
constexpr std::uint64_t kNowMinutes = 221'878'080ull;

struct Fixture {
    std::uint64_t nowMinutes = kNowMinutes;
    Services services;
    MemoryStorage storage;
    // The clock function captures `this`, so a change to nowMinutes shows at the next call. For
    // the same reason a Fixture must stay where it was built: a copy or a moved one would still
    // read the first object's clock.
    Fixture() {
        // The extra 12345 units are a small part of a minute. They keep the time off a whole
        // minute, so a saved `secs` equal to kNowMinutes shows that the remainder is dropped.
        services.localNow = [this] { return FileTime::from(nowMinutes * kFileTimeUnitsPerMinute + 12345); };
        services.ansiToUtf16 = latin1;
    }
    std::unique_ptr<PluginState> freshState() {
        auto state = std::make_unique<PluginState>();
        state->listFilePath = kPath;
        return state;
    }
    // Writes past the versions, so the stamp does not change. To have a save notice a foreign
    // write, use otherWriter.
    void putFile(std::u16string_view text) { storage.files[kPath] = utf16le(text); }
    // Parses a separate copy of what is stored now; later writes do not reach it. at() throws when
    // the list does not exist, so call it only after a write that worked.
    IniDocument file() const { return IniDocument::parse(storage.files.at(kPath), latin1); }
    // Each call starts from a new state on the same storage, so a second load stands for a
    // restart, or for another host running at the same time.
    std::unique_ptr<PluginState> load() {
        auto state = freshState();
        loadListFile(*state, services, storage);
        return state;
    }
};

// Builds a record as a run would hold it. With the default index -1 it belongs to no group of the
// file yet and is dirty, so a save must write all its keys; with an index of 0 or more it counts
// as unchanged.
std::unique_ptr<SongRecord> song(std::u16string title, std::int32_t rating, std::int32_t newness,
                                 std::int32_t listFileIndex = -1) {
    auto r = std::make_unique<SongRecord>();
    r->path = u"D:\\music\\" + title + u".mp3";
    // The move empties `title`, so the path above has to be built first.
    r->title = std::move(title);
    r->pathHash = PathHash(r->path);
    r->rating = rating;
    r->newness = newness;
    r->listFileIndex = listFileIndex;
    r->dirty = listFileIndex < 0 ? 1 : 0;
    return r;
}

std::u16string num(long long v) {
    // Digits and the minus sign are ASCII, so widening byte by byte gives the right UTF-16 text.
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

TEST(ListFilePath, BuiltFromThePluginDirectoryWithoutCut) {
    Services services;
    services.ansiToUtf16 = latin1;
    EXPECT_EQ(makeListFilePath("C:\\Prog\xE9\\Plugins", services),
              u"C:\\Prog\u00e9\\Plugins\\ml_ranqo_list.ini");
    const std::string longDir = "C:\\" + std::string(400, 'd');
    // The 3 characters of \"C:\\\", 400 of the folder name and 18 of the separator with the file
    // name make 421, well past the classic Windows path limit of 260.
    EXPECT_EQ(makeListFilePath(longDir.c_str(), services)->size(), 3u + 400u + 18u);
    EXPECT_FALSE(makeListFilePath(nullptr, services));
    EXPECT_FALSE(makeListFilePath("", services));

    // A folder name outside the code page comes back as '?' and names nothing: the folder the
    // DLL was loaded from stands in. An answer that names a folder is kept.
    const auto exists = [](std::u16string_view folder) { return folder == u"C:\\Prog\u00e9\\Plugins"; };
    EXPECT_EQ(makeListFilePath("C:\\Prog\xE9\\Plugins", services, exists, u"D:\\own"),
              u"C:\\Prog\u00e9\\Plugins\\ml_ranqo_list.ini");
    EXPECT_EQ(makeListFilePath("C:\\????\\Plugins", services, exists, u"C:\\\u03a0\u03c1\\Plugins"),
              u"C:\\\u03a0\u03c1\\Plugins\\ml_ranqo_list.ini");
    EXPECT_EQ(makeListFilePath("C:\\??", services, exists, u""), u"C:\\??\\ml_ranqo_list.ini");
    EXPECT_FALSE(makeListFilePath(nullptr, services, exists, u"D:\\own"));
}

// Ratings are multiplied by the factor and cut down to a whole number: after 2880 minutes 100 *
// 0.729371 = 72.9 is stored as 72. The countdown loses 1000 for a full day and a share of it for
// less, so 360 minutes take 250 and leave 2750. One load takes at most 1000, which is why two
// days, thirty days and a year all end at 2000.
TEST(ListFileAgeing, DecaysRatingsAndCountsDownByElapsedTime) {
    struct Row { std::uint64_t minutes; double factor; std::int32_t rating; std::int32_t countdown; };
    const std::vector<Row> table{
        {0, 1.0, 100, 3000},          {1, 0.994137, 99, 2999},      {360, 0.894427, 89, 2750},
        {2880, 0.729371, 72, 2000},   {43200, 0.294579, 29, 2000},  {525600, 0.014078, 1, 2000},
    };
    for (const Row& row : table) {
        // Half a unit of the sixth decimal, the precision to which the table gives its factors.
        EXPECT_NEAR(computeAgeing(kNowMinutes + row.minutes, kNowMinutes).decayFactor, row.factor, 5e-7);
        Fixture f;
        f.putFile(u"[ml_ex]\r\ntotal=1\r\nsecs=" + num(kNowMinutes) +
                  u"\r\nsong0rating=100\r\nsong0old=3000\r\n");
        f.nowMinutes = kNowMinutes + row.minutes;
        const auto state = f.load();
        ASSERT_EQ(state->songs.count(), 1);
        EXPECT_EQ(state->songs.get(0)->rating, row.rating) << row.minutes << " minutes";
        EXPECT_EQ(state->songs.get(0)->newness, row.countdown) << row.minutes << " minutes";
        EXPECT_EQ(state->songs.get(0)->iconState, kIconNew);
    }
}

// The icon follows the value in the file, not the aged one: 500 becomes 500 - 1000 = -500 and the
// song still shows as new. A value that is already 0 or negative in the file loads as 0 with the
// normal icon, so a negative countdown lasts for one run only.
TEST(ListFileAgeing, OldDecidesTheIconAndMayGoNegative) {
    struct Row { std::int32_t old; std::uint64_t minutes; std::int32_t countdown; std::int32_t icon; };
    const std::vector<Row> table{
        {500, 2880, -500, kIconNew},  {1000, 1440, 0, kIconNew},  {1000, 4320, 0, kIconNew},
        {0, 0, 0, kIconNormal},       {-500, 0, 0, kIconNormal},
        {3000, 0, 3000, kIconNew},
    };
    for (const Row& row : table) {
        Fixture f;
        f.putFile(u"[ml_ex]\r\ntotal=1\r\nsecs=" + num(kNowMinutes) + u"\r\nsong0old=" + num(row.old) + u"\r\n");
        f.nowMinutes = kNowMinutes + row.minutes;
        const auto state = f.load();
        EXPECT_EQ(state->songs.get(0)->newness, row.countdown) << row.old;
        EXPECT_EQ(state->songs.get(0)->iconState, row.icon) << row.old;
    }
}

// Without `secs` the elapsed time is counted from minute 0, long enough to bring a rating of
// 1000000 down to 0, while the countdown still loses just its 1000. A save dated 60 minutes ahead
// must count as no time: in the unsigned minutes used here the difference would wrap to a huge
// span and wipe the ratings.
TEST(ListFileAgeing, MissingSecsCountsFrom1601AndAFutureSaveAgesByNothing) {
    Fixture f;
    f.putFile(u"[ml_ex]\r\ntotal=1\r\nsong0rating=1000000\r\nsong0old=3000\r\n");
    auto state = f.load();
    EXPECT_EQ(state->songs.get(0)->rating, 0);
    EXPECT_EQ(state->songs.get(0)->newness, 2000);

    f.putFile(u"[ml_ex]\r\ntotal=1\r\nsecs=" + num(kNowMinutes + 60) +
              u"\r\nsong0rating=100\r\nsong0old=3000\r\n");
    state = f.load();
    EXPECT_EQ(state->songs.get(0)->rating, 100);
    EXPECT_EQ(state->songs.get(0)->newness, 3000);
}

TEST(ListFileLoad, FirstStartGivesDefaultsAndAnEmptyStore) {
    Fixture f;
    auto state = f.freshState();
    // Values a load has to replace, so that the comparison with the defaults below cannot pass on
    // an untouched state.
    state->settings.widths.fill(7);
    state->settings.widthsDirty = true;
    loadListFile(*state, f.services, f.storage);
    const ViewSettings defaults;
    EXPECT_EQ(state->settings.widths, defaults.widths);
    EXPECT_TRUE(state->settings.widthsDirty);  // untouched by a load
    EXPECT_TRUE(state->settings.showSize);
    EXPECT_FALSE(state->settings.showRating);
    EXPECT_EQ(state->songs.count(), 0);
    EXPECT_EQ(state->totals.plays, 0);
    // A list that does not exist yet keeps its path, so the first save can create it. Only loads
    // that must not be followed by a write clear the path.
    EXPECT_TRUE(state->listFilePath);
}

// Stored numbers are signed, while hashes and time halves are unsigned, so negative text stands
// for the upper half of the range: -12 reads back as 0xFFFFFFF4, -1 as 0xFFFFFFFF and -2147483648
// as 0x80000000. A visibility flag is on for any value but 0, here 5, and a width without a key,
// such as cwids1, keeps its default.
TEST(ListFileLoad, ReadsSettingsTotalsAndEveryFieldOfAGroup) {
    Fixture f;
    f.putFile(u"[ml_ex]\r\nsortdir=1\r\nsortcol=4\r\nshowsize=0\r\nshowrating=5\r\ncwids0=410\r\n"
              u"cwids8=-3\r\nplaytime=3600\r\nplays=42\r\ntotal=1\r\nsecs=" + num(kNowMinutes) + u"\r\n"
              u"song0tlen=5\r\nsong0title=Hello\r\nsong0plen=8\r\nsong0path=C:\\a.mp3\r\n"
              u"song0hash=-12\r\nsong0rating=77\r\nsong0old=0\r\nsong0playcount=3\r\n"
              u"song0playlength=180\r\nsong0size=4096\r\nsong0songlen=60\r\nsong0fplayh=30000000\r\n"
              u"song0fplayl=-1\r\nsong0lplayh=30000001\r\nsong0lplayl=5\r\nsong0createdh=29000000\r\n"
              u"song0createdl=-2147483648\r\n");
    const auto state = f.load();
    EXPECT_EQ(state->settings.sortDirection, 1);
    EXPECT_EQ(state->settings.sortColumn, 4);
    EXPECT_FALSE(state->settings.showSize);
    EXPECT_TRUE(state->settings.showLength);
    EXPECT_TRUE(state->settings.showRating);
    EXPECT_EQ(state->settings.widths[0], 410);
    EXPECT_EQ(state->settings.widths[1], 54);
    EXPECT_EQ(state->settings.widths[8], -3);
    EXPECT_EQ(state->totals.playTime, 3600);
    EXPECT_EQ(state->totals.plays, 42);
    ASSERT_EQ(state->songs.count(), 1);
    const SongRecord& r = *state->songs.get(0);
    EXPECT_EQ(r.title, u"Hello");
    EXPECT_EQ(r.path, u"C:\\a.mp3");
    EXPECT_EQ(r.pathHash, 0xFFFFFFF4u);
    EXPECT_EQ(r.rating, 77);
    EXPECT_EQ(r.iconState, kIconNormal);
    EXPECT_EQ(r.playCount, 3);
    EXPECT_EQ(r.playLength, 180);
    EXPECT_EQ(r.sizeKb, 4096);
    EXPECT_EQ(r.songLength, 60);
    // The low half comes first in the braces and the high half second, the reverse of the order of
    // the keys in the text above.
    EXPECT_EQ(r.firstPlayed, (FileTime{0xFFFFFFFFu, 30000000u}));
    EXPECT_EQ(r.lastPlayed, (FileTime{5u, 30000001u}));
    EXPECT_EQ(r.created, (FileTime{0x80000000u, 29000000u}));
    EXPECT_EQ(r.listFileIndex, 0);
    EXPECT_EQ(r.dirty, 0);
}

// A bad number costs one field, not the load. A length of -5 gives an empty title, one larger than
// the text gives the whole text, and 3 cuts \"Longer\" to \"Lon\". A rating of -5 becomes 0 and
// 4000000000 stops at 2147483647. Names with leading zeros, without a number after \"song\" or
// with an unknown ending make no group, so the huge total brings no extra records.
TEST(ListFileLoad, HandEditedValuesAreBounded) {
    Fixture f;
    f.putFile(u"[ml_ex]\r\ntotal=2000000000\r\nsecs=" + num(kNowMinutes) + u"\r\n"
              u"song0tlen=-5\r\nsong0title=Hidden\r\nsong0plen=1000000000\r\nsong0path=C:\\x.mp3\r\n"
              u"song0rating=-5\r\n"
              u"song1tlen=3\r\nsong1title=Longer\r\nsong1rating=4000000000\r\n"
              u"song3rating=9\r\n"
              u"song00099rating=1\r\nsongs7title=x\r\nsong9999other=1\r\n");
    const auto state = f.load();
    // Groups stop at the highest one present (3); the zero group 2 is still a record.
    ASSERT_EQ(state->songs.count(), 4);
    EXPECT_EQ(state->songs.get(0)->title, u"");
    EXPECT_EQ(state->songs.get(0)->path, u"C:\\x.mp3");
    EXPECT_EQ(state->songs.get(0)->rating, 0);
    EXPECT_EQ(state->songs.get(1)->title, u"Lon");
    EXPECT_EQ(state->songs.get(1)->rating, 2147483647);
    EXPECT_EQ(state->songs.get(2)->rating, 0);
    EXPECT_EQ(state->songs.get(3)->rating, 9);

    // A total of zero or less hides the groups that are there, but the settings next to it must
    // still be read.
    for (const char16_t* total : {u"0", u"-4"}) {
        f.putFile(u"[ml_ex]\r\nshowsize=0\r\ntotal=" + std::u16string(total) + u"\r\nsong0rating=50\r\n");
        const auto none = f.load();
        EXPECT_EQ(none->songs.count(), 0);
        EXPECT_FALSE(none->settings.showSize);
    }
}

TEST(ListFileLoad, MissingGroupsAreZeroRecordsOnlyInShortRuns) {
    struct Case {
        std::int32_t total;
        std::vector<std::int32_t> present;   // groups with a rating key
        std::vector<std::int32_t> expected;  // list-file indexes of the records, in order
    };
    // Both ends are included, so run(0, 5) stands for six records.
    const auto run = [](std::int32_t from, std::int32_t to) {
        std::vector<std::int32_t> out;
        for (std::int32_t i = from; i <= to; ++i) out.push_back(i);
        return out;
    };
    // With group 0 present, a next group at kMaxFilledGroupGap + 1 leaves exactly the allowed
    // number of gaps and each one becomes a zero record. One group further on the run is too long
    // and none of it is filled. The same holds before the first present group: five missing ones
    // are filled, three hundred are not. The totals of 2000000000 check that the record count
    // follows the groups present.
    std::vector<Case> cases{
        {4, {0, 1, 3}, {0, 1, 2, 3}},
        {6, {5}, run(0, 5)},
        {10, {0, 2}, {0, 1, 2}},  // nothing behind the last present group
        {400, {0, kMaxFilledGroupGap + 1}, run(0, kMaxFilledGroupGap + 1)},
        {400, {0, kMaxFilledGroupGap + 2}, {0, kMaxFilledGroupGap + 2}},
        {400, {300}, {300}},
        {2'000'000'000, {0, 1'999'999'999}, {0, 1'999'999'999}},
        {2'000'000'000, {1'999'999'999}, {1'999'999'999}},
        {5, {0, 10}, {0}},  // groups from total upwards are not read
    };
    Fixture f;
    for (const Case& c : cases) {
        std::u16string text = u"[ml_ex]\r\ntotal=" + num(c.total) + u"\r\nsecs=" + num(kNowMinutes) + u"\r\n";
        // Present groups get a rating from 100 to 1099, group 1999999999 for example 100 + 999 =
        // 1099, so a rating of 0 can only come from a filled gap.
        for (std::int32_t g : c.present) text += u"song" + num(g) + u"rating=" + num(100 + g % 1000) + u"\r\n";
        f.putFile(text);
        const auto state = f.load();
        std::vector<std::int32_t> indexes;
        for (std::int32_t i = 0; i < state->songs.count(); ++i) {
            const SongRecord& r = *state->songs.get(i);
            indexes.push_back(r.listFileIndex);
            const bool isPresent =
                std::find(c.present.begin(), c.present.end(), r.listFileIndex) != c.present.end();
            EXPECT_EQ(r.rating, isPresent ? 100 + r.listFileIndex % 1000 : 0) << r.listFileIndex;
        }
        EXPECT_EQ(indexes, c.expected) << "total " << c.total << ", last present " << c.present.back();
    }
}

TEST(ListFileLoad, SkippedGroupsChangeNothingTheNextSaveWrites) {
    // The records a long run of missing groups would have made are zeros, which the survival
    // test drops: saving with them gives the very bytes of saving without them.
    Fixture f;
    f.putFile(u"[ml_ex]\r\nsecs=" + num(kNowMinutes) + u"\r\ntotal=5000\r\n"
              u"song0rating=50\r\nsong0path=C:\\a.mp3\r\nsong0plen=8\r\n"
              u"song1000rating=60\r\nsong1000old=2000\r\nsong1000title=Far\r\nsong1000tlen=3\r\n");
    const auto loaded = f.load();
    ASSERT_EQ(loaded->songs.count(), 2);
    auto withZeros = f.freshState();
    // Rebuilds the store as if no run had been skipped: the first song, 999 zero records for
    // groups 1 to 999, then the far song, 1001 records in place of 2.
    withZeros->songs.append(std::make_unique<SongRecord>(*loaded->songs.get(0)));
    for (std::int32_t g = 1; g < 1000; ++g) {
        auto zero = std::make_unique<SongRecord>();
        zero->listFileIndex = g;
        zero->iconState = kIconNormal;
        withZeros->songs.append(std::move(zero));
    }
    withZeros->songs.append(std::make_unique<SongRecord>(*loaded->songs.get(1)));
    withZeros->settings = loaded->settings;
    withZeros->totals = loaded->totals;

    const FileTime now = f.services.localNow();
    bool changed = false;
    IniDocument without = f.file();
    IniDocument with = f.file();
    // Both documents start from the same bytes and get the same time, so a difference in the
    // output can come only from the zero records. The far song moves from group 1000 to group 1 in
    // both.
    applyListFileWrites(without, *loaded, now, changed);
    applyListFileWrites(with, *withZeros, now, changed);
    EXPECT_EQ(without.serialize(), with.serialize());
    EXPECT_EQ(without.readString(kListSection, u"song1title"), u"Far");
    EXPECT_EQ(without.readInt(kListSection, u"total", -1), 2u);
}

TEST(ListFileLoad, AListTooLargeToSaveAgainIsNotTakenAndNeverOverwritten) {
    // Notes each size it is asked about and answers with `room`, so one object can play first the
    // refusal and then the acceptance.
    struct NoRoom : MemoryStorage {
        std::vector<std::size_t> asked;
        bool room = false;
        bool roomToSave(std::size_t fileBytes) override {
            asked.push_back(fileBytes);
            return room;
        }
    };
    Fixture f;
    NoRoom storage;
    f.putFile(u"[ml_ex]\r\nshowsize=0\r\nplays=7\r\ncwids0=123\r\ntotal=1\r\nsong0rating=50\r\n");
    storage.files = f.storage.files;
    const std::string before = storage.files.at(kPath);

    auto state = f.freshState();
    loadListFile(*state, f.services, storage);
    // Asked once, with the size of the file in bytes.
    EXPECT_EQ(storage.asked, std::vector<std::size_t>{before.size()});
    EXPECT_EQ(state->songs.count(), 0);
    // The cleared path is what stops the saves below. If it stayed, the empty store would be
    // written over a list that was left alone only because it is large.
    EXPECT_FALSE(state->listFilePath);
    EXPECT_TRUE(state->settings.showSize);
    EXPECT_EQ(state->totals.plays, 0);
    EXPECT_EQ(state->settings.widths, ViewSettings().widths);
    // Gives the save something it would write, so its refusal cannot be explained by an empty
    // store.
    state->songs.append(song(u"new", 100, 0));
    EXPECT_FALSE(saveListFile(*state, f.services, storage));
    EXPECT_FALSE(snapshotListFile(*state, f.services, storage));
    EXPECT_EQ(storage.replaces, 0);
    EXPECT_EQ(storage.files.at(kPath), before);

    storage.room = true;
    auto taken = f.freshState();
    loadListFile(*taken, f.services, storage);
    EXPECT_EQ(taken->songs.count(), 1);
    EXPECT_EQ(taken->totals.plays, 7);
    EXPECT_TRUE(taken->listFilePath);
    // Nothing to save, nothing to ask: a first start has no list yet.
    storage.files.clear();
    storage.asked.clear();
    // The temporary state lives to the end of the statement, which covers the whole load.
    loadListFile(*f.freshState(), f.services, storage);
    EXPECT_TRUE(storage.asked.empty());
}

TEST(ListFileLoad, NoPathLoadsNothing) {
    Fixture f;
    f.putFile(u"[ml_ex]\r\ntotal=1\r\nsong0rating=50\r\n");
    PluginState noPath;
    noPath.settings.widths.fill(1);
    loadListFile(noPath, f.services, f.storage);
    EXPECT_EQ(noPath.songs.count(), 0);
    // Without a path the load returns before it resets the settings, unlike a first start, where
    // the defaults replace what was there.
    EXPECT_EQ(noPath.settings.widths[0], 1);
    EXPECT_FALSE(saveListFile(noPath, f.services, f.storage));
    EXPECT_FALSE(snapshotListFile(noPath, f.services, f.storage));
}

// One song group as a save of ours writes it, for a song made by song().
std::u16string groupText(int i, const std::u16string& title, std::int32_t rating, std::int32_t playCount,
                         std::int32_t playLength = 0, std::int32_t old = 0) {
    const std::u16string g = u"song" + num(i);
    const std::u16string path = u"D:\\music\\" + title + u".mp3";
    // The lengths come from the strings themselves, so no title or path is cut on load, and the
    // hash is written as a signed number, the form in which the list holds it. `createdl` must
    // stay the last key of the group: the recovery test cuts the text just before it to get a
    // group that is not whole.
    return g + u"rating=" + num(rating) + u"\r\n" + g + u"old=" + num(old) + u"\r\n" + g + u"title=" + title +
           u"\r\n" + g + u"path=" + path + u"\r\n" + g + u"tlen=" + num(static_cast<long long>(title.size())) +
           u"\r\n" + g + u"plen=" + num(static_cast<long long>(path.size())) + u"\r\n" + g + u"hash=" +
           num(static_cast<std::int32_t>(PathHash(path))) + u"\r\n" + g + u"playcount=" + num(playCount) + u"\r\n" +
           g + u"playlength=" + num(playLength) + u"\r\n" + g + u"createdl=1\r\n";
}

// Stamped with the fixture's starting minute, so a load at that time ages nothing and the ratings
// in the text can be compared directly. `settings` goes in front of `total` and has to bring its
// own line ends.
std::u16string listText(const std::u16string& settings, const std::u16string& groups, int total) {
    return u"[ml_ex]\r\n" + settings + u"total=" + num(total) + u"\r\nsecs=" + num(kNowMinutes) + u"\r\n" + groups;
}

// What a registration does to a record: one more play (its share of this run) and credit.
void play(SongRecord& r, std::int32_t seconds) {
    r.playCount += 1;
    r.playLength += seconds;
    r.rating += seconds;
    // Marks the record as changed since the load, so a save writes the whole group and not just
    // the rating and the countdown.
    r.dirty = 1;
}

// Gives the first match, or null when there is none. The pointer belongs to the store and ends
// with the record, so do not keep it over a save or a removal.
const SongRecord* byTitle(const PluginState& state, std::u16string_view title) {
    for (std::int32_t n = 0; n < state.songs.count(); ++n)
        if (state.songs.get(n)->title == title) return state.songs.get(n);
    return nullptr;
}

// Declared here because the first merge test calls it ahead of its definition. It returns nothing
// because GoogleTest's ASSERT macros can be used only in functions returning void.
void expectTheListAndThisRun(const PluginState& loaded);

// A list held open by another program all through the start, and a run that plays one of
// its songs and a new one.
std::unique_ptr<PluginState> startWithAnUnreadableList(Fixture& f) {
    f.putFile(listText(u"showsize=0\r\nplays=10\r\nplaytime=500\r\n",
                       groupText(0, u"kept", 50, 3, 100) + groupText(1, u"played", 40, 2, 80), 2));
    // Still set when this returns, so the caller decides when the other program lets go of the
    // file.
    f.storage.failRead = true;
    auto state = f.load();
    // A new record although the list holds the same path: the load read nothing, so this run
    // cannot know about the older one. Its counts are therefore this run's share alone.
    state->songs.append(song(u"played", 7, 0));
    state->songs.get(0)->playCount = 1;
    state->songs.get(0)->playLength = 7;
    state->songs.append(song(u"new", 9, 3000));
    state->songs.get(1)->playCount = 1;
    // Two plays with 7 + 9 = 16 seconds. Added to the 10 plays and 500 seconds in the list they
    // give the 12 and 516 checked after the merge.
    state->totals = Totals{2, 16};
    return state;
}

TEST(ListFileMerge, AListUnreadableAtStartIsReadAtEachSaveAndThisRunAddedToIt) {
    Fixture f;
    // This run plays one of the list's songs (unknown to it, so a new record) and a new one.
    auto state = startWithAnUnreadableList(f);
    EXPECT_EQ(state->songs.count(), 2) << "only this run's songs: the list was not read";
    ASSERT_TRUE(state->listFilePath) << "the path stays: the list is read again at the save";

    // Still held at the autosave: nothing written, the records as they were.
    const std::string before = f.storage.files[kPath];
    EXPECT_FALSE(snapshotListFile(*state, f.services, f.storage));
    EXPECT_EQ(f.storage.files[kPath], before);
    EXPECT_EQ(state->songs.count(), 2);

    f.storage.failRead = false;
    // The list can be read now, so the save takes it in first and adds the run to it. The two
    // records for \"played\" become one, and two songs in memory plus two in the list end as
    // three.
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    expectTheListAndThisRun(*f.load());
}

// What the list held unreadable at start keeps, with this run added to it.
void expectTheListAndThisRun(const PluginState& loaded) {
    const PluginState* back = &loaded;
    ASSERT_EQ(back->songs.count(), 3);
    EXPECT_FALSE(back->settings.showSize) << "the settings on disk, not the start's defaults";
    EXPECT_EQ(back->totals.plays, 12);
    EXPECT_EQ(back->totals.playTime, 516);
    const SongRecord* kept = byTitle(*back, u"kept");
    const SongRecord* played = byTitle(*back, u"played");
    const SongRecord* added = byTitle(*back, u"new");
    ASSERT_TRUE(kept && played && added);
    EXPECT_EQ(kept->playCount, 3);
    EXPECT_EQ(kept->rating, 50);
    // The list's part plus the run's: 2 + 1 plays, 80 + 7 seconds and a rating of 40 + 7. \"kept\"
    // was not played and has to stay as the list had it.
    EXPECT_EQ(played->playCount, 3);
    EXPECT_EQ(played->playLength, 87);
    EXPECT_EQ(played->rating, 47);
    EXPECT_EQ(added->playCount, 1);
}

TEST(ListFileMerge, TwoHostsOnOneFolderKeepBothSessions) {
    Fixture f;
    f.putFile(listText(u"plays=20\r\n", groupText(0, u"both", 100, 5, 100) + groupText(1, u"idle", 60, 2, 50) +
                                             groupText(2, u"gone", 70, 1, 10),
                       3));
    auto one = f.load();
    auto two = f.load();
    play(*one->songs.get(0), 10);
    one->songs.append(song(u"first", 30, 3000));
    one->totals.plays += 2;
    play(*two->songs.get(0), 20);
    two->songs.destroyAt(2);  // the second host no longer holds "gone"
    two->songs.append(song(u"second", 40, 3000));
    two->totals.plays += 3;

    // An autosave of the second host, then the first quits, then the second autosaves and
    // quits: each save after another's write merges.
    ASSERT_TRUE(snapshotListFile(*two, f.services, f.storage));
    play(*two->songs.get(0), 5);
    two->songs.get(1)->playLength += 4;  // credited by the tick, which marks nothing dirty
    ASSERT_TRUE(saveListFile(*one, f.services, f.storage));
    ASSERT_TRUE(snapshotListFile(*two, f.services, f.storage));
    play(*two->songs.get(0), 1);
    ASSERT_TRUE(saveListFile(*two, f.services, f.storage));

    const auto back = f.load();
    ASSERT_EQ(back->songs.count(), 4);
    const SongRecord* both = byTitle(*back, u"both");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->playCount, 5 + 1 + 3);
    EXPECT_EQ(both->playLength, 100 + 10 + 26);
    EXPECT_EQ(both->rating, 100 + 10 + 26);
    EXPECT_EQ(byTitle(*back, u"idle")->playCount, 2);
    EXPECT_EQ(byTitle(*back, u"idle")->playLength, 54);
    EXPECT_FALSE(byTitle(*back, u"gone")) << "the second host dropped it and the first did not play it: not written back";
    ASSERT_TRUE(byTitle(*back, u"first"));
    ASSERT_TRUE(byTitle(*back, u"second"));
    EXPECT_EQ(back->totals.plays, 25);
}

// The rating goes from 100 to 89 at the load, then 3 and 2 are added, which gives 94. The
// countdown loses 250 of its 3000 at the load and nothing more during the run, although the clock
// moves on by 600 minutes before the save.
TEST(ListFileMerge, AFileRewrittenByAnotherHostIsAgedAsThisRunAgedItsOwn) {
    // Saved 6 hours ago: the load ages rating 100 to 89 and the countdown by a quarter day.
    Fixture f;
    f.putFile(u"[ml_ex]\r\ntotal=1\r\nsecs=" + num(kNowMinutes - 360) + u"\r\n" +
              groupText(0, u"a", 100, 4, 0, 3000));
    auto state = f.load();
    ASSERT_EQ(state->songs.get(0)->rating, 89);
    play(*state->songs.get(0), 3);
    // Ten hours on, someone else rewrites the file as it stands: the merge must neither age
    // it a second time nor lose this run's share.
    f.nowMinutes += 600;
    // The same bytes under a new version: enough to force a merge, with a `secs` that still lies
    // before this run's load.
    f.storage.otherWriter(kPath, f.storage.files[kPath]);
    play(*state->songs.get(0), 2);
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    // The save was stamped 600 minutes later, so at this clock it lies in the future and the load
    // ages nothing. The checks then see the numbers just as they were written.
    f.nowMinutes -= 600;
    const auto back = f.load();
    ASSERT_EQ(back->songs.count(), 1);
    EXPECT_EQ(back->songs.get(0)->rating, 94);
    EXPECT_EQ(back->songs.get(0)->playCount, 6);
    EXPECT_EQ(back->songs.get(0)->newness, 2750);
}

// One player on the shared folder, driven as registration and the tick drive the records:
// each play counts into the song and the totals, and is stamped with the fixture's clock.
struct Player {
    Fixture& f;
    std::unique_ptr<PluginState> state = f.load();
    int merges = 0;  // how many of its saves merged a list someone else wrote

    SongRecord* find(std::u16string_view title) const { return const_cast<SongRecord*>(byTitle(*state, title)); }
    void play(std::u16string title, std::int32_t seconds) {
        SongRecord* r = find(title);
        if (!r) {
            auto added = song(std::move(title), 0, 3000);
            r = added.get();
            state->songs.append(std::move(added));
        }
        r->playCount += 1;
        r->playLength += seconds;
        r->rating += seconds;
        r->lastPlayed = f.services.localNow();
        r->dirty = 1;
        state->totals.plays += 1;
        state->totals.playTime += seconds;
    }
    bool foreignWrite() const {
        const ListFileSync& sync = state->listFileSync;
        return !sync.read || !sync.stamp || f.storage.currentStamp(kPath) != *sync.stamp;
    }
    // The autosave on its worker, run to its end as the tick runs it: a merge is written at once.
    void autosaveOnWorker() {
        for (int turn = 0; turn < 4; ++turn) {
            AutosaveJob job;
            if (prepareAutosave(*state, f.services, f.storage, job) == AutosavePlan::Nothing) return;
            const AutosaveOutcome outcome = runAutosave(job, f.storage, latin1);
            if (outcome.kind == AutosaveOutcome::Kind::ReadForMerge && outcome.disk) ++merges;
            if (!finishAutosave(*state, job, outcome)) return;
        }
        ADD_FAILURE() << "the autosave did not settle";
    }
    // The autosave on the player's thread (no thread could be started for it).
    void autosaveHere() {
        if (foreignWrite()) ++merges;
        ASSERT_TRUE(snapshotListFile(*state, f.services, f.storage));
    }
    void quit() {
        if (foreignWrite()) ++merges;
        ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    }
    // "Clear from list" of one song, through the view's rows, now.
    void clear(std::u16string_view title) {
        rebuildRows(*state, u"");
        const SongList& rows = *state->view.viewList;
        std::int32_t row = -1;
        for (std::int32_t i = 0; i < rows.count(); ++i)
            if (rows.get(i)->title == title) row = i;
        ASSERT_GE(row, 0) << "no such song";
        ASSERT_TRUE(removeSelected(*state, true, [row](std::int32_t r) { return r == row; }, f.services.localNow()));
    }
};

struct Tally {
    std::int32_t plays = 0, length = 0;
};

TEST(ListFileMerge, ASongBothPlayersAddedCountsBothSidesPlaysThroughEveryAutosave) {
    // Both players start from one list and both add the same new songs; each autosaves in
    // turn, on the worker and on its own thread. A new song played for a few seconds is too
    // low to be kept by a save, so the file lacks it until one side's rating passes 3.
    Fixture f;
    // "faded" (rating 4, not new) is left out by every save until someone plays it again.
    f.putFile(listText(u"plays=20\r\nplaytime=500\r\n",
                       groupText(0, u"old", 100, 5, 100) + groupText(1, u"faded", 4, 5, 100), 2));
    Player a{f}, b{f};
    std::map<std::u16string, Tally> played{{u"old", {5, 100}}, {u"faded", {5, 100}}};
    const std::map<std::u16string, std::int32_t> ratedAtStart{{u"old", 100}, {u"faded", 4}};
    Totals totals{20, 500};
    const auto play = [&](Player& p, const std::u16string& title, std::int32_t seconds) {
        p.play(title, seconds);
        played[title].plays += 1;
        played[title].length += seconds;
        totals.plays += 1;
        totals.playTime += seconds;
        f.nowMinutes += 1;
    };
    play(a, u"shared", 2);
    play(a, u"old", 10);
    play(b, u"shared", 3);
    a.autosaveOnWorker();  // the file as read: written, without "shared" (rating 2) or "faded"
    play(b, u"shared", 4);
    play(b, u"faded", 10);
    b.autosaveHere();  // merges a's write, writes "shared" (rating 7) and "faded" (rating 14)
    a.autosaveHere();  // merges b's: both sides' plays of "shared", the list's and b's of "faded"
    play(b, u"second", 1);
    b.autosaveHere();  // merges a's write, writes without "second" (rating 1)
    play(a, u"second", 6);
    a.autosaveOnWorker();  // merges b's write, writes "second"
    b.autosaveOnWorker();  // merges a's: both sides' plays of "second"
    play(b, u"old", 7);
    play(b, u"theirs", 20);
    play(a, u"shared", 5);
    a.autosaveHere();
    b.autosaveHere();
    play(b, u"shared", 2);
    a.quit();
    b.quit();
    EXPECT_GE(a.merges, 2);
    EXPECT_GE(b.merges, 2);

    const auto back = f.load();
    ASSERT_EQ(back->songs.count(), static_cast<std::int32_t>(played.size()));
    for (const auto& [title, tally] : played) {
        SCOPED_TRACE(std::string(title.begin(), title.end()));
        const SongRecord* r = byTitle(*back, title);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->playCount, tally.plays);
        EXPECT_EQ(r->playLength, tally.length);
        const auto start = ratedAtStart.find(title);
        EXPECT_EQ(r->rating, start == ratedAtStart.end() ? tally.length : start->second + tally.length - 100);
    }
    EXPECT_EQ(back->totals.plays, totals.plays);
    EXPECT_EQ(back->totals.playTime, totals.playTime);
}

TEST(ListFileMerge, ASongASaveLeftOutKeepsWhatTheListHeldOfItForTheNextMerge) {
    // Too low a rating to keep: this player's save leaves it out; the other plays it and
    // writes it back with the list's counts and its own. Ours, unplayed, adds nothing to them.
    for (const bool onWorker : {true, false}) {
        SCOPED_TRACE(onWorker ? "worker" : "player's thread");
        Fixture f;
        f.putFile(listText(u"", groupText(0, u"kept", 100, 5, 100) + groupText(1, u"faded", 4, 5, 100), 2));
        Player a{f}, b{f};
        a.play(u"kept", 1);
        if (onWorker)
            a.autosaveOnWorker();
        else
            a.autosaveHere();
        EXPECT_EQ(f.file().readInt(kListSection, u"total", 0), 1u) << "left out";
        b.play(u"faded", 10);
        b.autosaveOnWorker();
        if (onWorker)
            a.autosaveOnWorker();
        else
            a.autosaveHere();
        const SongRecord* faded = a.find(u"faded");
        ASSERT_TRUE(faded);
        EXPECT_EQ(faded->playCount, 6);
        EXPECT_EQ(faded->playLength, 110);
        EXPECT_EQ(faded->rating, 14);
    }
}

// A song cleared in one player of two on the same folder, the other still holding it.
struct ClearCase {
    const char* name;
    bool onWorker;  // the clearing player's autosave: on the worker, or on its own thread
};

TEST(ListFileClear, AClearSurvivesTheOtherPlayersWritesBothWays) {
    for (const ClearCase& c : {ClearCase{"worker", true}, ClearCase{"player's thread", false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.putFile(listText(u"", groupText(0, u"keep", 100, 5, 100) + groupText(1, u"gone", 90, 3, 80), 2));
        Player a{f}, b{f};
        f.nowMinutes += 1;
        a.clear(u"gone");
        ASSERT_EQ(a.state->listFileSync.cleared.size(), 1u);
        f.nowMinutes += 1;
        b.play(u"keep", 5);
        b.autosaveOnWorker();  // b writes "gone" back as it knew it
        ASSERT_NE(f.file().rawValue(kListSection, u"song1path"), std::nullopt);

        if (c.onWorker)
            a.autosaveOnWorker();
        else
            a.autosaveHere();
        EXPECT_EQ(a.merges, 1);
        EXPECT_EQ(a.state->songs.count(), 1) << "the merge brought nothing back";
        EXPECT_EQ(f.file().readInt(kListSection, u"total", 0), 1u);
        EXPECT_TRUE(a.state->listFileSync.cleared.empty()) << "written without it: nothing left to drop";

        // The other player, which still holds it and did not play it, lets it go too.
        b.autosaveOnWorker();
        EXPECT_EQ(b.state->songs.count(), 1);
        b.play(u"keep", 1);
        a.quit();
        b.quit();
        const auto back = f.load();
        ASSERT_EQ(back->songs.count(), 1);
        EXPECT_EQ(back->songs.get(0)->title, u"keep");
        EXPECT_EQ(back->songs.get(0)->playCount, 7);
    }
}

TEST(ListFileClear, OneClearsAndQuitsThenTheOtherStillHoldingTheSongSaves) {
    // Not played by the other since it read the list: gone. Played there since: that
    // player's plays are kept, and the song with them.
    for (const bool otherPlayedIt : {false, true}) {
        SCOPED_TRACE(otherPlayedIt ? "played by the other" : "not played by the other");
        Fixture f;
        f.putFile(listText(u"", groupText(0, u"keep", 100, 5, 100) + groupText(1, u"gone", 90, 3, 80), 2));
        Player a{f}, b{f};
        b.autosaveHere();  // an autosave of the other before the clear: its records as written
        if (otherPlayedIt) b.play(u"gone", 4);
        f.nowMinutes += 1;
        a.clear(u"gone");
        a.quit();
        b.autosaveOnWorker();
        EXPECT_EQ(b.merges, 1);
        EXPECT_EQ(b.state->songs.count(), otherPlayedIt ? 2 : 1);
        b.quit();
        const auto back = f.load();
        const SongRecord* gone = byTitle(*back, u"gone");
        ASSERT_EQ(gone != nullptr, otherPlayedIt);
        if (gone) {
            EXPECT_EQ(gone->playCount, 4);
            EXPECT_EQ(gone->playLength, 84);
        }
        EXPECT_EQ(byTitle(*back, u"keep")->playCount, 5);
    }
}

TEST(ListFileClear, PlayedElsewhereAfterTheClearItComesBackAsThatPlayerRecordedIt) {
    Fixture f;
    f.putFile(listText(u"", groupText(0, u"keep", 100, 5, 100) + groupText(1, u"gone", 90, 3, 80), 2));
    Player a{f}, b{f};
    f.nowMinutes += 1;
    b.play(u"gone", 2);  // before the clear: does not bring it back
    f.nowMinutes += 1;
    a.clear(u"gone");
    b.autosaveOnWorker();
    a.autosaveOnWorker();
    EXPECT_EQ(a.state->songs.count(), 1);
    EXPECT_TRUE(a.state->listFileSync.cleared.empty());
    EXPECT_EQ(b.state->songs.count(), 2) << "b played it since it last read the list";

    // The clear is forgotten once written; a play after it in the other player brings the
    // song back whole, as that player holds it.
    f.nowMinutes += 1;
    b.play(u"gone", 3);
    b.autosaveOnWorker();
    a.autosaveOnWorker();
    const SongRecord* back = a.find(u"gone");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->playCount, 5);
    EXPECT_EQ(back->playLength, 85);

    // A play elsewhere after a clear that has not been written yet brings it back too.
    f.nowMinutes += 1;
    a.clear(u"gone");
    f.nowMinutes += 1;
    b.play(u"gone", 1);
    b.autosaveOnWorker();
    a.quit();
    const auto loaded = f.load();
    ASSERT_TRUE(byTitle(*loaded, u"gone"));
    EXPECT_EQ(byTitle(*loaded, u"gone")->playCount, 6);
}

TEST(ListFileClear, ASongPlayedHereAgainAfterItsClearStartsAfresh) {
    Fixture f;
    f.putFile(listText(u"", groupText(0, u"keep", 100, 5, 100) + groupText(1, u"gone", 90, 3, 80), 2));
    Player a{f}, b{f};
    f.nowMinutes += 1;
    a.clear(u"gone");
    f.nowMinutes += 1;
    a.play(u"gone", 10);  // a new record for it
    b.play(u"keep", 1);
    b.autosaveOnWorker();  // "gone" with its old counts, as b knew it
    a.quit();
    const auto back = f.load();
    const SongRecord* gone = byTitle(*back, u"gone");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->playCount, 1) << "not the old history the clear took away";
    EXPECT_EQ(gone->playLength, 10);
}

TEST(ListFileClear, AClearDuringAWriteOnTheWorkerIsKeptUntilASaveWithoutIt) {
    Fixture f;
    f.putFile(listText(u"", groupText(0, u"keep", 100, 5, 100) + groupText(1, u"gone", 90, 3, 80), 2));
    Player a{f}, b{f};
    a.play(u"keep", 1);
    AutosaveJob job;
    ASSERT_EQ(prepareAutosave(*a.state, f.services, f.storage, job), AutosavePlan::Worker);
    f.nowMinutes += 1;
    a.clear(u"gone");  // the job's snapshot still holds it
    const AutosaveOutcome outcome = runAutosave(job, f.storage, latin1);
    ASSERT_EQ(outcome.kind, AutosaveOutcome::Kind::Written);
    finishAutosave(*a.state, job, outcome);
    EXPECT_EQ(a.state->listFileSync.cleared.size(), 1u) << "that write still held it";
    b.play(u"keep", 1);
    b.autosaveOnWorker();
    a.autosaveOnWorker();
    EXPECT_TRUE(a.state->listFileSync.cleared.empty());
    EXPECT_EQ(f.file().readInt(kListSection, u"total", 0), 1u);
    EXPECT_EQ(a.state->songs.count(), 1);
}

TEST(ListFileClear, ASongPutBackAfterASaveWithoutItIsNotTakenForOneClearedElsewhere) {
    // An undo of the clear puts the same record back, with the group it had before a save
    // wrote the list without it; the other player's list lacks it too, but nobody cleared it
    // there.
    Fixture f;
    f.putFile(listText(u"", groupText(0, u"keep", 100, 5, 100) + groupText(1, u"gone", 90, 3, 80), 2));
    Player a{f}, b{f};
    const SongRecord kept = *a.find(u"gone");
    f.nowMinutes += 1;
    a.clear(u"gone");
    a.autosaveOnWorker();
    auto undone = std::make_unique<SongRecord>(kept);
    undone->dirty = 1;
    a.state->songs.append(std::move(undone));
    b.play(u"keep", 1);
    b.autosaveOnWorker();
    a.autosaveOnWorker();
    ASSERT_TRUE(a.find(u"gone")) << "taken for a song the other player cleared";
    a.quit();
    const auto back = f.load();
    const SongRecord* gone = byTitle(*back, u"gone");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->playCount, 3);
}

TEST(ListFileClear, AListThatIsNotWholeClearsNothingHere) {
    // A copy cut short, or a file the reader cannot make out, lacks songs nobody cleared:
    // the merge keeps ours, and they are written back.
    const std::u16string whole =
        listText(u"", groupText(0, u"keep", 100, 5, 100) + groupText(1, u"other", 90, 3, 80), 2);
    const std::vector<std::pair<const char*, std::u16string>> cases{
        {"no total", u"[ml_ex]\r\nsecs=" + num(kNowMinutes) + u"\r\n" + groupText(0, u"keep", 100, 5, 100)},
        {"a group missing below total", listText(u"", groupText(0, u"keep", 100, 5, 100), 2)},
        {"no section", u"garbage\r\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        for (const bool onWorker : {true, false}) {
            Fixture f;
            f.putFile(whole);
            Player a{f};
            f.storage.otherWriter(kPath, utf16le(text));
            if (onWorker)
                a.autosaveOnWorker();
            else
                a.autosaveHere();
            EXPECT_EQ(a.state->songs.count(), 2);
            a.quit();
            const auto back = f.load();
            EXPECT_TRUE(byTitle(*back, u"other"));
            EXPECT_TRUE(byTitle(*back, u"keep"));
        }
    }
}

TEST(ListFileRecovery, AMissingListIsLoadedFromAWholeEarlierCopyAndPutBack) {
    // The extra section shows later whether the copy was put back as a whole file or only its
    // songs were taken over.
    const std::u16string whole =
        listText(u"plays=9\r\n", groupText(0, u"a", 50, 1) + groupText(1, u"b", 60, 2), 2) + u"[other]\r\nk=v\r\n";
    // A save cut short: its last group lost its later keys.
    std::u16string cut = listText(u"", groupText(0, u"a", 50, 1) + groupText(1, u"b", 60, 2), 2);
    // Drops the last key of group 1 and everything after it. The total still says 2 and both
    // groups still have titles, so the loss shows only in the group's keys.
    cut.resize(cut.rfind(u"song1createdl"));
    struct Case {
        const char* name;
        std::vector<std::u16string> copies;
        bool found;
        bool putBack;  // the write that puts it back in place works
    };
    const std::vector<Case> cases{
        {"backup only", {whole}, true, true},
        {"a cut temporary first, then the backup", {cut, whole}, true, true},
        {"the list cannot be put back", {whole}, true, false},
        {"only a cut one", {cut}, false, true},
        {"nothing", {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Numbered names keep the order of the case, since the storage offers the copies sorted by
        // name. In the second case the cut copy is tried first and has to be passed over.
        for (std::size_t i = 0; i < c.copies.size(); ++i)
            f.storage.earlier[kPath + u".copy" + num(static_cast<long long>(i))] = utf16le(c.copies[i]);
        f.storage.failReplace = !c.putBack;
        auto state = f.load();
        ASSERT_EQ(state->songs.count(), c.found ? 2 : 0);
        EXPECT_EQ(state->totals.plays, c.found ? 9 : 0);
        EXPECT_EQ(f.storage.files.count(kPath), c.found && c.putBack ? 1u : 0u) << "put back at once";
        // The size equals the count of the list's own path, 1 or 0, so no copy is left among the
        // files in any of the cases.
        EXPECT_EQ(f.storage.files.size(), f.storage.files.count(kPath)) << "leftovers removed";
        // Lets the save below work also where putting the copy back failed. The songs must then
        // come out of memory.
        f.storage.failReplace = false;
        state->songs.append(song(u"c", 70, 0));
        ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
        const auto back = f.load();
        std::vector<std::u16string> titles;
        for (std::int32_t n = 0; n < back->songs.count(); ++n) titles.push_back(back->songs.get(n)->title);
        EXPECT_EQ(titles, c.found ? (std::vector<std::u16string>{u"a", u"b", u"c"}) : std::vector<std::u16string>{u"c"});
        if (c.found) {
            EXPECT_EQ(back->songs.get(1)->playCount, 2);
        }
        // The foreign section survives only where the copy was put back, because a save keeps what
        // is in the file it finds. Where that write failed there is no such file, and the new one
        // holds just what the state knows.
        EXPECT_EQ(f.file().readString(u"other", u"k"), c.found && c.putBack ? u"v" : u"");
    }
}

// A load that did not finish must not let a save write less than the file held, and a save
// must not be followed by another that writes the released (empty) store.
TEST(ListFileSave, NeverWritesLessThanTheFileAfterAFailedLoadOrASecondTime) {
    Fixture f;
    f.putFile(u"[ml_ex]\r\ntotal=2\r\nsecs=" + num(kNowMinutes) + u"\r\nsong0rating=50\r\nsong1rating=60\r\n");
    const std::string original = f.storage.files[kPath];

    // One read throws and later ones work, so the refusals after it come from the state the load
    // left behind and not from the storage.
    f.storage.throwingReads = 1;
    auto failed = f.freshState();
    EXPECT_THROW(loadListFile(*failed, f.services, f.storage), std::bad_alloc);
    EXPECT_FALSE(failed->listFilePath);
    EXPECT_FALSE(saveListFile(*failed, f.services, f.storage));
    EXPECT_FALSE(snapshotListFile(*failed, f.services, f.storage));
    EXPECT_EQ(f.storage.files[kPath], original);
    EXPECT_EQ(f.storage.replaces, 0);

    auto state = f.load();
    ASSERT_EQ(state->songs.count(), 2);
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    const std::string saved = f.storage.files[kPath];
    EXPECT_EQ(f.file().readInt(kListSection, u"total", 0), 2u);
    // An empty store by itself does not stop a save: the settings tests save a fresh, empty state
    // with success. Here it is refused because the state has been saved already, as a second write
    // would put a total of 0 over the two songs.
    EXPECT_FALSE(saveListFile(*state, f.services, f.storage)) << "the store is empty now";
    EXPECT_FALSE(snapshotListFile(*state, f.services, f.storage));
    EXPECT_EQ(f.storage.files[kPath], saved);
    EXPECT_EQ(f.storage.replaces, 1);
}

// A rating of 6 is enough alone and 5 is not. A rating of 4 survives if the countdown is anything
// but 0, even -500, while 3 is dropped whatever the countdown. The default of -1 in the check
// below tells a total that was not written from a real 0.
TEST(ListFileSave, SurvivalTest) {
    struct Row { std::int32_t rating; std::int32_t newness; bool survives; };
    const std::vector<Row> table{
        {6, 0, true}, {5, 0, false}, {4, 2000, true}, {4, -500, true},
        {3, 2000, false}, {-1, 2000, false}, {-100, 0, false},
    };
    for (const Row& row : table) {
        Fixture f;
        auto state = f.freshState();
        state->songs.append(song(u"a", row.rating, row.newness));
        ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
        EXPECT_EQ(f.file().readInt(kListSection, u"total", -1), row.survives ? 1u : 0u)
            << row.rating << "/" << row.newness;
        // The store is emptied by the save whether the song was kept or dropped.
        EXPECT_EQ(state->songs.count(), 0);
    }
}

TEST(ListFileSave, RenumbersAndWritesOnlyWhatChanged) {
    Fixture f;
    std::u16string text = u"[ml_ex]\r\ntotal=10\r\nsecs=" + num(kNowMinutes) + u"\r\n";
    for (int i = 0; i < 10; ++i) {
        const std::u16string n = num(i);
        const bool drop = i == 2 || i == 7;
        text += u"song" + n + u"title=T" + n + u"\r\nsong" + n + u"tlen=2\r\nsong" + n +
                u"rating=" + (drop ? u"1" : num(100 + i)) + u"\r\nsong" + n + u"playcount=" +
                num(i) + u"\r\n";
    }
    f.putFile(text);
    auto state = f.load();
    ASSERT_EQ(state->songs.count(), 10);
    // Marks which groups the save rewrites in full: the file's stale values tell.
    IniDocument marked = f.file();
    for (int i = 0; i < 10; ++i) marked.setValue(kListSection, u"song" + num(i) + u"size", u"-99");
    f.storage.files[kPath] = marked.serialize();
    // The marks went in behind the file's identity, which a save trusts: without the layout it
    // kept of the file, it reads the file again and writes onto what it finds.
    state->listFileSync.layout.reset();
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));

    const IniDocument out = f.file();
    EXPECT_EQ(out.readInt(kListSection, u"total", 0), 8u);
    const std::vector<int> from{0, 1, 3, 4, 5, 6, 8, 9};
    for (int i = 0; i < 8; ++i) {
        const std::u16string n = num(i);
        EXPECT_EQ(out.readString(kListSection, u"song" + n + u"title"), u"T" + num(from[i]));
        EXPECT_EQ(out.readInt(kListSection, u"song" + n + u"rating", 0), 100u + from[i]);
        EXPECT_EQ(out.readInt(kListSection, u"song" + n + u"playcount", 0), unsigned(from[i]));
        // Records 0 and 1 keep their group: only rating and old were written.
        EXPECT_EQ(out.readInt(kListSection, u"song" + n + u"size", 0), i < 2 ? unsigned(-99) : 0u) << i;
        EXPECT_EQ(out.readInt(kListSection, u"song" + n + u"tlen", 0), 2u);
    }
    // The old groups 8 and 9 stay, unread.
    EXPECT_EQ(out.readString(kListSection, u"song9title"), u"T9");
    EXPECT_EQ(out.readInt(kListSection, u"secs", 0), static_cast<std::uint32_t>(kNowMinutes));
}

// A save onto the file as this run last read or wrote it reads nothing: it writes from the
// store and the layout it kept of the file, the bytes a walk over the file would give, and
// what it keeps is a small part of the file. A file someone else wrote since is read once,
// and merged.
TEST(ListFileSave, OntoTheFileItLeftReadsNothing) {
    Fixture f;
    f.putFile(u"; mine\r\n[other]\r\nk=1\r\n\r\n[ml_ex]\r\nmykey=2\r\n\r\n \r\n[later]\r\nx=\"  y  \"\r\n");
    auto state = f.load();
    EXPECT_EQ(f.storage.reads, 1);
    for (int i = 0; i < 200; ++i) state->songs.append(song(u"Song number " + num(i), 100 + i, i % 2 ? 900 : 0));
    const auto expectedSave = [&] {
        IniDocument expected = f.file();
        bool changed = false;
        applyListFileWrites(expected, *state, f.services.localNow(), changed);
        return expected.serialize();
    };
    const auto snapshot = [&](int readsAfter) {
        const std::string expected = expectedSave();
        ASSERT_TRUE(snapshotListFile(*state, f.services, f.storage));
        EXPECT_EQ(f.storage.files.at(kPath), expected);
        EXPECT_EQ(f.storage.reads, readsAfter);
    };
    snapshot(1);
    // A session: one song played, one cleared (the groups after it move), one added.
    state->songs.get(3)->playCount += 2;
    state->songs.get(3)->rating += 40;
    state->songs.get(3)->dirty = 1;
    rebuildRows(*state, u"");
    const SongRecord* cleared = state->songs.get(20);
    ASSERT_TRUE(removeSelected(
        *state, true, [&](std::int32_t row) { return state->view.viewList->get(row) == cleared; }, f.services.localNow()));
    state->songs.append(song(u"Added later", 60, 900));
    state->songs.get(150)->rating = 1;  // falls below the bar: dropped
    f.nowMinutes += 10;
    snapshot(1);
    EXPECT_LT(state->listFileSync.layout->heldBytes(), f.storage.files.at(kPath).size() / 10);

    // Another player writes the list: the next save reads it once and merges.
    {
        IniDocument other = f.file();
        other.setValue(kListSection, u"song0playcount", u"7");
        f.storage.otherWriter(kPath, other.serialize());
    }
    f.nowMinutes += 10;
    ASSERT_TRUE(snapshotListFile(*state, f.services, f.storage));
    EXPECT_EQ(f.storage.reads, 2);
    EXPECT_EQ(state->songs.get(0)->playCount, 7);

    // Quit, onto the file the merge wrote: nothing read, the oracle's bytes.
    f.nowMinutes += 10;
    const std::string expected = expectedSave();
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    EXPECT_EQ(f.storage.files.at(kPath), expected);
    EXPECT_EQ(f.storage.reads, 2);
}

// The autosave's worker writes from the file's text, and hands back the layout of what it
// wrote: quit onto that file reads nothing, and writes what a walk over the written file
// would.
TEST(ListFileAutosave, HandsBackTheLayoutOfWhatItWrote) {
    Fixture f;
    f.putFile(u"[other]\r\nk=1\r\n[ml_ex]\r\nmine=1\r\n\r\n");
    auto state = f.load();
    for (int i = 0; i < 100; ++i) state->songs.append(song(u"Song " + num(i), 100 + i, 0));
    ASSERT_TRUE(snapshotListFile(*state, f.services, f.storage));
    const int reads = f.storage.reads;

    state->songs.get(5)->playCount += 1;
    state->songs.get(5)->rating += 30;
    state->songs.get(5)->dirty = 1;
    state->songs.get(50)->rating = 1;  // dropped: the groups after it move
    f.nowMinutes += 10;
    AutosaveJob job;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.storage, job), AutosavePlan::Worker);
    const AutosaveOutcome outcome = runAutosave(job, f.storage, latin1);
    ASSERT_EQ(outcome.kind, AutosaveOutcome::Kind::Written);
    EXPECT_FALSE(finishAutosave(*state, job, outcome));
    EXPECT_EQ(f.storage.reads, reads + 1);  // the worker read the file, as it writes from its text

    f.nowMinutes += 10;
    state->songs.get(7)->rating += 3;
    IniDocument expected = f.file();
    bool changed = false;
    applyListFileWrites(expected, *state, f.services.localNow(), changed);
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    EXPECT_EQ(f.storage.files.at(kPath), expected.serialize());
    EXPECT_EQ(f.storage.reads, reads + 1);
}

TEST(ListFileSave, DirtyAndNewRecordsAreWrittenInFullAndForeignKeysSurvive) {
    Fixture f;
    f.putFile(u"; mine\r\n[other]\r\nk=\"  v  \"\r\n[ml_ex]\r\nmykey=1\r\ntotal=1\r\nsong0rating=50\r\nsecs=" +
              num(kNowMinutes) + u"\r\n"
              u"song0title=Old\r\nsong0tlen=3\r\n");
    auto state = f.load();
    state->songs.get(0)->title = u"New";
    state->songs.get(0)->dirty = 1;
    // A rating of 4 would not be kept alone; the countdown of 3000 carries it through the survival
    // test.
    state->songs.append(song(u"Added", 4, 3000));
    state->settings.widthsDirty = false;
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    const IniDocument out = f.file();
    EXPECT_EQ(out.readString(kListSection, u"song0title"), u"New");
    EXPECT_EQ(out.readString(kListSection, u"song1title"), u"Added");
    EXPECT_EQ(out.readString(kListSection, u"song1path"), u"D:\\music\\Added.mp3");
    EXPECT_EQ(out.readInt(kListSection, u"song1hash", 0), PathHash(u"D:\\music\\Added.mp3"));
    EXPECT_EQ(out.readInt(kListSection, u"song1old", 0), 3000u);
    // With widthsDirty off the widths are not written, so no width key appears in a list that had
    // none. The default \"absent\" tells this from an empty value.
    EXPECT_EQ(out.readString(kListSection, u"cwids0", u"absent"), u"absent");
    EXPECT_EQ(out.readString(kListSection, u"mykey"), u"1");
    // The quotes in the text keep the spaces around the value. Had the save trimmed or requoted
    // the line wrongly, they would be gone.
    EXPECT_EQ(out.readString(u"other", u"k"), u"  v  ");
}

// The visibility keys as the file spells them, in the order a new file holds them.
struct ShowKey {
    const char16_t* key;
    // A pointer to member, so one loop can read, set and compare any of the flags, and a swapped
    // pair of keys shows up as the wrong member.
    bool ViewSettings::*flag;
};
const ShowKey kShowKeys[] = {
    {u"showsize", &ViewSettings::showSize},
    {u"showlength", &ViewSettings::showLength},
    {u"showcreated", &ViewSettings::showCreated},
    {u"showlastp", &ViewSettings::showLastPlayed},
    {u"showfirstp", &ViewSettings::showFirstPlayed},
    {u"showplaylength", &ViewSettings::showPlayLength},
    {u"showplaycount", &ViewSettings::showPlayCount},
    {u"showrating", &ViewSettings::showRating},
};

TEST(ListFileSettings, EachVisibilityKeyIsItsOwnColumnsFlagBothWays) {
    const ViewSettings defaults;
    for (const ShowKey& c : kShowKeys) {
        const std::u16string key(c.key);
        // The opposite of the default, so that neither an ignored key on load nor a save that
        // wrote plain defaults can pass.
        const bool flipped = !(defaults.*c.flag);
        Fixture f;
        f.putFile(u"[ml_ex]\r\n" + key + u"=" + (flipped ? u"1" : u"0") + u"\r\n");
        const auto state = f.load();
        for (const ShowKey& other : kShowKeys) {
            EXPECT_EQ(state->settings.*other.flag, other.flag == c.flag ? flipped : defaults.*other.flag)
                << "file with " << std::string(key.begin(), key.end());
        }

        Fixture g;
        auto saved = g.freshState();
        saved->settings.*c.flag = flipped;
        ASSERT_TRUE(saveListFile(*saved, g.services, g.storage));
        const IniDocument out = g.file();
        for (const ShowKey& other : kShowKeys) {
            const bool expected = other.flag == c.flag ? flipped : defaults.*other.flag;
            // A default of 7 is neither 0 nor 1, so a key that was not written fails in both
            // cases.
            EXPECT_EQ(out.readInt(kListSection, other.key, 7), expected ? 1u : 0u)
                << "saved with " << std::string(key.begin(), key.end());
        }
    }

    // A new file lists them in one fixed order, after the sort keys.
    Fixture f;
    auto state = f.freshState();
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    const std::string bytes = f.storage.files.at(kPath);
    // Steps over the two bytes of the byte-order mark and views the rest as 16-bit units, hence
    // half the remaining size. Key positions in this text are then positions in the written file.
    const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    std::size_t last = text.find(u"sortcol=");
    ASSERT_NE(last, std::u16string::npos);
    for (const ShowKey& c : kShowKeys) {
        const std::size_t at = text.find(std::u16string(c.key) + u"=");
        ASSERT_NE(at, std::u16string::npos);
        EXPECT_GT(at, last) << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key));
        last = at;
    }
}

TEST(ListFileRoundTrip, SaveThenLoadWithNoTimePassedGivesTheSameSongs) {
    Fixture f;
    auto state = f.freshState();
    state->settings.showRating = true;
    state->settings.sortColumn = 3;
    state->settings.widths = {251, 1, 2, 3, 4, 5, 6, 7, -8};
    state->settings.widthsDirty = true;
    state->totals = Totals{12, 34567};
    // Text an INI reader tends to damage: outer quotes, outer spaces, an empty value, and the
    // characters ; = [ ] inside a title, along with letters outside Latin-1.
    const std::vector<std::u16string> titles{
        u"\u03a4\u03bf \u03c4\u03c1\u03b1\u03b3\u03bf\u03cd\u03b4\u03b9",  // Greek
        u"\u65e5\u672c\u8a9e\u306e\u6b4c",                                 // Japanese
        u"\"Intro\"", u"  Outro  ", u"'quoted'", u"", u"semi;colon=eq [x]"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // Ratings from 10 upwards pass the survival test, so no song is dropped and positions stay
        // equal. Even rows carry a countdown and odd rows 0, which covers both icons after the
        // reload.
        auto r = song(titles[i], 10 + static_cast<std::int32_t>(i), i % 2 ? 0 : 2000 + static_cast<std::int32_t>(i));
        r->path = u"E:\\" + titles[i] + u"\\" + num(static_cast<long long>(i)) + u".flac";
        // song() made the hash for its own path under D:, so it has to be made again once the path
        // is replaced.
        r->pathHash = PathHash(r->path);
        r->playCount = static_cast<std::int32_t>(i) + 1;
        r->playLength = 1000 + static_cast<std::int32_t>(i);
        r->sizeKb = 5000;
        r->songLength = 240;
        // The low halves start at 0x80000000, or are all ones in the next line. They turn negative
        // when stored as signed numbers and must come back without disturbing the high half.
        r->firstPlayed = FileTime::from(0x01DA1234'80000000ull + i);
        r->lastPlayed = FileTime::from(0x01DA9999'FFFFFFFFull);
        r->created = FileTime::from(0x01D00000'00000001ull);
        state->songs.append(std::move(r));
    }
    // Copied out now because the save empties the store.
    std::vector<SongRecord> before;
    for (std::int32_t i = 0; i < state->songs.count(); ++i) before.push_back(*state->songs.get(i));
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    // Written as UTF-16 LE with a byte-order mark.
    EXPECT_EQ(f.storage.files[kPath].substr(0, 2), "\xFF\xFE");

    const auto back = f.load();
    EXPECT_TRUE(back->settings.showRating);
    EXPECT_EQ(back->settings.sortColumn, 3);
    EXPECT_EQ(back->settings.widths, (std::array<std::int32_t, 9>{251, 1, 2, 3, 4, 5, 6, 7, -8}));
    EXPECT_EQ(back->totals.plays, 12);
    EXPECT_EQ(back->totals.playTime, 34567);
    ASSERT_EQ(back->songs.count(), static_cast<std::int32_t>(before.size()));
    for (std::size_t i = 0; i < before.size(); ++i) {
        const SongRecord& a = before[i];
        const SongRecord& b = *back->songs.get(static_cast<std::int32_t>(i));
        EXPECT_EQ(b.title, a.title);
        EXPECT_EQ(b.path, a.path);
        EXPECT_EQ(b.pathHash, a.pathHash);
        EXPECT_EQ(findSongByPath(back->songs, a.path), static_cast<std::int32_t>(i));
        EXPECT_EQ(b.rating, a.rating);
        EXPECT_EQ(b.newness, a.newness);
        EXPECT_EQ(b.iconState, a.newness > 0 ? kIconNew : kIconNormal);
        EXPECT_EQ(b.playCount, a.playCount);
        EXPECT_EQ(b.playLength, a.playLength);
        EXPECT_EQ(b.sizeKb, a.sizeKb);
        EXPECT_EQ(b.songLength, a.songLength);
        EXPECT_EQ(b.firstPlayed, a.firstPlayed);
        EXPECT_EQ(b.lastPlayed, a.lastPlayed);
        EXPECT_EQ(b.created, a.created);
        EXPECT_EQ(b.listFileIndex, static_cast<std::int32_t>(i));
    }
}

TEST(ListFileRoundTrip, AnOldAnsiFileIsReadAndRewrittenInUnicode) {
    Fixture f;
    // Plain bytes without a byte-order mark, so the text is converted by the code page function,
    // here Latin-1, where \xE9 is one character and the title length of 4 fits.
    f.storage.files[kPath] = "[ml_ex]\r\ntotal=1\r\nsong0title=Caf\xE9\r\nsong0tlen=4\r\nsong0rating=90\r\nsecs=" +
                            std::to_string(kNowMinutes) + "\r\n";
    auto state = f.load();
    EXPECT_EQ(state->songs.get(0)->title, u"Caf\u00e9");
    // These characters have no place in Latin-1, so they can only come back if the whole list was
    // rewritten as UTF-16. The title is also one character shorter, so its stored length must be
    // renewed too.
    state->songs.get(0)->title = u"\u30ab\u30d5\u30a7";
    state->songs.get(0)->dirty = 1;
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    EXPECT_EQ(f.load()->songs.get(0)->title, u"\u30ab\u30d5\u30a7");
}

TEST(ListFileRoundTrip, AnUnchangedAnsiFileBecomesUnicodeAtTheFirstAutosave) {
    // Nothing to write but the file's encoding: a title outside the code page, played later,
    // must find a file that can hold it. As read at start, or as another program wrote it
    // since (then merged first); on the worker and on the player's thread.
    // The list exactly as a save writes it, but in the ANSI code page (an older build's file).
    std::string ansi;
    {
        Fixture f;
        auto state = f.freshState();
        state->songs.append(song(u"Caf\u00e9", 90, 0));
        ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
        const std::string& unicode = f.storage.files[kPath];
        for (std::size_t i = 2; i + 1 < unicode.size(); i += 2) ansi.push_back(unicode[i]);
    }
    for (const bool foreign : {false, true}) {
        for (const bool onWorker : {true, false}) {
            SCOPED_TRACE(std::string(foreign ? "written by another program" : "as read at start") +
                         (onWorker ? ", worker" : ", player's thread"));
            Fixture f;
            f.storage.files[kPath] = ansi;
            Player p{f};
            if (foreign) f.storage.otherWriter(kPath, ansi);
            if (onWorker)
                p.autosaveOnWorker();
            else
                p.autosaveHere();
            const std::string& bytes = f.storage.files[kPath];
            ASSERT_GE(bytes.size(), 2u);
            EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
            const auto back = f.load();
            ASSERT_EQ(back->songs.count(), 1);
            EXPECT_EQ(back->songs.get(0)->title, u"Caf\u00e9");
        }
    }
}

TEST(ListFileSnapshot, KeepsRecordsAndLeavesTheNextSaveCorrect) {
    Fixture f;
    auto state = f.freshState();
    state->songs.append(song(u"kept", 50, 0));
    state->songs.append(song(u"dropped", 1, 0));
    state->songs.append(song(u"late", 90, 0));
    ASSERT_TRUE(snapshotListFile(*state, f.services, f.storage));
    ASSERT_EQ(state->songs.count(), 3);
    EXPECT_EQ(state->songs.get(0)->listFileIndex, 0);
    EXPECT_EQ(state->songs.get(0)->dirty, 1) << "still changed since the load";
    // The song failed the survival test and got no group, so \"late\" moves up to group 1 although
    // it is third in the store. Unlike a final save, a snapshot leaves the dropped record in
    // memory.
    EXPECT_EQ(state->songs.get(1)->listFileIndex, -1);
    EXPECT_EQ(state->songs.get(2)->listFileIndex, 1);
    EXPECT_EQ(f.file().readInt(kListSection, u"total", 0), 2u);
    EXPECT_EQ(f.file().readString(kListSection, u"song1title"), u"late");

    // Nothing changed: nothing is written.
    const int writes = f.storage.replaces;
    // Time alone is no reason to write: ten minutes later the stored `secs` is out of date, yet
    // the file stays as it is.
    f.nowMinutes += 10;
    ASSERT_TRUE(snapshotListFile(*state, f.services, f.storage));
    EXPECT_EQ(f.storage.replaces, writes);

    // The dropped song climbs back: the next save puts it in full between the others.
    state->songs.get(1)->rating = 70;
    state->songs.get(2)->rating = 91;
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    const auto back = f.load();
    ASSERT_EQ(back->songs.count(), 3);
    EXPECT_EQ(back->songs.get(1)->title, u"dropped");
    EXPECT_EQ(back->songs.get(1)->rating, 70);
    EXPECT_EQ(back->songs.get(2)->title, u"late");
    EXPECT_EQ(back->songs.get(2)->rating, 91);
}

// One session of the host, its list file written at quit: registrations, playing ticks and a
// path rewrite, with or without the autosave at the given step. Answers the file's keys.
std::map<std::u16string, std::u16string> sessionListFile(int autosaveAfterStep) {
    Fixture f;
    f.putFile(u"[ml_ex]\r\nplaytime=500\r\nplays=9\r\ntotal=4\r\nsecs=" + num(kNowMinutes) + u"\r\n"
              u"song0tlen=1\r\nsong0title=A\r\nsong0plen=8\r\nsong0path=C:\\a.mp3\r\n"
              u"song0hash=" + num(PathHash(u"C:\\a.mp3")) + u"\r\nsong0rating=50\r\n"
              u"song0playcount=3\r\nsong0playlength=100\r\nsong0lplayh=7\r\nsong0lplayl=8\r\n"
              u"song1tlen=1\r\nsong1title=B\r\nsong1plen=8\r\nsong1path=C:\\b.mp3\r\nsong1rating=2\r\n"
              u"song2tlen=1\r\nsong2title=C\r\nsong2plen=8\r\nsong2path=C:\\c.mp3\r\nsong2rating=40\r\n"
              u"song2playcount=4\r\nsong2playlength=70\r\n"
              u"song3tlen=1\r\nsong3title=D\r\nsong3plen=8\r\nsong3path=C:\\d.mp3\r\nsong3rating=30\r\n"
              u"song3hash=" + num(PathHash(u"C:\\d.mp3")) + u"\r\n"
              u"song3old=2500\r\n");
    auto state = f.load();
    const RegistrationHooks hooks;
    // Hides the free function play() inside this function. It goes through setCurrentPath and
    // registerPlay, so the records change by the real registration.
    const auto play = [&](const char16_t* path) {
        setCurrentPath(*state, path);
        registerPlay(*state, f.services, hooks);  // none of these is on disk
    };
    const auto playSeconds = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            creditPlayingSecond(*state, true, {});
            flipBlinkPhase(state->view);
        }
    };
    const std::vector<std::function<void()>> steps{
        [&] { play(u"C:\\a.mp3"); },
        [&] { playSeconds(600); },
        [&] { playSeconds(1800); },  // credited to a song registered before the autosave
        [&] { play(u"C:\\new.mp3"); },
        [&] { playSeconds(12); },
        [&] { rewriteStoredPaths(state->songs, u"C:\\c.mp3", u"E:\\c.mp3", kRewriteWhole); },
        [&] { play(u"C:\\d.mp3"); },
        [&] { playSeconds(5); },
    };
    for (int step = 0; step < static_cast<int>(steps.size()); ++step) {
        steps[static_cast<std::size_t>(step)]();
        // The clock moves after each step whether or not an autosave follows, so the `secs`
        // written at quit is the same in every session compared.
        f.nowMinutes += 1;
        if (step == autosaveAfterStep) {
            EXPECT_TRUE(snapshotListFile(*state, f.services, f.storage));
        }
    }
    EXPECT_TRUE(saveListFile(*state, f.services, f.storage));

    const IniDocument file = f.file();
    std::map<std::u16string, std::u16string> keys;
    // Collected into a sorted map, so sessions are compared by keys and values, and the order of
    // the lines does not count.
    file.forEachKey(kListSection, [&](std::u16string_view name) {
        keys[std::u16string(name)] = file.readString(kListSection, name);
    });
    return keys;
}

TEST(ListFileSnapshot, AnAutosaveAnywhereInASessionLeavesTheSameFileAtQuit) {
    // No step has the number -1, so this session runs without an autosave and serves as the
    // yardstick. Song 0 gets 600 + 1800 seconds: 100 + 2400 = 2500 played and a rating of 50 +
    // 2400 = 2450. The total stays 4 because B, rated 2, is dropped and the new song takes its
    // place.
    const auto withoutAutosave = sessionListFile(-1);
    EXPECT_EQ(withoutAutosave.at(u"song0playlength"), u"2500");
    EXPECT_EQ(withoutAutosave.at(u"song0rating"), u"2450");
    EXPECT_EQ(withoutAutosave.at(u"total"), u"4");
    // Must match the number of steps in sessionListFile. A step added there without raising this
    // bound would have no autosave tested after it.
    for (int autosaveAfter = 0; autosaveAfter < 8; ++autosaveAfter)
        EXPECT_EQ(sessionListFile(autosaveAfter), withoutAutosave) << "autosave after step " << autosaveAfter;
}

TEST(ListFileSnapshot, AFailedWriteChangesNoRecord) {
    Fixture f;
    auto state = f.freshState();
    state->songs.append(song(u"new", 50, 0));
    f.storage.failReplace = true;
    EXPECT_FALSE(snapshotListFile(*state, f.services, f.storage));
    // The record must look as unsaved as before. With a group number set, or dirty cleared, the
    // next save could take its keys for written and leave them out.
    EXPECT_EQ(state->songs.get(0)->listFileIndex, -1);
    EXPECT_EQ(state->songs.get(0)->dirty, 1);
    EXPECT_FALSE(saveListFile(*state, f.services, f.storage));
    // The final save gives up its records even when the write fails, while the snapshot above kept
    // them.
    EXPECT_EQ(state->songs.count(), 0);
    EXPECT_TRUE(f.storage.files.empty());
}

}  // namespace

namespace {

// The autosave's halves as the shell runs them, the worker's half on the same thread here.
AutosaveOutcome autosaveOnce(PluginState& state, Fixture& f, AutosavePlan* plan = nullptr) {
    // The job carries everything from one half to the other: prepareAutosave fills it from the
    // state, runAutosave works from the job and the storage without the state, and finishAutosave
    // brings the outcome back to the records. It must outlive all three calls.
    AutosaveJob job;
    const AutosavePlan planned = prepareAutosave(state, f.services, f.storage, job);
    if (plan) *plan = planned;
    AutosaveOutcome outcome;
    // Any other plan returns a default outcome that says nothing about a write, so callers who
    // expect one of those check `plan` instead.
    if (planned != AutosavePlan::Worker) return outcome;
    outcome = runAutosave(job, f.storage, latin1);
    finishAutosave(state, job, outcome);
    return outcome;
}

TEST(ListFileAutosave, NothingChangedSinceTheLastWriteReadsNothing) {
    Fixture f;
    f.putFile(listText(u"", groupText(0, u"a", 50, 1) + groupText(1, u"b", 60, 2), 2));
    auto state = f.load();
    AutosavePlan plan{};
    autosaveOnce(*state, f, &plan);
    EXPECT_EQ(plan, AutosavePlan::Worker) << "the first autosave after the start compares with the file";
    const int reads = f.storage.reads, replaces = f.storage.replaces;
    autosaveOnce(*state, f, &plan);
    EXPECT_EQ(plan, AutosavePlan::Nothing);
    EXPECT_EQ(f.storage.reads, reads) << "no read";
    EXPECT_EQ(f.storage.replaces, replaces);

    // Any change the save would write, or a file someone else wrote, is noticed.
    state->songs.get(1)->rating += 1;
    autosaveOnce(*state, f, &plan);
    EXPECT_EQ(plan, AutosavePlan::Worker);
    autosaveOnce(*state, f, &plan);
    EXPECT_EQ(plan, AutosavePlan::Nothing);
    // The bytes are the same and only the version moves, so it is the file's identity, not its
    // content, that makes the autosave read again.
    f.storage.otherWriter(kPath, f.storage.files[kPath]);
    EXPECT_EQ(autosaveOnce(*state, f, &plan).kind, AutosaveOutcome::Kind::ReadForMerge);
    EXPECT_EQ(plan, AutosavePlan::Worker);
}

TEST(ListFileAutosave, TheWorkersWriteIsMarkedOnTheRecordsStillThereAndLaterChangesFollow) {
    Fixture f;
    auto state = f.freshState();
    loadListFile(*state, f.services, f.storage);
    state->songs.append(song(u"a", 50, 0));
    state->songs.append(song(u"b", 60, 0));
    state->songs.append(song(u"c", 70, 0));
    ASSERT_TRUE(snapshotListFile(*state, f.services, f.storage));
    state->songs.get(0)->rating = 1;  // dropped by this save: b and c move down a group
    state->songs.get(2)->rating = 75;

    AutosaveJob job;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.storage, job), AutosavePlan::Worker);
    // While the worker writes: the tick goes on, a song is added, one is removed.
    state->songs.get(2)->rating = 80;
    state->songs.append(song(u"d", 90, 0));
    // Takes out \"b\" while the job is about to write it to group 0. Positions in the store no
    // longer match those in the job, so the marks have to find each record itself and not its
    // place.
    state->songs.destroyAt(1);
    AutosaveOutcome outcome = runAutosave(job, f.storage, latin1);
    ASSERT_EQ(outcome.kind, AutosaveOutcome::Kind::Written);
    finishAutosave(*state, job, outcome);
    // \"a\" lost its group with this write. \"c\" is marked with group 1 and not 0, because the
    // file does hold \"b\" in group 0, even though the store has let it go.
    EXPECT_EQ(state->songs.get(0)->listFileIndex, -1);
    EXPECT_EQ(state->songs.get(1)->listFileIndex, 1) << "c went to group 1";
    EXPECT_EQ(state->songs.get(2)->listFileIndex, -1) << "d is not written yet";
    EXPECT_EQ(f.file().readInt(kListSection, u"song1rating", 0), 75u);

    // Groups move once more: \"a\" is dropped, \"c\" goes to group 0 and \"d\" to group 1. This
    // comes out right only if the marks match what the worker wrote.
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    const auto back = f.load();
    ASSERT_EQ(back->songs.count(), 2);
    EXPECT_EQ(back->songs.get(0)->title, u"c");
    EXPECT_EQ(back->songs.get(0)->rating, 80);
    EXPECT_EQ(back->songs.get(1)->title, u"d");
}

TEST(ListFileAutosave, AFailedWorkerWriteLeavesTheFileAndTheNextSaveWritesIt) {
    Fixture f;
    auto state = f.freshState();
    loadListFile(*state, f.services, f.storage);
    state->songs.append(song(u"a", 50, 0));
    ASSERT_TRUE(snapshotListFile(*state, f.services, f.storage));
    const std::string before = f.storage.files[kPath];
    state->songs.append(song(u"b", 60, 0));
    f.storage.failReplace = true;
    EXPECT_EQ(autosaveOnce(*state, f).kind, AutosaveOutcome::Kind::Failed);
    EXPECT_EQ(f.storage.files[kPath], before);
    // Still without a group number, which lets the next autosave see that there is something to
    // write.
    EXPECT_EQ(state->songs.get(1)->listFileIndex, -1);
    f.storage.failReplace = false;
    AutosavePlan plan{};
    EXPECT_EQ(autosaveOnce(*state, f, &plan).kind, AutosaveOutcome::Kind::Written) << "tried again";
    EXPECT_EQ(f.load()->songs.count(), 2);
}

// The worker's half of one job, then the state's half, which must not touch the file.
AutosaveOutcome runThenFinish(AutosaveJob& job, PluginState& state, Fixture& f, bool& again) {
    AutosaveOutcome outcome = runAutosave(job, f.storage, latin1);
    // Counted after the worker's half, so the two checks below measure finishAutosave alone. File
    // access there would hold up the thread that owns the state.
    const int reads = f.storage.reads, replaces = f.storage.replaces;
    again = finishAutosave(state, job, outcome);
    EXPECT_EQ(f.storage.reads, reads) << "the state's thread reads nothing";
    EXPECT_EQ(f.storage.replaces, replaces) << "nor writes";
    return outcome;
}

TEST(ListFileAutosave, AFileChangedWhileTheWorkerRanIsReadThereAndMergedOnTheStatesThread) {
    Fixture f;
    f.putFile(listText(u"", groupText(0, u"a", 50, 1), 1));
    auto state = f.load();
    auto other = f.load();
    // Each side adds its own share to the same base of one play and rating 50. The merged list
    // must show 1 + 1 + 1 = 3 plays and 50 + 5 + 7 = 62.
    play(*state->songs.get(0), 5);
    AutosaveJob job;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.storage, job), AutosavePlan::Worker);
    play(*other->songs.get(0), 7);
    other->songs.append(song(u"theirs", 40, 0));
    // Falls between prepare and run, the moment when the job still describes the older file. The
    // worker has to notice the new stamp and report it, or the other host's song and play would be
    // lost.
    ASSERT_TRUE(saveListFile(*other, f.services, f.storage));
    bool again = false;
    EXPECT_EQ(runThenFinish(job, *state, f, again).kind, AutosaveOutcome::Kind::ChangedOnDisk);
    EXPECT_TRUE(again) << "read and merged at once";

    // The second of three rounds: the first finds the change, this one reads the list on the
    // worker and merges it in finishAutosave, and the third writes the result. Each round needs a
    // job of its own, prepared from the state as the round before left it.
    AutosaveJob read;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.storage, read), AutosavePlan::Worker);
    EXPECT_TRUE(read.readForMerge);
    EXPECT_EQ(runThenFinish(read, *state, f, again).kind, AutosaveOutcome::Kind::ReadForMerge);
    EXPECT_TRUE(again) << "the merge is written at once";
    ASSERT_EQ(state->songs.count(), 2) << "their song, merged in";

    AutosaveJob write;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.storage, write), AutosavePlan::Worker);
    EXPECT_FALSE(write.readForMerge);
    EXPECT_EQ(runThenFinish(write, *state, f, again).kind, AutosaveOutcome::Kind::Written);
    EXPECT_FALSE(again);
    const auto back = f.load();
    ASSERT_EQ(back->songs.count(), 2);
    EXPECT_EQ(back->songs.get(0)->playCount, 3);
    EXPECT_EQ(back->songs.get(0)->rating, 62);
    EXPECT_EQ(back->songs.get(1)->title, u"theirs");
}

TEST(ListFileAutosave, AListUnreadableAtStartIsReadOnTheWorkerOnceItCanBe) {
    Fixture f;
    auto state = startWithAnUnreadableList(f);
    const std::string before = f.storage.files[kPath];
    // Starts as true so that the check below proves it was set to false. A failed read must not
    // ask for another round at once, or a caller that follows `again` would repeat it for as long
    // as the list is held.
    bool again = true;
    AutosaveJob held;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.storage, held), AutosavePlan::Worker);
    EXPECT_EQ(runThenFinish(held, *state, f, again).kind, AutosaveOutcome::Kind::Failed) << "still held";
    EXPECT_FALSE(again);
    EXPECT_EQ(f.storage.files[kPath], before);
    EXPECT_EQ(state->songs.count(), 2);

    f.storage.failRead = false;
    AutosaveJob read;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.storage, read), AutosavePlan::Worker);
    EXPECT_EQ(runThenFinish(read, *state, f, again).kind, AutosaveOutcome::Kind::ReadForMerge);
    EXPECT_FALSE(state->settings.showSize) << "the list's settings, taken in by the merge";
    ASSERT_TRUE(again);
    AutosaveJob write;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.storage, write), AutosavePlan::Worker);
    EXPECT_EQ(runThenFinish(write, *state, f, again).kind, AutosaveOutcome::Kind::Written);
    expectTheListAndThisRun(*f.load());
    // Quit after it merges nothing twice.
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    expectTheListAndThisRun(*f.load());
}

// Another player wrote the list, and the autosave's worker read it for the merge: the
// layout of that file comes back tied to the store's records, so quit (right after the merge,
// or after the worker's next write) reads nothing more and writes what a walk over the file
// would. A record the merge dropped (cleared here, written back there) leaves lines only its
// values could tell.
struct MergedCase {
    const char* name;
    std::function<void(Player& here)> here;
    std::function<void(Fixture& f, Player& there)> there;  // ends with the other's write
    bool damaged = false;  // what the other wrote is no whole list: kept aside before a write
};

TEST(ListFileAutosave, AListMergedOnTheWorkerIsNotReadAgain) {
    const MergedCase cases[] = {
        {"their plays only", [](Player&) {},
         [](Fixture&, Player& there) {
             there.play(u"s1", 10);
             there.quit();
         }},
        {"plays on songs both hold", [](Player& here) {
             here.play(u"s1", 7);
             here.play(u"s3", 2);
         },
         [](Fixture&, Player& there) {
             there.play(u"s1", 10);
             there.play(u"s2", 4);
             there.quit();
         }},
        {"songs only the file has", [](Player& here) { here.play(u"mine", 9); },
         [](Fixture&, Player& there) {
             there.play(u"theirs", 12);
             there.play(u"also theirs", 8);
             there.quit();
         }},
        // " s4 " has the file's last group, beyond those this run writes: its lines stay as they were.
        {"cleared here, the other still holds them", [](Player& here) {
             here.clear(u" s4 ");
             here.clear(u"s1");
         },
         [](Fixture&, Player& there) { there.quit(); }},
        {"cleared there", [](Player&) {}, [](Fixture&, Player& there) {
             there.clear(u"s2");
             there.quit();
         }},
        // Its total gone (a hand edit): read as a list cut short, the songs all there.
        {"no whole list", [](Player& here) { here.play(u"s0", 3); },
         [](Fixture& f, Player& there) {
             there.play(u"s2", 5);
             there.quit();
             const std::string& bytes = f.storage.files.at(kPath);
             std::u16string text;
             for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
                 text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                      static_cast<unsigned char>(bytes[i + 1]) << 8));
             const std::size_t at = text.find(u"\r\ntotal=");
             ASSERT_NE(at, std::u16string::npos);
             text.erase(at, text.find(u"\r\n", at + 2) - at);
             f.storage.otherWriter(kPath, utf16le(text));
         },
         true},
    };
    for (const MergedCase& c : cases) {
        for (const bool workerWritesFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (workerWritesFirst ? ", the worker writes, then quit" : ", then quit"));
            Fixture f;
            f.putFile(u"; mine\r\n[other]\r\nk=1\r\n\r\n" + listText(u"mykey=2\r\n\r\n", u"", 0) +
                      u"[later]\r\nx=\"  y  \"\r\n");
            {
                // Written by a save of ours: every group whole. A title with blanks at its ends
                // is written quoted.
                auto first = f.load();
                for (int i = 0; i < 5; ++i) first->songs.append(song(i == 4 ? u" s4 " : u"s" + num(i), 100 + i, 0));
                for (int i = 0; i < 5; ++i) first->songs.get(i)->playCount = 5 + i;
                ASSERT_TRUE(saveListFile(*first, f.services, f.storage));
            }
            Player here{f}, there{f};
            f.nowMinutes += 1;
            c.here(here);
            f.nowMinutes += 1;
            c.there(f, there);
            const std::string theirs = f.storage.files.at(kPath);
            const int reads = f.storage.reads, blockReads = f.storage.blockReads;

            bool again = false;
            AutosaveJob read;
            ASSERT_EQ(prepareAutosave(*here.state, f.services, f.storage, read), AutosavePlan::Worker);
            ASSERT_TRUE(read.readForMerge);
            ASSERT_EQ(runThenFinish(read, *here.state, f, again).kind, AutosaveOutcome::Kind::ReadForMerge);
            EXPECT_TRUE(again);
            EXPECT_EQ(f.storage.reads, reads + 1);
            EXPECT_EQ(f.storage.blockReads, blockReads) << "read in pieces";
            int readsBeforeQuit = reads + 1;
            if (workerWritesFirst) {
                AutosaveJob write;
                ASSERT_EQ(prepareAutosave(*here.state, f.services, f.storage, write), AutosavePlan::Worker);
                ASSERT_FALSE(write.readForMerge);
                // Unchanged when the file merged already holds all of this run.
                const AutosaveOutcome::Kind kind = runThenFinish(write, *here.state, f, again).kind;
                ASSERT_TRUE(kind == AutosaveOutcome::Kind::Written || kind == AutosaveOutcome::Kind::Unchanged);
                readsBeforeQuit = f.storage.reads;
                here.play(u"s0", 1);
            }
            f.nowMinutes += 1;
            IniDocument expected = f.file();
            bool changed = false;
            applyListFileWrites(expected, *here.state, f.services.localNow(), changed);
            here.quit();
            EXPECT_EQ(f.storage.files.at(kPath), expected.serialize());
            EXPECT_EQ(f.storage.reads, readsBeforeQuit) << "quit read the list again";
            const auto aside = f.storage.files.find(keptAsideName(kPath, 1));
            if (c.damaged) {
                ASSERT_NE(aside, f.storage.files.end());
                EXPECT_EQ(aside->second, theirs);
            } else {
                EXPECT_EQ(aside, f.storage.files.end());
            }
        }
    }
}

// The list gone (deleted by hand) when the worker reads it for the merge: quit writes onto
// nothing from what that read found, every key of every song, without looking again.
TEST(ListFileAutosave, AListGoneAtTheMergeIsWrittenWholeAtQuitWithoutAnotherRead) {
    Fixture f;
    {
        auto first = f.load();
        for (int i = 0; i < 3; ++i) first->songs.append(song(u"s" + num(i), 100 + i, 0));
        ASSERT_TRUE(saveListFile(*first, f.services, f.storage));
    }
    auto state = f.load();
    play(*state->songs.get(1), 4);
    f.storage.files.erase(kPath);
    const int reads = f.storage.reads;
    bool again = false;
    AutosaveJob read;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.storage, read), AutosavePlan::Worker);
    ASSERT_TRUE(read.readForMerge);
    ASSERT_EQ(runThenFinish(read, *state, f, again).kind, AutosaveOutcome::Kind::ReadForMerge);
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    EXPECT_EQ(f.storage.reads, reads + 1);
    const auto back = f.load();
    ASSERT_EQ(back->songs.count(), 3);
    for (std::int32_t i = 0; i < 3; ++i) {
        const SongRecord& r = *back->songs.get(i);
        EXPECT_EQ(r.title, u"s" + num(i));
        EXPECT_EQ(r.path, u"D:\\music\\s" + num(i) + u".mp3");
        EXPECT_EQ(r.playCount, i == 1 ? 1 : 0);
    }
}

// A quit that could not write the list (held by another program, a full disk): the next
// start takes the run back, from the save it finished when the list is still the one that
// save was made from, else from the run's record added onto the list as it is now; once.
TEST(ListFileFailedQuit, TheNextStartTakesTheRunBackOnce) {
    struct Case {
        const char* name;
        bool saveKept;
        bool changedMeanwhile;
    };
    const std::vector<Case> cases{
        {"list held at quit: the finished save is kept", true, false},
        {"disk full at quit: no save, only the record", false, false},
        {"another host wrote the list since, a save kept", true, true},
        {"another host wrote the list since", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.putFile(listText(u"plays=10\r\nplaytime=500\r\n",
                           groupText(0, u"kept", 50, 3, 100) + groupText(1, u"played", 40, 2, 80), 2));
        auto run = f.load();
        play(*run->songs.get(1), 7);
        run->songs.append(song(u"new", 9, 3000));
        run->songs.get(2)->playCount = 1;
        run->totals.plays += 2;
        run->totals.playTime += 16;
        run->settings.showSize = false;
        f.storage.failReplace = true;
        f.storage.keepSaves = c.saveKept;
        ASSERT_FALSE(writeFinalListFile(*run, f.services, f.storage));
        std::u16string record;
        ASSERT_TRUE(f.storage.writeSessionRecord(
            kPath, sessionRecordBytes(*run, f.services.localNow(), f.storage.keptSave()), record));
        f.storage.failReplace = false;
        if (c.changedMeanwhile)
            f.storage.otherWriter(kPath, utf16le(listText(u"plays=13\r\nplaytime=600\r\n",
                                                          groupText(0, u"kept", 60, 5, 120) +
                                                              groupText(1, u"played", 40, 2, 80),
                                                          2)));

        const auto expectTheRun = [&](const PluginState& back, const char* when) {
            SCOPED_TRACE(when);
            const SongRecord* kept = byTitle(back, u"kept");
            const SongRecord* played = byTitle(back, u"played");
            const SongRecord* added = byTitle(back, u"new");
            ASSERT_TRUE(kept && played && added);
            EXPECT_EQ(back.songs.count(), 3);
            EXPECT_EQ(played->playCount, 3);
            EXPECT_EQ(played->playLength, 87);
            EXPECT_EQ(played->rating, 47);
            EXPECT_EQ(kept->playCount, c.changedMeanwhile ? 5 : 3) << "the other host's plays stay";
            EXPECT_EQ(added->playCount, 1);
            EXPECT_EQ(back.totals.plays, c.changedMeanwhile ? 15 : 12);
            EXPECT_EQ(back.totals.playTime, c.changedMeanwhile ? 616 : 516);
        };
        auto back = f.load();
        expectTheRun(*back, "the next start");
        EXPECT_EQ(f.storage.adopted.size(), c.saveKept && !c.changedMeanwhile ? 1u : 0u);
        EXPECT_EQ(back->settings.showSize, c.changedMeanwhile) << "the run's settings only onto its own list";
        expectTheRun(*f.load(), "a start cut off before any save: the same again");
        ASSERT_TRUE(saveListFile(*back, f.services, f.storage));
        EXPECT_TRUE(f.storage.records.empty()) << "written into the list, the record goes";
        expectTheRun(*f.load(), "after that save: not added twice");
    }
}

// A song the run cleared stays cleared when its quit failed and the next start adds the run
// from its record, unless the list shows it played after the clear.
TEST(ListFileFailedQuit, ARunsClearsStayClearedWhenItsRecordIsAdded) {
    for (const bool playedAfter : {false, true}) {
        SCOPED_TRACE(playedAfter ? "played by another player after the clear" : "not played since");
        Fixture f;
        f.putFile(listText(u"plays=10\r\n",
                           groupText(0, u"cleared", 50, 3, 100) + groupText(1, u"played", 40, 2, 80), 2));
        auto run = f.load();
        const FileTime clearedAt = f.services.localNow();
        rememberCleared(run->listFileSync, *run->songs.get(0), clearedAt);
        run->songs.destroyAt(0);
        play(*run->songs.get(0), 7);
        f.storage.failReplace = true;
        ASSERT_FALSE(writeFinalListFile(*run, f.services, f.storage));
        std::u16string record;
        ASSERT_TRUE(f.storage.writeSessionRecord(kPath, sessionRecordBytes(*run, f.services.localNow()), record));
        f.storage.failReplace = false;
        if (playedAfter) {
            IniDocument doc = f.file();
            const std::uint64_t later = clearedAt.value() + kFileTimeUnitsPerMinute;
            doc.setValue(kListSection, u"song0lplayh", num(static_cast<std::int32_t>(later >> 32)));
            doc.setValue(kListSection, u"song0lplayl", num(static_cast<std::int32_t>(later & 0xFFFFFFFFu)));
            f.storage.otherWriter(kPath, doc.serialize());
        }
        auto back = f.load();
        EXPECT_EQ(byTitle(*back, u"cleared") != nullptr, playedAfter);
        ASSERT_TRUE(byTitle(*back, u"played"));
        EXPECT_EQ(byTitle(*back, u"played")->playCount, 3);
        // A second player that still knew the song writes the list back with it, unplayed.
        f.storage.otherWriter(kPath, utf16le(listText(u"plays=10\r\n",
                                                      groupText(0, u"cleared", 50, 3, 100) +
                                                          groupText(1, u"played", 40, 2, 80),
                                                      2)));
        ASSERT_TRUE(saveListFile(*back, f.services, f.storage));
        const auto after = f.load();
        EXPECT_EQ(byTitle(*after, u"cleared") != nullptr, playedAfter) << "after the next save, a merge, too";
        EXPECT_EQ(byTitle(*after, u"played")->playCount, 3);
    }
}

TEST(ListFileFailedQuit, AFinishedSaveWithoutARecordIsTakenWhenWholeAndNewer) {
    const std::string later = utf16le(listText(u"plays=11\r\n", groupText(0, u"kept", 50, 9, 100), 1));
    struct Case {
        const char* name;
        std::string save;
        std::uint64_t written;  // the list was last written at 0
        bool taken;
    };
    const std::vector<Case> cases{
        {"whole and newer", later, 1, true},
        {"not newer than the list", later, 0, false},
        {"cut short", later.substr(0, later.size() - 20), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.putFile(listText(u"plays=10\r\n", groupText(0, u"kept", 50, 3, 100), 1));
        const std::u16string save = kPath + u".PC.9-1-0.tmp";
        f.storage.files[save] = c.save;
        f.storage.saves.push_back({save, u"PC.9", c.written});
        const auto back = f.load();
        ASSERT_EQ(back->songs.count(), 1);
        EXPECT_EQ(back->songs.get(0)->playCount, c.taken ? 9 : 3);
        EXPECT_EQ(f.storage.files.count(save), 0u) << "taken or removed as a leftover";
    }
}

}  // namespace

namespace {

// Undo of "Clear from list" against the list file: the songs come back into the next save
// whole, also after an autosave wrote the list without them, and a second host's list is
// not counted twice for them.
TEST(ListFileUndoClear, AnUndoAfterAnAutosaveWroteTheListWithoutTheSongsWritesThemBack) {
    Fixture f;
    f.putFile(listText(u"", groupText(0, u"a", 50, 1) + groupText(1, u"b", 40, 7, 321) + groupText(2, u"c", 30, 3), 3));
    auto state = f.load();
    rebuildRows(*state, u"");
    // Clear b and c (rows 1 and 2); an autosave writes the list with a alone.
    ASSERT_TRUE(removeSelected(*state, true, [](std::int32_t row) { return row >= 1; }, f.services.localNow()));
    autosaveOnce(*state, f);
    ASSERT_EQ(f.file().readInt(kListSection, u"total", 0), 1u);
    // c comes back at the group it had (2 is past the file's end now), b after it.
    ASSERT_EQ(undoLastClear(*state), 2);
    autosaveOnce(*state, f);
    EXPECT_EQ(f.file().readInt(kListSection, u"total", 0), 3u) << "the undo reached the autosave";
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    const auto back = f.load();
    ASSERT_EQ(back->songs.count(), 3);
    const SongRecord* b = byTitle(*back, u"b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->path, u"D:\\music\\b.mp3");
    EXPECT_EQ(b->playCount, 7);
    EXPECT_EQ(b->playLength, 321);
    EXPECT_EQ(b->rating, 40);
    ASSERT_NE(byTitle(*back, u"c"), nullptr);
    EXPECT_EQ(byTitle(*back, u"c")->path, u"D:\\music\\c.mp3");
}

TEST(ListFileUndoClear, AnUndoBeforeAnySaveMergesWithAnotherHostsListWithoutCountingTwice) {
    Fixture f;
    f.putFile(listText(u"", groupText(0, u"a", 50, 1) + groupText(1, u"b", 40, 7, 321), 2));
    auto state = f.load();
    rebuildRows(*state, u"");
    ASSERT_TRUE(removeSelected(*state, true, [](std::int32_t row) { return row == 1; }, f.services.localNow()));
    ASSERT_EQ(undoLastClear(*state), 1);
    // Another host played b twice meanwhile and wrote the list.
    f.storage.otherWriter(kPath, utf16le(listText(u"", groupText(0, u"a", 50, 1) + groupText(1, u"b", 45, 9, 330), 2)));
    ASSERT_TRUE(saveListFile(*state, f.services, f.storage));
    const auto back = f.load();
    const SongRecord* b = byTitle(*back, u"b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->playCount, 9) << "the other host's plays, and none of ours twice";
    EXPECT_EQ(b->playLength, 330);
    EXPECT_EQ(back->songs.count(), 2);
}

}  // namespace
