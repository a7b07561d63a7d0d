#include "persist/list_home.h"
#include "tests/core/text_bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::u16string kPlugins = u"C:\\Program Files\\Player\\Plugins";
const std::u16string kData = u"C:\\Users\\u\\AppData\\Roaming\\Player";
const std::u16string kAppData = u"C:\\Users\\u\\AppData\\Roaming";
const std::u16string kOwn = kAppData + u"\\Ranqo";

std::u16string listIn(const std::u16string& folder) { return folder + u"\\ml_ranqo_list.ini"; }

// Folders that can or cannot be written, and the ones made on the way.
struct Folders {
    std::set<std::u16string> writable;
    std::set<std::u16string> existing{kPlugins, kData, kAppData};
    std::vector<std::u16string> probed, made;
    FolderAccess access() {
        return FolderAccess{[this](std::u16string_view f) {
                                probed.emplace_back(f);
                                return writable.count(std::u16string(f)) > 0 && existing.count(std::u16string(f)) > 0;
                            },
                            [this](std::u16string_view f) {
                                made.emplace_back(f);
                                existing.emplace(f);
                                return true;
                            }};
    }
};

TEST(ListHome, TheFirstPlaceThatCanBeWrittenIsHome) {
    const ListPlaces all{kPlugins, kData, kAppData};
    struct Row {
        const char* what;
        ListPlaces places;
        std::set<std::u16string> writable;
        std::u16string home;
        bool writableHome;
        std::vector<std::u16string> others;
    } rows[] = {
        {"plug-in folder writable", all, {kPlugins, kData, kOwn}, listIn(kPlugins), true, {listIn(kData), listIn(kOwn)}},
        {"under Program Files", all, {kData, kOwn}, listIn(kData), true, {listIn(kPlugins), listIn(kOwn)}},
        {"portable player on a read-only share", all, {kOwn}, listIn(kOwn), true, {listIn(kPlugins), listIn(kData)}},
        {"no data folder named", {kPlugins, u"", kAppData}, {kOwn}, listIn(kOwn), true, {listIn(kPlugins)}},
        {"nothing writable", all, {}, listIn(kPlugins), false, {listIn(kData), listIn(kOwn)}},
        {"nothing writable, nothing else known", {kPlugins, u"", u""}, {}, listIn(kPlugins), false, {}},
        {"trailing slashes", {kPlugins + u"\\", kData + u"\\", kAppData + u"\\"}, {kData}, listIn(kData), true,
         {listIn(kPlugins), listIn(kOwn)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Folders folders;
        folders.writable = row.writable;
        const ListHome home = chooseListHome(row.places, folders.access());
        EXPECT_EQ(home.path, row.home);
        EXPECT_EQ(home.writable, row.writableHome);
        EXPECT_EQ(home.others, row.others);
    }
}

TEST(ListHome, TheOwnFolderIsMadeOnlyWhenThePlayersFoldersCannotBeWritten) {
    Folders folders;
    folders.writable = {kPlugins, kOwn};
    chooseListHome({kPlugins, kData, kAppData}, folders.access());
    EXPECT_TRUE(folders.made.empty());
    EXPECT_EQ(folders.probed, std::vector<std::u16string>{kPlugins}) << "the first writable place ends the search";

    folders.writable = {kOwn};
    folders.probed.clear();
    const ListHome home = chooseListHome({kPlugins, kData, kAppData}, folders.access());
    EXPECT_EQ(folders.made, std::vector<std::u16string>{kOwn});
    EXPECT_EQ(folders.probed, (std::vector<std::u16string>{kPlugins, kData, kOwn}));
    EXPECT_EQ(home.path, listIn(kOwn));
}

// Files with the time of their last write; a replace writes "now" and keeps the old file as
// the backup, as the platform's storage does.
struct TimedStorage : ListFileStorage {
    struct File {
        std::string bytes;
        std::uint64_t lastWrite = 0;
    };
    std::map<std::u16string, File> files;
    std::set<std::u16string> unreadable, unlookable;
    std::set<std::u16string> failReplaceAt;
    std::uint64_t now = 1000;
    std::vector<std::u16string> replaced;

    ReadStatus read(const std::u16string& path, std::string& bytes) override {
        if (unreadable.count(path)) return ReadStatus::Failed;
        const auto it = files.find(path);
        if (it == files.end()) return ReadStatus::Missing;
        bytes = it->second.bytes;
        return ReadStatus::Ok;
    }
    bool replace(const std::u16string& path, const std::string& bytes) override {
        if (failReplaceAt.count(path)) return false;
        if (files.count(path)) files[path + u".bak"] = files[path];
        files[path] = File{bytes, ++now};
        replaced.push_back(path);
        return true;
    }
    std::optional<FileStamp> currentStamp(const std::u16string& path) override {
        if (unlookable.count(path)) return std::nullopt;
        const auto it = files.find(path);
        if (it == files.end()) return FileStamp{};
        return FileStamp{true, it->second.bytes.size(), it->second.lastWrite, 1, 1};
    }
    bool failKeep = false;
    bool keepReplaced(const std::u16string& path) override {
        if (failKeep || !files.count(path)) return false;
        unsigned n = 1;
        while (files.count(keptReplacedName(path, n))) ++n;
        files[keptReplacedName(path, n)] = files[path];
        return true;
    }
    std::vector<std::u16string> earlierCopies(const std::u16string& path) override {
        std::vector<std::u16string> names;
        if (files.count(path + u".bak")) names.push_back(path + u".bak");
        return names;
    }
    void put(const std::u16string& path, const std::string& bytes, std::uint64_t lastWrite) {
        files[path] = File{bytes, lastWrite};
    }
};

std::string wholeList(const char16_t* title) {
    return utf16le(std::u16string(u"[ml_ex]\r\ntotal=1\r\nsong0path=") + title + u"\r\nsong0createdl=1\r\nsecs=5\r\n");
}

TEST(ListHome, ANewerListElsewhereIsCarriedHomeOnceAndAnOlderOneIsLeft) {
    const ListHome home{listIn(kData), {listIn(kPlugins), listIn(kOwn)}, true};
    const std::string plugins = wholeList(u"plugins"), data = wholeList(u"data"), own = wholeList(u"own");
    struct Row {
        const char* what;
        std::uint64_t pluginsAt, dataAt, ownAt;  // 0: no list there
        std::string expectHome;                  // what home holds afterwards ("": nothing)
        std::string expectBackup;                // home's backup and its kept copy afterwards ("": none)
    } rows[] = {
        {"first start after the folder became unwritable", 100, 0, 0, plugins, ""},
        {"home is newer", 100, 200, 0, data, ""},
        {"the same age: home wins", 200, 200, 0, data, ""},
        {"an elevated run (maybe another user's) wrote the plug-in folder's since", 300, 200, 0, plugins, data},
        {"the newest of two others", 300, 200, 400, own, data},
        {"no list anywhere", 0, 0, 0, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TimedStorage storage;
        if (row.pluginsAt) storage.put(listIn(kPlugins), plugins, row.pluginsAt);
        if (row.dataAt) storage.put(listIn(kData), data, row.dataAt);
        if (row.ownAt) storage.put(listIn(kOwn), own, row.ownAt);
        EXPECT_EQ(carryNewerListHome(home, storage, latin1), home.path);
        const auto at = storage.files.find(home.path);
        EXPECT_EQ(at == storage.files.end() ? std::string() : at->second.bytes, row.expectHome);
        const auto backup = storage.files.find(home.path + u".bak");
        EXPECT_EQ(backup == storage.files.end() ? std::string() : backup->second.bytes, row.expectBackup);
        const auto kept = storage.files.find(keptReplacedName(home.path, 1));
        EXPECT_EQ(kept == storage.files.end() ? std::string() : kept->second.bytes, row.expectBackup)
            << "a copy the next save does not write over";
        if (row.pluginsAt) {
            EXPECT_EQ(storage.files.at(listIn(kPlugins)).bytes, plugins) << "the source stays as it was";
        }

        // The next start finds home newer than every other place: nothing is carried again.
        const std::size_t replaces = storage.replaced.size();
        EXPECT_EQ(carryNewerListHome(home, storage, latin1), home.path);
        EXPECT_EQ(storage.replaced.size(), replaces);
    }
}

TEST(ListHome, ABigListIsCarriedByteForByte) {
    const ListHome home{listIn(kData), {listIn(kPlugins)}, true};
    std::string big = wholeList(u"big");
    for (std::size_t i = 0; big.size() < (5u << 19) + 3; ++i) big += static_cast<char>('a' + i % 26);  // 2.5 MiB, odd
    TimedStorage storage;
    storage.put(listIn(kPlugins), big, 100);
    EXPECT_EQ(carryNewerListHome(home, storage, latin1), home.path);
    ASSERT_TRUE(storage.files.count(home.path));
    EXPECT_TRUE(storage.files.at(home.path).bytes == big);
}

// A list missing in its place counts by what the load would take back there: a whole backup;
// at home, such a copy newer than the list raises the bar.
TEST(ListHome, BackupsAndUnfinishedSavesCountLikeTheListTheyStandFor) {
    const ListHome home{listIn(kData), {listIn(kPlugins)}, true};
    const std::string whole = wholeList(u"bak");
    std::string cut = whole;
    cut.resize(cut.size() - 24);  // "secs" and the last group's closing key are gone

    TimedStorage storage;
    storage.put(listIn(kPlugins) + u".bak", cut, 100);
    EXPECT_EQ(carryNewerListHome(home, storage, latin1), home.path);
    EXPECT_FALSE(storage.files.count(home.path)) << "a backup cut short is no list";

    storage.put(listIn(kPlugins) + u".bak", whole, 100);
    EXPECT_EQ(carryNewerListHome(home, storage, latin1), home.path);
    ASSERT_TRUE(storage.files.count(home.path));
    EXPECT_EQ(storage.files.at(home.path).bytes, whole);

    // Home lost its list too, but its own backup is newer than the other place's: the load
    // takes that back itself.
    TimedStorage both;
    both.put(listIn(kPlugins), wholeList(u"plugins"), 100);
    both.put(home.path + u".bak", wholeList(u"home backup"), 200);
    EXPECT_EQ(carryNewerListHome(home, both, latin1), home.path);
    EXPECT_FALSE(both.files.count(home.path));

    // A copy at home newer than its list (the finished save of a quit cut short) is the load's
    // to take: an older list elsewhere does not replace it.
    TimedStorage finished;
    finished.put(home.path, wholeList(u"home"), 100);
    finished.put(home.path + u".bak", wholeList(u"finished save"), 300);
    finished.put(listIn(kPlugins), wholeList(u"plugins"), 200);
    EXPECT_EQ(carryNewerListHome(home, finished, latin1), home.path);
    EXPECT_TRUE(finished.replaced.empty());
}

// A newer list that cannot be read or carried is used where it is, rather than an older one.
TEST(ListHome, ANewerListThatCannotBeCarriedIsUsedWhereItIs) {
    const ListHome home{listIn(kData), {listIn(kPlugins)}, true};
    {
        TimedStorage storage;
        storage.put(listIn(kPlugins), wholeList(u"plugins"), 300);
        storage.put(home.path, wholeList(u"data"), 200);
        storage.unreadable.insert(listIn(kPlugins));
        EXPECT_EQ(carryNewerListHome(home, storage, latin1), listIn(kPlugins));
        EXPECT_EQ(storage.files.at(home.path).bytes, wholeList(u"data")) << "home untouched";
    }
    {
        TimedStorage storage;
        storage.put(listIn(kPlugins), wholeList(u"plugins"), 300);
        storage.failReplaceAt.insert(home.path);
        EXPECT_EQ(carryNewerListHome(home, storage, latin1), listIn(kPlugins));
    }
    {
        // What home holds cannot be kept: it is not replaced.
        TimedStorage storage;
        storage.put(listIn(kPlugins), wholeList(u"plugins"), 300);
        storage.put(home.path, wholeList(u"data"), 200);
        storage.failKeep = true;
        EXPECT_EQ(carryNewerListHome(home, storage, latin1), listIn(kPlugins));
        EXPECT_EQ(storage.files.at(home.path).bytes, wholeList(u"data"));
    }
    {
        // Home cannot be looked at (held by another program): the load waits for it.
        TimedStorage storage;
        storage.put(listIn(kPlugins), wholeList(u"plugins"), 300);
        storage.unlookable.insert(home.path);
        EXPECT_EQ(carryNewerListHome(home, storage, latin1), home.path);
        EXPECT_TRUE(storage.replaced.empty());
    }
    {
        // Another place that cannot be looked at tells nothing.
        TimedStorage storage;
        storage.put(listIn(kPlugins), wholeList(u"plugins"), 300);
        storage.unlookable.insert(listIn(kPlugins));
        EXPECT_EQ(carryNewerListHome(home, storage, latin1), home.path);
        EXPECT_TRUE(storage.replaced.empty());
    }
}

TEST(ListHome, VirtualStorePathOfAFolderBelowADrive) {
    const std::u16string local = u"C:\\Users\\u\\AppData\\Local";
    EXPECT_EQ(virtualStorePath(u"C:\\Program Files (x86)\\Player\\Plugins\\x.tmp", local),
              u"C:\\Users\\u\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Player\\Plugins\\x.tmp");
    EXPECT_EQ(virtualStorePath(u"D:\\Apps\\x.tmp", local + u"\\"), local + u"\\VirtualStore\\Apps\\x.tmp");
    EXPECT_EQ(virtualStorePath(u"\\\\server\\share\\x.tmp", local), u"") << "nothing on a network share is virtualised";
    EXPECT_EQ(virtualStorePath(u"C:\\x.tmp", u""), u"");
}

}  // namespace
