// The autosave's writer thread in the shell, driven through the autosave's own timer
// procedure and the real quit: quit waits for a write in flight, a write that fails on the
// thread leaves the previous list and is done by the next save, one write at a time, and a
// write outlives the worker and the DLL that started it.
#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "persist/autosave_worker_win32.h"
#include "persist/list_file_storage_win32.h"
#include "plugin/plugin_shell_win32.h"
#include "plugin/user_notice_win32.h"
#include "test_support_win32.h"
#include "tracking/play_timers_win32.h"
#include "win32/platform_services_win32.h"

namespace {

TIMERPROC autosaveProc = nullptr;
TIMERPROC tickProc = nullptr;

UINT_PTR capturingArm(UINT milliseconds, TIMERPROC procedure) {
    if (milliseconds == 10 * 60 * 1000) autosaveProc = procedure;
    if (milliseconds == 1000) tickProc = procedure;
    return SetTimer(nullptr, 0, milliseconds, procedure);
}

// The worker's storage: slow to write, failing at the rename, or held at its first write
// until the test lets it go.
class WorkerStorage : public Win32ListFileStorage {
public:
    static inline DWORD delay = 0;
    static inline bool failMove = false;
    static inline LONG writes = 0;
    static inline LONG made = 0;  // one per writer the worker started
    static inline HANDLE entered = nullptr;  // set by a write, which then waits for `release`
    static inline HANDLE release = nullptr;
    static inline HANDLE gone = nullptr;  // set when a storage is freed
    static inline LONG freed = 0;
    static inline LONG holding = 0;         // writes waiting for `release` now
    static inline DWORD failWrite = 0;      // a write fails with this error (a full disk)
    static inline bool failReleased = false;  // a held write, once let go, fails (a folder gone for good)

    WorkerStorage() { InterlockedIncrement(&made); }
    ~WorkerStorage() override {
        InterlockedIncrement(&freed);
        if (gone) SetEvent(gone);
    }

protected:
    bool writeBytes(HANDLE file, const char* data, DWORD size) noexcept override {
        if (entered) {
            InterlockedIncrement(&holding);
            SetEvent(entered);
            WaitForSingleObject(release, 30000);
            InterlockedDecrement(&holding);
            if (failReleased) {
                SetLastError(ERROR_NETNAME_DELETED);
                return false;
            }
        }
        if (failWrite) {
            SetLastError(failWrite);
            return false;
        }
        Sleep(delay);
        InterlockedIncrement(&writes);
        return Win32ListFileStorage::writeBytes(file, data, size);
    }
    bool moveIntoPlace(const std::wstring& temp, const std::wstring& target) noexcept override {
        if (failMove) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        return Win32ListFileStorage::moveIntoPlace(temp, target);
    }
};

std::unique_ptr<ListFileStorage> makeWorkerStorage() {
    auto storage = std::make_unique<WorkerStorage>();
    storage->setLockWait(0);
    return storage;
}

std::unique_ptr<SongRecord> song(const std::u16string& name, std::int32_t rating) {
    auto r = std::make_unique<SongRecord>();
    r->path = u"C:\\music\\" + name + u".mp3";
    r->title = name;
    r->pathHash = PathHash(r->path);
    r->rating = rating;
    r->listFileIndex = -1;
    r->dirty = 1;
    return r;
}

class AutosaveWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousArm = setThreadTimerArm(capturingArm);
        previousFactory = AutosaveWorker::setStorageFactory(makeWorkerStorage);
        WorkerStorage::delay = 0;
        WorkerStorage::failMove = false;
        WorkerStorage::writes = 0;
        WorkerStorage::made = 0;
        WorkerStorage::entered = WorkerStorage::release = WorkerStorage::gone = nullptr;
        WorkerStorage::freed = WorkerStorage::holding = 0;
        WorkerStorage::failWrite = 0;
        WorkerStorage::failReleased = false;
        CreateDirectoryW(records.c_str(), nullptr);
        Win32ListFileStorage::setRecordFolder(std::u16string(records.begin(), records.end()));
        previousPresenter = setNoticePresenter(recordNotice);
        resetNoticeForTests();
        notices.clear();
        listPath = folder.path + L"\\ml_ranqo_list.ini";
        PluginState& state = pluginState();
        state.listFilePath = std::u16string(listPath.begin(), listPath.end());
        loadListFile(state, platformServices(), shellState().listStorage);
        state.host.initialised = true;  // as after the host's init: quit saves
        state.songs.append(song(u"a", 50));
        state.songs.append(song(u"b", 60));
        startPlayTimers(playTimerProcedures());
        ASSERT_NE(autosaveProc, nullptr);
    }
    void TearDown() override {
        // A test that failed with a write held must not leave it to the next one.
        if (WorkerStorage::release) SetEvent(WorkerStorage::release);
        shellState().autosave.collect(pluginState(), true);
        WorkerStorage::entered = WorkerStorage::release = WorkerStorage::gone = nullptr;
        stopPlayTimers();
        setThreadTimerArm(previousArm);
        AutosaveWorker::setStorageFactory(previousFactory);
        Win32ListFileStorage::setRecordFolder({});
        setNoticePresenter(previousPresenter);
    }
    static void recordNotice(const wchar_t* text, const wchar_t*) { notices.emplace_back(text); }
    static inline std::vector<std::wstring> notices;
    // The start of the next run on this folder, as the host's init runs it.
    void startAgain() {
        PluginState& state = pluginState();
        state.listFilePath = std::u16string(listPath.begin(), listPath.end());
        loadListFile(state, platformServices(), shellState().listStorage);
    }
    std::int32_t playCountOf(const std::u16string& title) const {
        const PluginState& state = pluginState();
        for (std::int32_t n = 0; n < state.songs.count(); ++n)
            if (state.songs.get(n)->title == title) return state.songs.get(n)->playCount;
        return -1;
    }
    std::vector<std::wstring> recordFiles() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW((records + L"\\*.session").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do names.push_back(data.cFileName);
        while (FindNextFileW(find, &data));
        FindClose(find);
        return names;
    }
    // Until every writer the worker started has ended and freed its storage.
    bool writersEnded() const {
        for (int waited = 0; waited < 20000; waited += 10) {
            if (WorkerStorage::freed == WorkerStorage::made) return true;
            Sleep(10);
        }
        return false;
    }
    void autosave() { autosaveProc(nullptr, WM_TIMER, 0, 0); }
    // Holds the worker's writes at their first bytes until `release` is set.
    void holdWrites() {
        WorkerStorage::entered = entered.get();
        WorkerStorage::release = release.get();
        WorkerStorage::gone = gone.get();
    }
    bool fileExists(const std::wstring& path) const { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::wstring listText() const { return textOf(readFileBytes(listPath)); }

    TempFolder folder{L"autosave"};
    std::wstring records = folder.path + L"\\records";
    NoticePresenter previousPresenter = nullptr;
    std::wstring listPath;
    ThreadTimerArm previousArm = nullptr;
    AutosaveWorker::StorageFactory previousFactory = nullptr;
    KernelHandle entered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    KernelHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    KernelHandle gone{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

TEST_F(AutosaveWorkerTest, QuitWaitsForAWriteInFlightAndSavesLast) {
    WorkerStorage::delay = 700;
    autosave();
    ASSERT_TRUE(shellState().autosave.busy()) << "the write runs on the worker";
    // The session goes on while the worker writes; quit comes before it is done.
    pluginState().songs.get(1)->rating = 99;
    pluginState().songs.append(song(u"c", 70));
    pluginQuit();
    EXPECT_FALSE(shellState().autosave.busy());
    EXPECT_EQ(WorkerStorage::writes, 2) << "the worker's write went through, then quit's own";
    EXPECT_EQ(WorkerStorage::made, 2);
    const std::wstring text = listText();
    EXPECT_NE(text.find(L"\r\ntotal=3\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"\r\nsong1rating=99\r\n"), std::wstring::npos) << "quit's save is the last word";
    EXPECT_NE(text.find(L"\r\nsong2title=c\r\n"), std::wstring::npos);
}

TEST_F(AutosaveWorkerTest, AWriteThatFailsOnTheWorkerIsDoneByTheNextSave) {
    autosave();
    shellState().autosave.collect(pluginState(), true);
    const std::string first = readFileBytes(listPath);
    ASSERT_NE(textOf(first).find(L"\r\ntotal=2\r\n"), std::wstring::npos);

    pluginState().songs.append(song(u"c", 70));
    WorkerStorage::failMove = true;
    autosave();
    shellState().autosave.collect(pluginState(), true);
    EXPECT_EQ(readFileBytes(listPath), first) << "the previous list stays whole";
    for (const std::wstring& name : folder.files()) EXPECT_EQ(name.find(L".tmp"), std::wstring::npos);

    WorkerStorage::failMove = false;
    autosave();  // the next autosave writes what the failed one did not
    shellState().autosave.collect(pluginState(), true);
    EXPECT_NE(listText().find(L"\r\nsong2title=c\r\n"), std::wstring::npos);
    pluginQuit();
    EXPECT_NE(listText().find(L"\r\ntotal=3\r\n"), std::wstring::npos);
}

TEST_F(AutosaveWorkerTest, AnAutosaveDueWhileTheLastStillWritesStartsNoSecondWriter) {
    holdWrites();
    autosave();
    ASSERT_EQ(WaitForSingleObject(entered.get(), 5000), WAIT_OBJECT_0) << "the write runs on the worker";
    pluginState().songs.append(song(u"c", 70));
    autosave();  // the next turn, with the disk still busy
    EXPECT_TRUE(shellState().autosave.busy());
    EXPECT_EQ(WorkerStorage::made, 1) << "no second writer";
    EXPECT_FALSE(fileExists(listPath)) << "nor a write on this thread meanwhile";
    auto job = std::make_unique<AutosaveJob>();
    ASSERT_EQ(prepareAutosave(pluginState(), platformServices(), shellState().listStorage, *job), AutosavePlan::Worker);
    EXPECT_FALSE(shellState().autosave.start(std::move(job), platformServices().ansiToUtf16));
    EXPECT_EQ(WorkerStorage::made, 1);

    SetEvent(release.get());
    shellState().autosave.collect(pluginState(), true);
    EXPECT_NE(listText().find(L"\r\ntotal=2\r\n"), std::wstring::npos) << "the first write, whole";
    autosave();  // the turn that was skipped is not lost
    shellState().autosave.collect(pluginState(), true);
    EXPECT_EQ(WorkerStorage::made, 2);
    EXPECT_NE(listText().find(L"\r\nsong2title=c\r\n"), std::wstring::npos);
    pluginQuit();
}

TEST_F(AutosaveWorkerTest, TheTickWritesAMergedListAtOnce) {
    autosave();
    shellState().autosave.collect(pluginState(), true);
    ASSERT_NE(listText().find(L"\r\ntotal=2\r\n"), std::wstring::npos);
    // Another player on the folder writes its list, with a song of its own; the next autosave
    // reads it on the worker.
    Song a = ::song(L"a", 50), b = ::song(L"b", 60);
    a.path = L"C:\\music\\a.mp3";
    b.path = L"C:\\music\\b.mp3";
    writeListFile(folder.path, {a, b, ::song(L"theirs", 80)});
    autosave();
    ASSERT_NE(tickProc, nullptr);
    // The ticks that follow take the merge in and write it: not ten minutes later.
    const bool written = ReferenceHost::pumpUntil(
        [&] {
            tickProc(nullptr, WM_TIMER, 0, 0);
            const std::wstring text = listText();
            // Its list has no settings: only a save of ours writes them.
            return text.find(L"\r\nsortdir=") != std::wstring::npos && text.find(L"\r\ntotal=3\r\n") != std::wstring::npos;
        },
        5000);
    EXPECT_TRUE(written) << "the merged list waits for the next autosave";
    EXPECT_EQ(pluginState().songs.count(), 3);
    pluginQuit();
}

// A folder that stops answering (a network share gone) while an autosave writes: quit waits
// for that write only within its bound, keeps a record of the session in the user's folder
// and returns; the next start takes the session back from it.
TEST_F(AutosaveWorkerTest, AQuitOnAFolderThatDoesNotAnswerReturnsAndTheNextStartTakesTheSessionBack) {
    holdWrites();
    WorkerStorage::failReleased = true;
    autosave();
    ASSERT_EQ(WaitForSingleObject(entered.get(), 5000), WAIT_OBJECT_0) << "the write runs on the worker";
    // Play counts, which no ageing touches: the next start may come a minute later.
    pluginState().songs.get(1)->playCount = 4;
    pluginState().songs.append(song(u"c", 70));
    pluginState().songs.get(2)->playCount = 2;
    pluginQuit();
    EXPECT_EQ(WorkerStorage::holding, 1) << "quit came back while the write was still held";
    EXPECT_EQ(recordFiles().size(), 1u) << "a record of the session";
    EXPECT_FALSE(fileExists(listPath));

    // The folder never comes back for that run: its writes fail once let go.
    SetEvent(release.get());
    ASSERT_TRUE(writersEnded());
    ASSERT_EQ(recordFiles().size(), 1u);
    WorkerStorage::entered = nullptr;
    WorkerStorage::failReleased = false;
    startAgain();
    EXPECT_EQ(pluginState().songs.count(), 3);
    EXPECT_EQ(playCountOf(u"a"), 0);
    EXPECT_EQ(playCountOf(u"b"), 4);
    EXPECT_EQ(playCountOf(u"c"), 2);
    pluginQuit();
    EXPECT_NE(listText().find(L"\r\nsong1playcount=4\r\n"), std::wstring::npos);
    EXPECT_TRUE(recordFiles().empty()) << "in the list now: the record goes";
}

// A full disk at quit: the list keeps the last autosave, the session since is in the record,
// and the start after takes it back once.
TEST_F(AutosaveWorkerTest, AQuitOnAFullDiskKeepsTheSessionForTheNextStart) {
    autosave();
    shellState().autosave.collect(pluginState(), true);
    ASSERT_NE(listText().find(L"\r\ntotal=2\r\n"), std::wstring::npos);
    const std::string autosaved = readFileBytes(listPath);
    pluginState().songs.get(0)->rating = 80;
    pluginState().songs.get(0)->playCount = 3;
    pluginState().totals.plays = 3;
    pluginState().songs.append(song(u"c", 70));
    pluginState().songs.get(2)->playCount = 2;
    WorkerStorage::failWrite = ERROR_DISK_FULL;
    pluginQuit();
    EXPECT_EQ(readFileBytes(listPath), autosaved) << "the list stays whole";
    EXPECT_EQ(recordFiles().size(), 1u);
    EXPECT_TRUE(notices.empty()) << "the session is kept: nothing to tell";
    ASSERT_TRUE(writersEnded());

    WorkerStorage::failWrite = 0;
    for (const char* run : {"the next start", "the one after its quit"}) {
        SCOPED_TRACE(run);
        startAgain();
        EXPECT_EQ(playCountOf(u"a"), 3);
        EXPECT_EQ(playCountOf(u"b"), 0);
        EXPECT_EQ(playCountOf(u"c"), 2);
        EXPECT_EQ(pluginState().songs.count(), 3);
        EXPECT_EQ(pluginState().totals.plays, 3);
        pluginState().host.initialised = true;
        pluginQuit();
        EXPECT_TRUE(recordFiles().empty());
    }
}

// Nothing can be written anywhere (the list's folder and the user's both gone): the user is
// told once in this run, with the file and the reason, not at every failed save.
TEST_F(AutosaveWorkerTest, WhenNothingCanBeWrittenTheUserIsToldOncePerRun) {
    const std::wstring gone = folder.path + L"\\gone\\ml_ranqo_list.ini";
    Win32ListFileStorage::setRecordFolder(folder.file(L"no such folder"));
    for (int quit = 0; quit < 2; ++quit) {
        pluginState().listFilePath = std::u16string(gone.begin(), gone.end());
        pluginState().songs.append(song(u"c", 70));
        pluginQuit();
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(gone), std::wstring::npos) << "names the file";
    wchar_t reason[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_PATH_NOT_FOUND, 0, reason,
                   256, nullptr);
    std::wstring firstLine(reason);
    firstLine = firstLine.substr(0, firstLine.find_first_of(L"\r\n"));
    ASSERT_FALSE(firstLine.empty());
    EXPECT_NE(notices[0].find(firstLine), std::wstring::npos) << "and the reason: " << notices[0];
}

// A host that unloads us without quit destroys the worker with its write in flight: the
// thread still owns the job and its storage, and finishes the file.
TEST_F(AutosaveWorkerTest, AWorkerDestroyedMidWriteLeavesTheWriteToItsThread) {
    holdWrites();
    auto job = std::make_unique<AutosaveJob>();
    ASSERT_EQ(prepareAutosave(pluginState(), platformServices(), shellState().listStorage, *job), AutosavePlan::Worker);
    {
        AutosaveWorker worker;
        ASSERT_TRUE(worker.start(std::move(job), platformServices().ansiToUtf16));
        ASSERT_EQ(WaitForSingleObject(entered.get(), 5000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForSingleObject(gone.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the writer's storage outlives the worker";
    SetEvent(release.get());
    ASSERT_EQ(WaitForSingleObject(gone.get(), 10000), WAIT_OBJECT_0) << "the thread ends and frees what it owned";
    const std::wstring text = listText();
    EXPECT_NE(text.find(L"\r\ntotal=2\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"\r\nsong1title=b\r\n"), std::wstring::npos);
    for (const std::wstring& name : folder.files()) EXPECT_EQ(name.find(L".tmp"), std::wstring::npos) << name;
    pluginQuit();
}

// The real DLL, loaded and initialised by the reference host, whose autosave's file write is
// held in the DLL's import of WriteFile while the host goes away without calling quit.
using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
TIMERPROC dllAutosaveProc = nullptr;
WriteFileFunction realWriteFile = nullptr;
DWORD hostThread = 0;
HANDLE dllWriteEntered = nullptr;
HANDLE dllWriteRelease = nullptr;

// Arms nothing: the test runs the autosave itself, and no timer may call into the DLL once
// it is gone.
UINT_PTR WINAPI noteTimer(HWND, UINT_PTR, UINT milliseconds, TIMERPROC procedure) {
    static UINT_PTR next = 0x5200;
    if (milliseconds == 10 * 60 * 1000) dllAutosaveProc = procedure;
    return ++next;
}

BOOL WINAPI heldWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
    if (GetCurrentThreadId() != hostThread) {
        SetEvent(dllWriteEntered);
        WaitForSingleObject(dllWriteRelease, 10000);
    }
    return realWriteFile(file, data, size, done, overlapped);
}

// Whether a module is still mapped at that address, without taking a reference on it.
bool loaded(HMODULE module) {
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(module), &found) &&
           found == module;
}

class AutosaveUnload : public HostFixture {};

TEST_F(AutosaveUnload, AnUnloadWithoutQuitLetsTheWriteEndBeforeTheCodeGoes) {
    writeListFile(pluginFolder, {::song(L"a", 50)});
    const std::wstring dll = pluginFolder + L"\\ml_ranqo.dll";
    HostOptions options;
    options.pluginDirectory = pluginFolder;
    options.dataDirectory = dataFolder;
    options.show = false;
    ASSERT_TRUE(host.create(options));
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr);
    ASSERT_NE(patchImport(module, "user32.dll", "SetTimer", reinterpret_cast<void*>(&noteTimer)), nullptr);
    realWriteFile = reinterpret_cast<WriteFileFunction>(
        patchImport(module, "kernel32.dll", "WriteFile", reinterpret_cast<void*>(&heldWriteFile)));
    ASSERT_NE(realWriteFile, nullptr);
    KernelHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    KernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    dllWriteEntered = entered.get();
    dllWriteRelease = release.get();
    hostThread = GetCurrentThreadId();
    dllAutosaveProc = nullptr;
    ASSERT_EQ(host.loadPlugins(), 1u);
    ASSERT_NE(dllAutosaveProc, nullptr);

    statsTableOf(module)->PathRewrite(L"\\song 0", L"\\moved 0.mp3", -5);
    dllAutosaveProc(nullptr, WM_TIMER, 0, 0);
    if (WaitForSingleObject(entered.get(), 5000) != WAIT_OBJECT_0) {
        host.quitPlugins();
        FAIL() << "the autosave did not write on a thread of its own";
    }
    // A host that skips quit: it lets go of the DLL, its window goes (the subclass with it,
    // while this test's own reference still holds the code), then the last reference.
    host.freePlugins();
    DestroyWindow(host.mainWindow());
    FreeLibrary(module);
    EXPECT_TRUE(loaded(module)) << "the writer keeps the DLL loaded";
    SetEvent(release.get());
    for (int waited = 0; loaded(module) && waited < 10000; waited += 10) Sleep(10);
    EXPECT_FALSE(loaded(module)) << "the DLL goes with the writer's end";

    std::map<std::wstring, std::wstring> keys = readListFileKeys(pluginFolder + L"\\ml_ranqo_list.ini");
    EXPECT_EQ(keys[L"total"], L"1");
    EXPECT_EQ(keys[L"song0path"], L"C:\\Music\\moved 0.mp3");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((pluginFolder + L"\\*.tmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "no temporary file left";
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

}  // namespace
