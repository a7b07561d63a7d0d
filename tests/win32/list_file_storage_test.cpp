// The list file on disk: a replace is all or nothing, the previous list is kept as .bak,
// and every failure of the write or the swap leaves the old list whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "persist/list_file_storage_win32.h"
#include "plugin/user_notice_win32.h"
#include "test_support_win32.h"
#include "win32/win32_handles.h"

namespace {

std::string contentOf(Win32ListFileStorage& storage, const std::u16string& path) {
    std::string bytes;
    EXPECT_EQ(storage.read(path, bytes), ReadStatus::Ok);
    return bytes;
}

// Fails a step of the replace on demand, and watches that the list never goes missing
// between the steps.
class FaultyStorage : public Win32ListFileStorage {
public:
    FaultyStorage() { setLockWait(100); }
    int writesBeforeFailure = -1;
    bool failFlush = false;
    // Stands in for the rename; its argument is how many renames came before.
    std::function<bool(const std::wstring& temp, const std::wstring& target, int calls)> move;
    int moves = 0;
    bool listWentMissing = false;
    bool listExisted = false;  // set by a test before a replace over an existing list
    bool noHardLinks = false;  // a volume without them (FAT32, exFAT, some shares)
    using FileReplacer::isTemporaryName;

protected:
    bool backUp(const std::wstring& target, const std::wstring& backup) noexcept override {
        if (!noHardLinks) return Win32ListFileStorage::backUp(target, backup);
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    bool writeBytes(HANDLE file, const char* data, DWORD size) noexcept override {
        if (writesBeforeFailure == 0) {
            // Half a chunk reaches the disk, then the writer stops, as in a crash.
            DWORD written = 0;
            WriteFile(file, data, size / 2, &written, nullptr);
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        if (writesBeforeFailure > 0) --writesBeforeFailure;
        return Win32ListFileStorage::writeBytes(file, data, size);
    }
    bool flushFile(HANDLE file) noexcept override {
        if (!failFlush) return Win32ListFileStorage::flushFile(file);
        SetLastError(ERROR_IO_DEVICE);
        return false;
    }
    bool moveIntoPlace(const std::wstring& temp, const std::wstring& target) noexcept override {
        // Up to the rename, a list that existed before the replace must still be there.
        if (listExisted && moves == 0) listWentMissing |= GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES;
        const int calls = moves++;
        return move ? move(temp, target, calls) : Win32ListFileStorage::moveIntoPlace(temp, target);
    }
};

TEST(ListFileStorage, ReadsMissingAndWholeFiles) {
    TempFolder folder;
    Win32ListFileStorage storage;
    std::string bytes = "stale";
    EXPECT_EQ(storage.read(folder.file(L"none.ini"), bytes), ReadStatus::Missing);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(storage.read(folder.file(L"nodir\\none.ini"), bytes), ReadStatus::Missing);

    const std::string big(3u << 20, 'x');  // several read chunks
    ASSERT_TRUE(storage.replace(folder.file(L"a.ini"), big));
    EXPECT_EQ(contentOf(storage, folder.file(L"a.ini")), big);

    // Into UTF-16 units: the same bytes, an odd last one in the last unit.
    const std::string odd = "\xFF\xFE" + std::string((3u << 20) + 1, 'y');
    ASSERT_TRUE(storage.replace(folder.file(L"b.ini"), odd));
    std::u16string units;
    std::size_t count = 0;
    EXPECT_EQ(storage.readUnits(folder.file(L"b.ini"), units, count), ReadStatus::Ok);
    EXPECT_EQ(count, odd.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(units.data()), count), odd);
    EXPECT_EQ(storage.readUnits(folder.file(L"none.ini"), units, count), ReadStatus::Missing);
    EXPECT_EQ(count, 0u);
}

// What a piece reader was handed: the file's size at each start, every piece's size, and
// the bytes since the last start.
struct RecordingReader : ListFileStorage::PieceReader {
    std::vector<std::uint64_t> begins;
    std::vector<std::size_t> pieces;
    std::string bytes, space;
    void begin(std::uint64_t fileBytes) override {
        begins.push_back(fileBytes);
        bytes.clear();
    }
    char* room(std::size_t n) override {
        space.assign(n, '\0');
        return space.data();
    }
    void took(std::size_t n) override {
        pieces.push_back(n);
        bytes.append(space.data(), n);
    }
};

// The start's read: the file in pieces of at most the size asked for (rounded down to whole
// UTF-16 units), never in one buffer of its size, with the identity of what was read.
TEST(ListFileStorage, ReadsAFileInPiecesOfTheSizeAsked) {
    TempFolder folder;
    Win32ListFileStorage storage;
    storage.setLockWait(300);
    std::string big = "\xFF\xFE";
    for (int i = 0; big.size() < (3u << 20); ++i) big += "song" + std::to_string(i) + "rating=" + std::to_string(i) + "\r\n";
    big += 'x';  // an odd last byte
    const std::u16string list = folder.file(L"ml_ranqo_list.ini");
    ASSERT_TRUE(storage.replace(list, big));
    const std::optional<FileStamp> written = storage.lastStamp();

    Win32ListFileStorage reader;
    RecordingReader pieces;
    EXPECT_EQ(reader.readPieces(list, 65537, pieces), ReadStatus::Ok);
    EXPECT_EQ(pieces.begins, std::vector<std::uint64_t>{big.size()});
    EXPECT_EQ(pieces.bytes, big);
    EXPECT_GT(pieces.pieces.size(), big.size() / 65536 - 1);
    EXPECT_EQ(*std::max_element(pieces.pieces.begin(), pieces.pieces.end()), 65536u);
    EXPECT_EQ(reader.lastStamp(), written);

    RecordingReader none;
    EXPECT_EQ(reader.readPieces(folder.file(L"none.ini"), 65536, none), ReadStatus::Missing);
    EXPECT_TRUE(none.begins.empty());

    // Held open without sharing: waited for, then failed, as the whole read is.
    HANDLE held = CreateFileW((folder.path + L"\\ml_ranqo_list.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RecordingReader locked;
    reader.setLockWait(200);
    EXPECT_EQ(reader.readPieces(list, 65536, locked), ReadStatus::Failed);
    CloseHandle(held);
}

// A list the start had no room for is told to the user once, not in the middle of the
// player's start-up but once its message loop runs; nothing else is said in that run, and
// quit before then says nothing.
TEST(UserNotice, AListNotTakenIsToldOnceWhenThePlayerRuns) {
    static std::vector<std::wstring> notices;
    notices.clear();
    const NoticePresenter previous = setNoticePresenter([](const wchar_t* text, const wchar_t*) { notices.emplace_back(text); });
    const auto pump = [](DWORD milliseconds) {
        const ULONGLONG until = GetTickCount64() + milliseconds;
        MSG msg;
        while (GetTickCount64() < until && notices.empty()) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(5);
        }
    };
    resetNoticeForTests();
    noticeListNotTakenSoon(L"C:\\Plugins\\ml_ranqo_list.ini");
    EXPECT_TRUE(notices.empty()) << "not while the start runs";
    pump(2000);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(L"C:\\Plugins\\ml_ranqo_list.ini"), std::wstring::npos);
    EXPECT_NE(notices[0].find(L"not enough memory"), std::wstring::npos);
    noticeListNotTakenSoon(L"C:\\again.ini");
    noticeListNotWrittenOnce(L"C:\\Plugins\\ml_ranqo_list.ini", ERROR_DISK_FULL);
    notices.clear();
    pump(200);
    EXPECT_TRUE(notices.empty()) << "once per run";

    resetNoticeForTests();
    noticeListNotTakenSoon(L"C:\\Plugins\\ml_ranqo_list.ini");
    cancelPendingNotice();  // quit came first
    pump(200);
    EXPECT_TRUE(notices.empty());
    setNoticePresenter(previous);
    resetNoticeForTests();
}

// Holds a file open without sharing, as an indexer or a backup tool may, until released or
// for a given time on a thread of its own.
class Lock {
public:
    explicit Lock(const std::wstring& path) {
        handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~Lock() { release(); }
    bool held() const { return handle != INVALID_HANDLE_VALUE; }
    void release() {
        if (held()) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    void releaseAfter(DWORD milliseconds) {
        auto* job = new Job{std::exchange(handle, INVALID_HANDLE_VALUE), milliseconds};
        HANDLE thread = CreateThread(nullptr, 0, release, job, 0, nullptr);
        if (thread) CloseHandle(thread);
    }

private:
    struct Job {
        HANDLE h;
        DWORD ms;
    };
    static DWORD WINAPI release(void* p) {
        auto* j = static_cast<Job*>(p);
        Sleep(j->ms);
        CloseHandle(j->h);
        delete j;
        return 0;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST(ListFileStorage, AListHeldOpenIsWaitedForAndThenCountsAsFailed) {
    TempFolder folder;
    Win32ListFileStorage storage;
    storage.setLockWait(300);
    const std::u16string list = folder.file(L"ml_ranqo_list.ini");
    ASSERT_TRUE(storage.replace(list, "old list"));

    Lock held(folder.path + L"\\ml_ranqo_list.ini");
    ASSERT_TRUE(held.held());
    std::string bytes;
    std::u16string units;
    std::size_t count = 0;
    EXPECT_EQ(storage.read(list, bytes), ReadStatus::Failed) << "a lock is no first start";
    EXPECT_EQ(storage.readUnits(list, units, count), ReadStatus::Failed);
    EXPECT_FALSE(storage.replace(list, "new list"));
    held.release();
    EXPECT_EQ(contentOf(storage, list), "old list");

    // A lock that ends within the wait: the read and the replace go through.
    Lock brief(folder.path + L"\\ml_ranqo_list.ini");
    storage.setLockWait(3000);
    brief.releaseAfter(400);
    EXPECT_EQ(storage.read(list, bytes), ReadStatus::Ok);
    Lock again(folder.path + L"\\ml_ranqo_list.ini");
    again.releaseAfter(400);
    EXPECT_TRUE(storage.replace(list, "new list"));
    EXPECT_EQ(contentOf(storage, list), "new list");
}

TEST(ListFileStorage, ReplaceKeepsThePreviousListAsBackupAndTellsWhatItWrote) {
    TempFolder folder;
    FaultyStorage storage;
    const std::u16string list = folder.file(L"ml_ranqo_list.ini");
    ASSERT_TRUE(storage.replace(list, "one"));
    EXPECT_EQ(folder.files(), std::vector<std::wstring>{L"ml_ranqo_list.ini"});  // no backup of nothing
    const std::optional<FileStamp> first = storage.lastStamp();
    storage.listExisted = true;
    storage.moves = 0;
    ASSERT_TRUE(storage.replace(list, "two"));
    storage.moves = 0;
    ASSERT_TRUE(storage.replace(list, "three"));
    EXPECT_FALSE(storage.listWentMissing) << "no moment without a list";
    EXPECT_EQ(contentOf(storage, list), "three");
    EXPECT_EQ(contentOf(storage, folder.file(L"ml_ranqo_list.ini.bak")), "two");
    EXPECT_EQ(folder.files().size(), 2u);  // no temporary file left

    // What a replace wrote is what a read finds; a write by anyone else tells apart.
    std::string bytes;
    ASSERT_TRUE(storage.replace(list, "four"));
    const std::optional<FileStamp> written = storage.lastStamp();
    ASSERT_TRUE(written && first);
    EXPECT_NE(*written, *first);
    ASSERT_EQ(storage.read(list, bytes), ReadStatus::Ok);
    EXPECT_EQ(storage.lastStamp(), written);
    HANDLE other = CreateFileW((folder.path + L"\\ml_ranqo_list.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(other, "FOUR", 4, &done, nullptr);  // same size, edited in place
    CloseHandle(other);
    ASSERT_EQ(storage.read(list, bytes), ReadStatus::Ok);
    EXPECT_NE(storage.lastStamp(), written);
}

TEST(ListFileStorage, AFailedStepLeavesTheOldListWhole) {
    struct Case {
        const char* name;
        int writesBeforeFailure;
        bool failFlush;
        bool failMove;
    };
    const std::vector<Case> cases{
        {"writer stops in the first chunk", 0, false, false},
        {"writer stops in a later chunk", 2, false, false},
        {"flush fails", -1, true, false},
        {"rename fails", -1, false, true},
    };
    const std::string next(5u << 20, 'n');
    for (const Case& c : cases) {
        TempFolder folder;
        FaultyStorage storage;
        const std::u16string list = folder.file(L"ml_ranqo_list.ini");
        ASSERT_TRUE(storage.replace(list, "old list"));
        storage.writesBeforeFailure = c.writesBeforeFailure;
        storage.failFlush = c.failFlush;
        if (c.failMove) {
            storage.move = [](const std::wstring&, const std::wstring&, int) {
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            };
        }
        EXPECT_FALSE(storage.replace(list, next)) << c.name;
        EXPECT_EQ(contentOf(storage, list), "old list") << c.name;
        for (const std::wstring& name : folder.files())
            EXPECT_TRUE(name == L"ml_ranqo_list.ini" || name == L"ml_ranqo_list.ini.bak") << c.name << ": " << name.size();
    }
}

// Quit's save keeps what it wrote whole when it cannot be put in place (the list held by
// another program past the wait): that file is the only copy of the session. One the writer
// could not finish (a full disk) is no copy of anything and goes.
TEST(ListFileStorage, QuitsSaveKeepsAFinishedFileItCouldNotPutInPlace) {
    struct Case {
        const char* name;
        int writesBeforeFailure;
        DWORD moveError;  // 0: the move works
        DWORD failure;
        bool kept;
    };
    const std::vector<Case> cases{
        {"rename refused", -1, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, true},
        {"disk full while writing", 0, 0, ERROR_DISK_FULL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        FaultyStorage storage;
        const std::u16string list = folder.file(L"ml_ranqo_list.ini");
        ASSERT_TRUE(storage.replace(list, "old list"));
        int lockWaits = 0;
        storage.keepUnplacedSaves([&] { ++lockWaits; });
        storage.writesBeforeFailure = c.writesBeforeFailure;
        if (c.moveError)
            storage.move = [&](const std::wstring&, const std::wstring&, int) {
                SetLastError(c.moveError);
                return false;
            };
        EXPECT_FALSE(storage.replace(list, "new list"));
        EXPECT_EQ(storage.lastFailure(), c.failure);
        EXPECT_EQ(contentOf(storage, list), "old list");
        const std::u16string kept = storage.keptSave();
        EXPECT_EQ(!kept.empty(), c.kept);
        if (c.kept) {
            EXPECT_EQ(contentOf(storage, kept), "new list");
            EXPECT_GE(lockWaits, 1) << "a refused rename onto a list is waited out as a lock";
            // Named after this computer and this process, so no other one takes it for a leftover.
            unsigned long pid = 0;
            std::u16string computer;
            ASSERT_TRUE(FaultyStorage::isTemporaryName(list, kept, &pid, &computer));
            EXPECT_EQ(pid, GetCurrentProcessId());
            EXPECT_EQ(computer, thisComputerTag());
        }
        EXPECT_EQ(folder.files().size(), c.kept ? 3u : 1u);
    }
}

// Where the volume has no hard links the previous list becomes the backup by a rename: the
// backup is the very file the list was, not a copy of it.
TEST(ListFileStorage, WithoutHardLinksTheBackupIsTheOldFileNotACopy) {
    TempFolder folder;
    FaultyStorage storage;
    storage.noHardLinks = true;
    const std::u16string list = folder.file(L"ml_ranqo_list.ini");
    const std::string big(3u << 20, 'a');
    ASSERT_TRUE(storage.replace(list, big));
    const std::optional<FileStamp> first = fileStampOf(list);
    ASSERT_TRUE(first && first->exists);
    ASSERT_TRUE(storage.replace(list, "second"));
    EXPECT_EQ(storage.lastStamp(), fileStampOf(list)) << "what the replace says it wrote is what is there";
    EXPECT_EQ(contentOf(storage, list), "second");
    EXPECT_EQ(contentOf(storage, list + u".bak"), big);
    const std::optional<FileStamp> backup = fileStampOf(list + u".bak");
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->fileId, first->fileId) << "renamed, not copied";
    ASSERT_TRUE(storage.replace(list, "third"));
    EXPECT_EQ(contentOf(storage, list + u".bak"), "second");
    EXPECT_EQ(folder.files().size(), 2u);
}

TEST(ListFileStorage, ARenameThatLostTheOldNameIsCompletedOrUndone) {
    // A rename done in two steps that stopped after the first: the old list's name is gone.
    for (bool secondTryWorks : {true, false}) {
        TempFolder folder;
        FaultyStorage storage;
        const std::u16string list = folder.file(L"ml_ranqo_list.ini");
        ASSERT_TRUE(storage.replace(list, "old list"));
        storage.moves = 0;
        storage.move = [&](const std::wstring& temp, const std::wstring& target, int calls) {
            if (calls == 0) {
                DeleteFileW(target.c_str());
                SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
                return false;
            }
            if (secondTryWorks) return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        };
        EXPECT_EQ(storage.replace(list, "new list"), secondTryWorks);
        EXPECT_EQ(contentOf(storage, list), secondTryWorks ? "new list" : "old list") << secondTryWorks;
        EXPECT_EQ(contentOf(storage, folder.file(L"ml_ranqo_list.ini.bak")), "old list") << secondTryWorks;
        EXPECT_EQ(folder.files().size(), 2u) << secondTryWorks;
    }
}

TEST(ListFileStorage, LeftoversOfUnfinishedSavesAreOfferedNewestFirstAndRemoved) {
    TempFolder folder;
    Win32ListFileStorage storage;
    const std::u16string list = folder.file(L"ml_ranqo_list.ini");
    const auto put = [&](const wchar_t* name, const char* content, std::uint64_t minutesAgo) {
        const std::wstring full = folder.path + L"\\" + name;
        HANDLE f = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done = 0;
        WriteFile(f, content, static_cast<DWORD>(strlen(content)), &done, nullptr);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        t.QuadPart -= minutesAgo * 600000000ull;
        const FILETIME when{t.LowPart, t.HighPart};
        SetFileTime(f, nullptr, nullptr, &when);
        CloseHandle(f);
    };
    // Made by processes that are gone (pids no process has), and not ours.
    put(L"ml_ranqo_list.ini.bak", "backup", 30);
    put(L"ml_ranqo_list.ini.fffffff0-1a2b-0.tmp", "newest", 10);
    put(L"ml_ranqo_list.ini.fffffff4-1a2b-3.tmp", "oldest", 60);
    put(L"ml_ranqo_list.ini.other.tmp", "not ours", 5);
    put(L"notes.fffffff0-1-0.tmp", "not ours either", 5);
    const std::vector<std::u16string> copies = storage.earlierCopies(list);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(contentOf(storage, copies[0]), "newest");
    EXPECT_EQ(contentOf(storage, copies[1]), "backup");
    EXPECT_EQ(contentOf(storage, copies[2]), "oldest");

    storage.removeLeftovers(list);
    std::vector<std::wstring> left = folder.files();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{L"ml_ranqo_list.ini.bak", L"ml_ranqo_list.ini.other.tmp",
                                                L"notes.fffffff0-1-0.tmp"}));
}

// Another host on the same folder may be in the middle of its save: its temporary file is
// neither removed nor offered as an earlier copy until its process is gone. One that names
// this process is a leftover of an earlier process with the same id, since no save of ours
// runs while the list loads.
TEST(ListFileStorage, LeftoversOfARunningProcessAreKeptUntilItEnds) {
    TempFolder folder;
    Win32ListFileStorage storage;
    const std::u16string list = folder.file(L"ml_ranqo_list.ini");
    const auto leftoverOf = [](DWORD pid) {
        wchar_t name[64];
        swprintf(name, 64, L"ml_ranqo_list.ini.%lx-1a2b-0.tmp", static_cast<unsigned long>(pid));
        return std::wstring(name);
    };
    // A process that runs: this program again, held suspended.
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &child));
    const KernelHandle process(child.hProcess), thread(child.hThread);
    const std::wstring running = leftoverOf(child.dwProcessId);
    const std::wstring ours = leftoverOf(GetCurrentProcessId());
    touch(folder.path + L"\\" + running, 16);
    touch(folder.path + L"\\" + ours, 16);
    const auto copies = [&] {
        std::vector<std::wstring> names;
        for (const std::u16string& path : storage.earlierCopies(list))
            names.emplace_back(path.begin() + static_cast<std::ptrdiff_t>(folder.path.size()) + 1, path.end());
        return names;
    };

    EXPECT_EQ(copies(), std::vector<std::wstring>{ours}) << "a save still being written is no copy to restore";
    storage.removeLeftovers(list);
    EXPECT_EQ(folder.files(), std::vector<std::wstring>{running});

    TerminateProcess(process.get(), 0);
    ASSERT_EQ(WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(copies(), std::vector<std::wstring>{running});
    storage.removeLeftovers(list);
    EXPECT_TRUE(folder.files().empty());
}

// Two computers on one shared folder: a temporary file named after another computer is in
// the middle of that computer's save as far as anyone here can tell, until it is an hour old.
// Names of earlier versions, without a computer, are this computer's.
TEST(ListFileStorage, AnotherComputersTemporaryFilesAreLeftAloneWhileTheyMayBeInUse) {
    TempFolder folder;
    Win32ListFileStorage storage;
    const std::u16string list = folder.file(L"ml_ranqo_list.ini");
    const auto put = [&](const std::wstring& name, std::uint64_t createdMinutesAgo) {
        const std::wstring full = folder.path + L"\\" + name;
        HANDLE f = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        t.QuadPart -= createdMinutesAgo * 600000000ull;
        const FILETIME when{t.LowPart, t.HighPart};
        SetFileTime(f, &when, nullptr, &when);
        CloseHandle(f);
    };
    const std::wstring other = thisComputerTag() == u"OTHER-PC" ? L"ANOTHER" : L"OTHER-PC";
    put(L"ml_ranqo_list.ini." + other + L".fffffff0-1a2b-0.tmp", 1);    // mid-save over there
    put(L"ml_ranqo_list.ini." + other + L".fffffff1-1a2b-0.tmp", 120);  // long gone
    const std::wstring ours(thisComputerTag().begin(), thisComputerTag().end());
    put(L"ml_ranqo_list.ini." + ours + L".fffffff2-1a2b-0.tmp", 1);  // a process here that is gone
    put(L"ml_ranqo_list.ini.fffffff3-1a2b-0.tmp", 1);                 // an earlier version's
    put(L"ml_ranqo_list.ini.bad name.fffffff4-1a2b-0.tmp", 120);      // not a name we make

    std::vector<std::wstring> offered;
    for (const std::u16string& copy : storage.earlierCopies(list))
        offered.emplace_back(copy.begin() + static_cast<std::ptrdiff_t>(folder.path.size()) + 1, copy.end());
    std::sort(offered.begin(), offered.end());
    std::vector<std::wstring> expected{L"ml_ranqo_list.ini." + other + L".fffffff1-1a2b-0.tmp",
                                       L"ml_ranqo_list.ini." + ours + L".fffffff2-1a2b-0.tmp",
                                       L"ml_ranqo_list.ini.fffffff3-1a2b-0.tmp"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(offered, expected);
    // A save another computer kept is that computer's to take back (its record is there).
    std::vector<std::wstring> unplaced;
    for (const ListFileStorage::KeptFile& save : storage.unplacedSaves(list))
        unplaced.emplace_back(save.path.begin() + static_cast<std::ptrdiff_t>(folder.path.size()) + 1, save.path.end());
    std::sort(unplaced.begin(), unplaced.end());
    EXPECT_EQ(unplaced, (std::vector<std::wstring>{L"ml_ranqo_list.ini." + ours + L".fffffff2-1a2b-0.tmp",
                                                    L"ml_ranqo_list.ini.fffffff3-1a2b-0.tmp"}));
    storage.removeLeftovers(list);
    std::vector<std::wstring> left = folder.files();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{L"ml_ranqo_list.ini." + other + L".fffffff0-1a2b-0.tmp",
                                                L"ml_ranqo_list.ini.bad name.fffffff4-1a2b-0.tmp"}));
}

TEST(ListFileStorage, PathsLongerThanMaxPathWork) {
    TempFolder folder;
    std::wstring deep = folder.path;
    while (deep.size() < 400) {
        deep += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW(win32FilePath(std::u16string(deep.begin(), deep.end())).c_str(), nullptr));
    }
    const std::u16string list = std::u16string(deep.begin(), deep.end()) + u"\\ml_ranqo_list.ini";
    ASSERT_GT(list.size(), 259u);
    Win32ListFileStorage storage;
    ASSERT_TRUE(storage.replace(list, "first"));
    ASSERT_TRUE(storage.replace(list, "second"));
    EXPECT_EQ(contentOf(storage, list), "second");
    EXPECT_EQ(contentOf(storage, list + u".bak"), "first");
    ASSERT_TRUE(storage.keepAside(list));
    EXPECT_EQ(contentOf(storage, list + u".damaged"), "second");
}

TEST(ListFileStorage, AListKeptAsideTakesTheFirstFreeNameAndNeverOverwritesOne) {
    TempFolder folder(L"aside");
    const std::u16string list = folder.file(L"ml_ranqo_list.ini");
    Win32ListFileStorage storage;
    EXPECT_FALSE(storage.keepAside(list)) << "no list, no copy";
    ASSERT_TRUE(writeFileBytes(folder.path + L"\\ml_ranqo_list.ini", std::string("\xFE\xFF\0[", 4)));
    ASSERT_TRUE(writeFileBytes(folder.path + L"\\ml_ranqo_list.ini.damaged.2", "someone's"));
    ASSERT_TRUE(storage.keepAside(list));
    ASSERT_TRUE(storage.keepAside(list));
    ASSERT_TRUE(writeFileBytes(folder.path + L"\\ml_ranqo_list.ini", "later"));
    ASSERT_TRUE(storage.keepAside(list));
    EXPECT_EQ(contentOf(storage, list + u".damaged"), std::string("\xFE\xFF\0[", 4));
    EXPECT_EQ(contentOf(storage, list + u".damaged.2"), "someone's");
    EXPECT_EQ(contentOf(storage, list + u".damaged.3"), std::string("\xFE\xFF\0[", 4));
    EXPECT_EQ(contentOf(storage, list + u".damaged.4"), "later");
    EXPECT_EQ(folder.files().size(), 5u);
}

TEST(ListFileStorage, RoomToSaveIsTheAddressSpaceOfThisProcess) {
    // A save holds pieces of the list and a few bytes a song, never the list in one block:
    // the largest list the reader takes has room in a 32-bit process as a small one has (a
    // process without that room is fragmented_address_space_test's).
    Win32ListFileStorage storage;
    EXPECT_TRUE(storage.roomToSave(1u << 20));
    EXPECT_TRUE(storage.roomToSave(Win32ListFileStorage::kMaxFileBytes));
}

}  // namespace
