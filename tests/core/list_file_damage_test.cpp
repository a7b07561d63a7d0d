// Lists the reader cannot take whole: cut short by another tool, in an encoding it does not
// know, without our section, or 8-bit text whose meaning hangs on a code page. Their whole
// songs are kept, and the file as it was is kept aside before the first save writes over it.
#include "persist/list_file.h"
#include "persist/list_file_autosave.h"
#include "tests/oracle/list_file_document.h"
#include "tests/core/text_bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const std::u16string kPath = u"C:\\plugins\\ml_ranqo_list.ini";
constexpr std::uint64_t kNowMinutes = 221'878'080ull;  // 2024-01-01 00:00, local minutes since 1601

// A folder in memory: each write gives the file a new identity, as the platform's does.
struct Folder : ListFileStorage {
    std::map<std::u16string, std::string> files;
    std::map<std::u16string, std::uint64_t> versions;
    std::optional<FileStamp> last;
    bool failRead = false;
    bool failKeepAside = false;
    int keptAside = 0;

    FileStamp stampOf(const std::u16string& path) {
        if (!files.count(path)) return FileStamp{};
        return FileStamp{true, files[path].size(), versions[path], 1, 7};
    }
    ReadStatus read(const std::u16string& path, std::string& bytes) override {
        if (failRead) return ReadStatus::Failed;
        if (!files.count(path)) return ReadStatus::Missing;
        bytes = files[path];
        last = stampOf(path);
        return ReadStatus::Ok;
    }
    bool replace(const std::u16string& path, const std::string& bytes) override {
        files[path] = bytes;
        ++versions[path];
        last = stampOf(path);
        return true;
    }
    std::optional<FileStamp> lastStamp() const override { return last; }
    std::optional<FileStamp> currentStamp(const std::u16string& path) override { return stampOf(path); }
    bool keepAside(const std::u16string& path) override {
        if (failKeepAside || !files.count(path)) return false;
        for (unsigned n = 1; n <= kMaxKeptAsideNames; ++n) {
            const std::u16string name = keptAsideName(path, n);
            if (files.count(name)) continue;
            files[name] = files[path];
            ++keptAside;
            return true;
        }
        return false;
    }
    // The copies kept aside beside the list, by name.
    std::map<std::u16string, std::string> aside() const {
        std::map<std::u16string, std::string> found;
        for (const auto& [name, bytes] : files)
            if (name != kPath) found.emplace(name, bytes);
        return found;
    }
};

struct Fixture {
    std::uint64_t nowMinutes = kNowMinutes;
    Services services;
    Folder folder;
    Fixture() {
        services.localNow = [this] { return FileTime::from(nowMinutes * kFileTimeUnitsPerMinute + 12345); };
        services.ansiToUtf16 = latin1;
    }
    std::unique_ptr<PluginState> load() {
        auto state = std::make_unique<PluginState>();
        state->listFilePath = kPath;
        loadListFile(*state, services, folder);
        return state;
    }
    std::u16string text() const {
        const std::string& bytes = folder.files.at(kPath);
        return decodeProfileBytes(bytes, latin1);
    }
};

std::u16string num(long long v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

std::u16string titleOf(int i) { return u"Song " + num(i); }

// The list a save of ours writes for 50 songs, every key of every group, UTF-16 with its mark.
std::string wholeList() {
    Fixture f;
    auto state = std::make_unique<PluginState>();
    state->listFilePath = kPath;
    for (int i = 0; i < 50; ++i) {
        auto r = std::make_unique<SongRecord>();
        r->title = titleOf(i);
        r->path = u"D:\\music\\" + r->title + u".mp3";
        r->pathHash = PathHash(r->path);
        r->rating = 1000 + i;
        r->playCount = i;
        r->created = FileTime{static_cast<std::uint32_t>(0x80000000u + i), 30'000'000u};
        r->dirty = 1;
        state->songs.append(std::move(r));
    }
    EXPECT_TRUE(saveListFile(*state, f.services, f.folder));
    return f.folder.files.at(kPath);
}

std::u16string textOf(const std::string& bytes) { return decodeProfileBytes(bytes, latin1); }

std::size_t at(std::u16string_view text, std::u16string_view what) {
    const std::size_t found = text.find(what);
    EXPECT_NE(found, std::u16string_view::npos) << std::string(what.begin(), what.end());
    return found;
}

TEST(ListFileCut, AListCutBeforeItsTotalKeepsItsWholeGroupsFromTheFirstOn) {
    const std::u16string whole = textOf(wholeList());
    const std::size_t createdEnd = whole.find(u"\r\n", at(whole, u"song20createdl="));
    struct Case {
        const char* name;
        std::size_t cut;  // units of the text kept
        std::int32_t songs;
    };
    const Case cases[] = {
        {"inside a key's value", at(whole, u"song20path=") + 14, 20},
        {"inside a key's name", at(whole, u"song20path=") + 7, 20},
        {"between two keys of a group", at(whole, u"song20hash="), 20},
        {"between groups", at(whole, u"song21rating="), 21},
        // Every key is there, but the last one may be short: nothing follows it.
        {"at the end of a group's last value", createdEnd, 20},
        {"before total", at(whole, u"total="), 50},
        {"inside the first key", at(whole, u"song0rating=") + 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.nowMinutes += 2 * 24 * 60;  // two days later, with the save time cut off
        const std::string cutBytes = utf16le(whole.substr(0, c.cut));
        f.folder.files[kPath] = cutBytes;
        auto state = f.load();
        ASSERT_EQ(state->songs.count(), c.songs);
        for (std::int32_t i = 0; i < c.songs; ++i) {
            const SongRecord& r = *state->songs.get(i);
            EXPECT_EQ(r.title, titleOf(i));
            EXPECT_EQ(r.playCount, i);
            EXPECT_EQ(r.created.low, 0x80000000u + static_cast<std::uint32_t>(i));
            EXPECT_EQ(r.rating, 1000 + i) << "no save time to age from: taken as stored";
        }
        // The parsed document, which merges read with, takes the same songs.
        PluginState byDocument;
        readListFile(IniDocument::parse(cutBytes, latin1), byDocument, f.services.localNow());
        EXPECT_EQ(byDocument.songs.count(), c.songs);

        ASSERT_TRUE(saveListFile(*state, f.services, f.folder));
        const auto aside = f.folder.aside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside.begin()->first, kPath + u".damaged");
        EXPECT_EQ(aside.begin()->second, cutBytes) << "the file as it was";
        EXPECT_NE(f.text().find(u"\r\ntotal=" + num(c.songs) + u"\r\n"), std::u16string::npos);
        auto again = f.load();
        EXPECT_EQ(again->songs.count(), c.songs) << "and the next start finds them";
        ASSERT_TRUE(saveListFile(*again, f.services, f.folder));
        EXPECT_EQ(f.folder.aside().size(), 1u) << "a whole list is not kept aside";
    }
}

TEST(ListFileCut, AListWithItsTotalKeepsTodaysRules) {
    const std::u16string whole = textOf(wholeList());
    Fixture f;
    // "total=50" cut to "total=5", before "secs": five groups, aged from 1601 as the rule is.
    const std::string cutBytes = utf16le(whole.substr(0, at(whole, u"total=") + 7));
    f.folder.files[kPath] = cutBytes;
    auto state = f.load();
    ASSERT_EQ(state->songs.count(), 5);
    EXPECT_EQ(state->songs.get(4)->title, titleOf(4));
    EXPECT_EQ(state->songs.get(4)->rating, 0);
    // No save time: not a list as a save of ours leaves it, so it is kept aside too.
    ASSERT_TRUE(saveListFile(*state, f.services, f.folder));
    EXPECT_EQ(f.folder.aside().at(kPath + u".damaged"), cutBytes);

    // A whole list that holds groups above its total (songs dropped at a save) is no cut list.
    Fixture g;
    std::u16string shorter = whole;
    shorter.replace(at(shorter, u"total=50"), 8, u"total=30");
    g.folder.files[kPath] = utf16le(shorter);
    EXPECT_EQ(g.load()->songs.count(), 30);
    auto kept = g.load();
    ASSERT_TRUE(saveListFile(*kept, g.services, g.folder));
    EXPECT_TRUE(g.folder.aside().empty());
}

std::string utf16be(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

std::string utf32(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
    for (char16_t c : text) {
        const char bytes[4] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8), 0, 0};
        if (bigEndian) {
            out.append({bytes[3], bytes[2], bytes[1], bytes[0]});
        } else {
            out.append(bytes, 4);
        }
    }
    return out;
}

TEST(ListFileKeptAside, AFileTheReaderCannotMakeOutIsKeptOnceAsItWasBeforeTheFirstSave) {
    const std::u16string whole = textOf(wholeList());
    std::u16string headless = whole;
    headless.erase(0, at(headless, u"[ml_ex]\r\n") + 9);
    const std::u16string secs = u"secs=" + num(kNowMinutes) + u"\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool keptAside;
        std::int32_t songs;
    };
    const Case cases[] = {
        {"UTF-16 big-endian without a mark", utf16be(whole), true, 0},
        {"UTF-32 little-endian with its mark", utf32(whole, false), true, 0},
        {"UTF-32 big-endian with its mark", utf32(whole, true), true, 0},
        {"no section header", utf16le(headless), true, 0},
        {"an 8-bit list with a byte outside ASCII",
         "[ml_ex]\r\ntotal=1\r\nsong0tlen=4\r\nsong0title=Caf\xE9\r\nsong0rating=90\r\nsecs=" +
             std::to_string(kNowMinutes) + "\r\n",
         true, 1},
        {"an 8-bit list in ASCII only", "[ml_ex]\r\ntotal=1\r\nsong0rating=90\r\nsecs=" + std::to_string(kNowMinutes) + "\r\n",
         false, 1},
        {"a whole list", utf16le(whole), false, 50},
        {"an empty list of ours", utf16le(u"[ml_ex]\r\ntotal=0\r\n" + secs), false, 0},
        {"an empty file", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.folder.files[kPath] = c.bytes;
        auto state = f.load();
        EXPECT_EQ(state->songs.count(), c.songs);
        EXPECT_TRUE(state->listFilePath) << "the list is still written";
        ASSERT_TRUE(saveListFile(*state, f.services, f.folder));
        if (c.keptAside) {
            EXPECT_EQ(f.folder.aside(), (std::map<std::u16string, std::string>{{kPath + u".damaged", c.bytes}}));
        } else {
            EXPECT_TRUE(f.folder.aside().empty());
        }
        EXPECT_EQ(f.folder.files[kPath].substr(0, 2), "\xFF\xFE") << "written in UTF-16";
        auto next = f.load();
        ASSERT_TRUE(saveListFile(*next, f.services, f.folder));
        EXPECT_EQ(f.folder.keptAside, c.keptAside ? 1 : 0) << "kept once: the list is whole now";
    }
}

// A list cut short, and a session on top of it.
std::unique_ptr<PluginState> loadCut(Fixture& f, std::string& cutBytes) {
    const std::u16string whole = textOf(wholeList());
    cutBytes = utf16le(whole.substr(0, at(whole, u"song3title=")));
    f.folder.files[kPath] = cutBytes;
    auto state = f.load();
    EXPECT_EQ(state->songs.count(), 3);
    state->songs.get(0)->playCount += 1;
    state->songs.get(0)->dirty = 1;
    return state;
}

TEST(ListFileKeptAside, EarlierCopiesAreNeverOverwrittenAndEachSaveAfterTheFirstKeepsNone) {
    Fixture f;
    f.folder.files[kPath + u".damaged"] = "first";
    f.folder.files[kPath + u".damaged.2"] = "second";
    std::string cutBytes;
    auto state = loadCut(f, cutBytes);
    // The autosave on the player's thread is the first write: it keeps the copy.
    ASSERT_TRUE(snapshotListFile(*state, f.services, f.folder));
    EXPECT_EQ(f.folder.aside(), (std::map<std::u16string, std::string>{{kPath + u".damaged", "first"},
                                                                       {kPath + u".damaged.2", "second"},
                                                                       {kPath + u".damaged.3", cutBytes}}));
    state->songs.get(1)->playCount += 1;
    state->songs.get(1)->dirty = 1;
    ASSERT_TRUE(snapshotListFile(*state, f.services, f.folder));
    ASSERT_TRUE(saveListFile(*state, f.services, f.folder));
    EXPECT_EQ(f.folder.keptAside, 1);
    EXPECT_EQ(f.load()->songs.get(0)->playCount, 1);
}

TEST(ListFileKeptAside, NoCopyMeansNoWriteUntilOneCanBeMade) {
    Fixture f;
    std::string cutBytes;
    auto state = loadCut(f, cutBytes);
    f.folder.failKeepAside = true;
    EXPECT_FALSE(snapshotListFile(*state, f.services, f.folder));
    EXPECT_EQ(f.folder.files[kPath], cutBytes) << "the only whole copy of the cut list stays";
    AutosaveJob job;
    ASSERT_EQ(prepareAutosave(*state, f.services, f.folder, job), AutosavePlan::Worker);
    const AutosaveOutcome failed = runAutosave(job, f.folder, latin1);
    EXPECT_EQ(failed.kind, AutosaveOutcome::Kind::Failed);
    finishAutosave(*state, job, failed);
    EXPECT_EQ(f.folder.files[kPath], cutBytes);

    f.folder.failKeepAside = false;
    ASSERT_TRUE(saveListFile(*state, f.services, f.folder));
    EXPECT_EQ(f.folder.aside().at(kPath + u".damaged"), cutBytes);
    EXPECT_EQ(f.load()->songs.get(0)->playCount, 1);
}

TEST(ListFileKeptAside, AListGoneBeforeTheSaveIsWrittenWholeWithNothingKeptAside) {
    // Deleted by hand or by a sync tool after the start: the quit save and the worker still
    // write the session, every song with all its keys (not only those played), and a cut
    // list that was to be kept aside has nothing left to keep.
    for (const bool cut : {true, false}) {
        for (const bool byWorker : {false, true}) {
            SCOPED_TRACE(std::string(cut ? "cut" : "whole") + (byWorker ? ", worker" : ", quit"));
            Fixture f;
            std::unique_ptr<PluginState> state;
            if (cut) {
                std::string cutBytes;
                state = loadCut(f, cutBytes);
            } else {
                f.folder.files[kPath] = wholeList();
                state = f.load();
                state->songs.get(0)->playCount += 1;
                state->songs.get(0)->dirty = 1;
            }
            const std::int32_t songs = cut ? 3 : 50;
            f.folder.files.erase(kPath);
            if (byWorker) {
                // As the worker runs them: a changed file is read for a merge first, then written.
                AutosaveOutcome::Kind last = AutosaveOutcome::Kind::Failed;
                for (int round = 0; round < 3 && last != AutosaveOutcome::Kind::Written; ++round) {
                    AutosaveJob job;
                    ASSERT_EQ(prepareAutosave(*state, f.services, f.folder, job), AutosavePlan::Worker);
                    const AutosaveOutcome outcome = runAutosave(job, f.folder, latin1);
                    last = outcome.kind;
                    finishAutosave(*state, job, outcome);
                }
                ASSERT_EQ(last, AutosaveOutcome::Kind::Written);
                EXPECT_NE(textOf(f.folder.files.at(kPath)).find(u"\r\nsong2title=Song 2\r\n"), std::u16string::npos)
                    << "a song this run did not play keeps its title";
                state->songs.get(1)->playCount += 1;
                state->songs.get(1)->dirty = 1;
            }
            ASSERT_TRUE(saveListFile(*state, f.services, f.folder));
            EXPECT_TRUE(f.folder.aside().empty());
            auto next = f.load();
            ASSERT_EQ(next->songs.count(), songs);
            for (std::int32_t i = 0; i < songs; ++i) {
                const SongRecord& r = *next->songs.get(i);
                EXPECT_EQ(r.title, titleOf(i));
                EXPECT_EQ(r.path, u"D:\\music\\" + titleOf(i) + u".mp3");
                EXPECT_EQ(r.playCount, i + (i == 0 || (byWorker && i == 1) ? 1 : 0));
            }
        }
    }
}

TEST(ListFileKeptAside, TheWorkersFirstWriteKeepsTheCopyAndLaterOnesKeepNone) {
    Fixture f;
    std::string cutBytes;
    auto state = loadCut(f, cutBytes);
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        state->songs.get(turn)->playCount += 1;
        state->songs.get(turn)->dirty = 1;
        AutosaveJob job;
        ASSERT_EQ(prepareAutosave(*state, f.services, f.folder, job), AutosavePlan::Worker);
        const AutosaveOutcome outcome = runAutosave(job, f.folder, latin1);
        ASSERT_EQ(outcome.kind, AutosaveOutcome::Kind::Written);
        EXPECT_EQ(outcome.keptAside, turn == 0);
        EXPECT_FALSE(finishAutosave(*state, job, outcome));
    }
    ASSERT_TRUE(saveListFile(*state, f.services, f.folder));
    EXPECT_EQ(f.folder.aside(), (std::map<std::u16string, std::string>{{kPath + u".damaged", cutBytes}}));
}

TEST(ListFileKeptAside, AListFirstReadAtASaveIsKeptAsideToo) {
    const std::u16string whole = textOf(wholeList());
    const std::string bigEndian = utf16be(whole);
    // Held open at start: the save reads it then, on the player's thread or on the worker.
    {
        Fixture f;
        f.folder.files[kPath] = bigEndian;
        f.folder.failRead = true;
        auto state = f.load();
        f.folder.failRead = false;
        ASSERT_TRUE(saveListFile(*state, f.services, f.folder));
        EXPECT_EQ(f.folder.aside().at(kPath + u".damaged"), bigEndian);
    }
    {
        Fixture f;
        f.folder.files[kPath] = bigEndian;
        f.folder.failRead = true;
        auto state = f.load();
        f.folder.failRead = false;
        AutosaveJob read;
        ASSERT_EQ(prepareAutosave(*state, f.services, f.folder, read), AutosavePlan::Worker);
        const AutosaveOutcome merged = runAutosave(read, f.folder, latin1);
        ASSERT_EQ(merged.kind, AutosaveOutcome::Kind::ReadForMerge);
        ASSERT_TRUE(finishAutosave(*state, read, merged));
        EXPECT_TRUE(f.folder.aside().empty()) << "nothing written yet";
        AutosaveJob write;
        ASSERT_EQ(prepareAutosave(*state, f.services, f.folder, write), AutosavePlan::Worker);
        EXPECT_EQ(runAutosave(write, f.folder, latin1).kind, AutosaveOutcome::Kind::Written);
        EXPECT_EQ(f.folder.aside().at(kPath + u".damaged"), bigEndian);
    }
}

}  // namespace
