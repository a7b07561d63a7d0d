// The autosave's writer thread in the shell, driven through the autosave's own timer
// procedure and the real quit: quit waits for a write in flight, and a write that fails on
// the thread leaves the previous list and is done by the next save.
#include <windows.h>

#include <memory>
#include <string>

#include "persist/autosave_worker_win32.h"
#include "persist/list_file_storage_win32.h"
#include "plugin/platform_services_win32.h"
#include "plugin/plugin_shell_win32.h"
#include "test_support_win32.h"
#include "tracking/play_timers_win32.h"

namespace {

TIMERPROC autosaveProc = nullptr;

UINT_PTR capturingArm(UINT milliseconds, TIMERPROC procedure) {
    if (milliseconds == 10 * 60 * 1000) autosaveProc = procedure;
    return SetTimer(nullptr, 0, milliseconds, procedure);
}

// The worker's storage: slow to write, or failing at the rename.
class WorkerStorage : public Win32ListFileStorage {
public:
    static inline DWORD delay = 0;
    static inline bool failMove = false;
    static inline LONG writes = 0;

protected:
    bool writeBytes(HANDLE file, const char* data, DWORD size) noexcept override {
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
        listPath = folder.path + L"\\ml_ranqo_list.ini";
        PluginState& state = pluginState();
        state.listFilePath = std::u16string(listPath.begin(), listPath.end());
        loadListFile(state, platformServices(), shellState().listStorage);
        state.host.initialised = true;  // as after the host's init: quit saves
        state.songs.append(song(u"a", 50));
        state.songs.append(song(u"b", 60));
        startPlayTimers();
        ASSERT_NE(autosaveProc, nullptr);
    }
    void TearDown() override {
        stopPlayTimers();
        setThreadTimerArm(previousArm);
        AutosaveWorker::setStorageFactory(previousFactory);
    }
    void autosave() { autosaveProc(nullptr, WM_TIMER, 0, 0); }
    std::wstring listText() const { return textOf(readFileBytes(listPath)); }

    TempFolder folder{L"autosave"};
    std::wstring listPath;
    ThreadTimerArm previousArm = nullptr;
    AutosaveWorker::StorageFactory previousFactory = nullptr;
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
    EXPECT_EQ(WorkerStorage::writes, 1) << "the worker's write went through";
    const std::wstring text = listText();
    EXPECT_NE(text.find(L"\r\ntotal=3\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"\r\nsong1rating=99\r\n"), std::wstring::npos) << "quit's save is the last word";
    EXPECT_NE(text.find(L"\r\nsong2title=c\r\n"), std::wstring::npos);
}

TEST_F(AutosaveWorkerTest, AWriteThatFailsOnTheWorkerIsDoneByTheNextSave) {
    autosave();
    shellState().autosave.collect(pluginState(), platformServices(), shellState().listStorage, true);
    const std::string first = readFileBytes(listPath);
    ASSERT_NE(textOf(first).find(L"\r\ntotal=2\r\n"), std::wstring::npos);

    pluginState().songs.append(song(u"c", 70));
    WorkerStorage::failMove = true;
    autosave();
    shellState().autosave.collect(pluginState(), platformServices(), shellState().listStorage, true);
    EXPECT_EQ(readFileBytes(listPath), first) << "the previous list stays whole";
    for (const std::wstring& name : folder.files()) EXPECT_EQ(name.find(L".tmp"), std::wstring::npos);

    WorkerStorage::failMove = false;
    autosave();  // the next autosave writes what the failed one did not
    shellState().autosave.collect(pluginState(), platformServices(), shellState().listStorage, true);
    EXPECT_NE(listText().find(L"\r\nsong2title=c\r\n"), std::wstring::npos);
    pluginQuit();
    EXPECT_NE(listText().find(L"\r\ntotal=3\r\n"), std::wstring::npos);
}

}  // namespace
