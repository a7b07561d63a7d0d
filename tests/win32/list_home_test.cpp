// Where the list lives when the plug-in folder cannot be written (a player under Program
// Files), seen through the real DLL in the reference host. Wine honours neither the folder
// rights of Windows nor a read-only folder for root, so the folders are made immutable on
// the Linux side: then nobody can create, rename or delete a file in them, as a user cannot
// below Program Files.
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "persist/list_home_win32.h"
#include "test_support_win32.h"

namespace {

std::string unixPathOf(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return {};
    char* unix = toUnix(path.c_str());
    if (!unix) return {};
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Runs a program of the Linux side (Wine starts those too) and waits for it.
bool runUnix(const std::wstring& program, const std::wstring& arguments) {
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool canCreateIn(const std::wstring& folder) {
    const std::wstring name = folder + L"\\check.tmp";
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// A folder nobody can add a file to or take one from while this lives; its files can still
// be read.
class Unwritable {
public:
    explicit Unwritable(std::wstring folder) : folder(std::move(folder)), unix(unixPathOf(this->folder)) {
        if (!unix.empty()) chattr(L"+i", false);
        made = !canCreateIn(this->folder);
    }
    ~Unwritable() {
        if (!unix.empty()) chattr(L"-i", true);
    }
    bool made = false;

private:
    // Wine hands a Linux program no process to wait for: its effect is waited for instead.
    void chattr(const wchar_t* flag, bool writable) {
        if (!runUnix(L"Z:\\usr\\bin\\chattr", std::wstring(flag) + L" \"" + std::wstring(unix.begin(), unix.end()) + L"\""))
            return;
        ReferenceHost::pumpUntil([&] { return canCreateIn(folder) == writable; }, 5000);
    }
    std::wstring folder;
    std::string unix;
};

#define ASSERT_UNWRITABLE(guard)                                                                         \
    do {                                                                                                 \
        if (!(guard).made) GTEST_SKIP() << "this machine cannot make a folder immutable (chattr +i)"; \
    } while (0)

// The application-data folders the DLL asks the shell for, pointed at folders of the test's.
std::wstring fakeRoaming, fakeLocal;
HRESULT WINAPI fakeFolderPath(HWND, int id, HANDLE, DWORD, LPWSTR path) {
    const int folder = id & ~CSIDL_FLAG_MASK;
    const std::wstring& answer = folder == CSIDL_APPDATA ? fakeRoaming : folder == CSIDL_LOCAL_APPDATA ? fakeLocal : L"";
    if (answer.empty()) return E_FAIL;
    lstrcpynW(path, answer.c_str(), MAX_PATH);
    return S_OK;
}

// The message boxes the DLL would show.
std::vector<std::wstring> notices;
int WINAPI recordMessageBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    notices.emplace_back(text ? text : L"");
    return IDOK;
}

class ListHome : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        roaming = root + L"\\Roaming";
        CreateDirectoryW(roaming.c_str(), nullptr);
        CreateDirectoryW((root + L"\\Local").c_str(), nullptr);
        fakeRoaming = roaming;
        fakeLocal = root + L"\\Local";
    }
    void TearDown() override {
        quit();
        HostFixture::TearDown();
    }
    // Loaded here first, so that its import of the shell's folder lookup can be pointed at
    // the test's folders before the host loads it (the same module) and starts it; freed
    // again at quit, so that every start is a fresh load.
    void start() {
        module = LoadLibraryW((pluginFolder + L"\\ml_ranqo.dll").c_str());
        ASSERT_NE(module, nullptr);
        ASSERT_NE(patchImport(module, "shell32.dll", "SHGetFolderPathW", reinterpret_cast<void*>(&fakeFolderPath)), nullptr);
        ASSERT_NE(patchImport(module, "user32.dll", "MessageBoxW", reinterpret_cast<void*>(&recordMessageBox)), nullptr);
        notices.clear();
        startHost();
    }

    static std::wstring listIn(const std::wstring& folder) { return folder + L"\\ml_ranqo_list.ini"; }
    std::wstring ownFolder() const { return roaming + L"\\Ranqo"; }
    std::wstring songAt(int i) const { return root + L"\\song" + std::to_wstring(i) + L".wav"; }
    std::vector<Song> songs(int count, int playCount) const {
        std::vector<Song> list;
        for (int i = 0; i < count; ++i) {
            Song s = song(L"song " + std::to_wstring(i), 500);
            s.path = songAt(i);
            s.playCount = playCount;
            list.push_back(s);
        }
        return list;
    }
    // The play count the running plug-in holds, or -1.
    int playCount(const std::wstring& path) {
        SongStats out{};
        return statsTableOf(host.plugins().at(0).module)->StatsQuery(path.c_str(), &out) ? out.playCount : -1;
    }
    void playOnce(const std::wstring& path) {
        const int before = playCount(path);
        SendMessageW(host.mainWindow(), protocol::kPlayerMessage, reinterpret_cast<WPARAM>(path.c_str()),
                     protocol::kNotifyFileStartedPlaying);
        ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return playCount(path) == before + 1; }, 3000));
    }
    void quit() {
        host.quitPlugins();
        host.destroy();
        if (module) FreeLibrary(module);
        module = nullptr;
    }
    static void setLastWrite(const std::wstring& path, int daysAgo) {
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        t.QuadPart -= static_cast<ULONGLONG>(daysAgo) * 24 * 3600 * 10000000ull;
        const FILETIME then{t.LowPart, t.HighPart};
        SetFileTime(file, nullptr, nullptr, &then);
        CloseHandle(file);
    }
    static int storedPlayCount(const std::wstring& list, int group) {
        const auto keys = readListFileKeys(list);
        const auto it = keys.find(L"song" + std::to_wstring(group) + L"playcount");
        return it == keys.end() ? -1 : std::stoi(it->second);
    }
    std::vector<std::wstring> filesIn(const std::wstring& folder) const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring name = found.cFileName;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

    std::wstring roaming;
    HMODULE module = nullptr;
};

TEST_F(ListHome, TheProbeCreatesAndDeletesAFileAndFindsAnUnwritableFolder) {
    const std::u16string plugins(pluginFolder.begin(), pluginFolder.end());
    EXPECT_TRUE(folderWritable(plugins));
    EXPECT_TRUE(folderWritable(plugins + u"\\")) << "a trailing backslash";
    EXPECT_EQ(filesIn(pluginFolder), std::vector<std::wstring>{L"ml_ranqo.dll"}) << "the probe leaves nothing behind";
    EXPECT_FALSE(folderWritable(plugins + u"\\no such folder"));
    Unwritable locked(pluginFolder);
    ASSERT_UNWRITABLE(locked);
    EXPECT_FALSE(folderWritable(plugins));
    EXPECT_TRUE(folderWritable(std::u16string(dataFolder.begin(), dataFolder.end())));
}

// A player under Program Files: the list it had beside the plug-in is carried into the data
// folder once, every session is kept there, and the stats table answers from that list.
TEST_F(ListHome, AnUnwritablePluginFolderKeepsTheListInTheDataFolder) {
    writeListFile(pluginFolder, songs(3, 7));
    setLastWrite(listIn(pluginFolder), 2);
    const std::string original = readFileBytes(listIn(pluginFolder));
    Unwritable locked(pluginFolder);
    ASSERT_UNWRITABLE(locked);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        start();
        EXPECT_EQ(playCount(songAt(1)), 7 + run - 1) << "the list of the last run, through the stats table";
        playOnce(songAt(1));
        quit();
        EXPECT_EQ(storedPlayCount(listIn(dataFolder), 1), 7 + run);
        EXPECT_EQ(readFileBytes(listIn(pluginFolder)), original) << "the plug-in folder's list stays as it was";
        for (const std::wstring& name : filesIn(dataFolder))
            EXPECT_TRUE(name == L"ml_ranqo_list.ini" || name == L"ml_ranqo_list.ini.bak") << "left behind: " << std::string(name.begin(), name.end());
    }
    EXPECT_TRUE(filesIn(ownFolder()).empty()) << "the data folder could be written: no own folder";
}

TEST_F(ListHome, WithNeitherOfThePlayersFoldersWritableTheListLivesInItsOwnApplicationDataFolder) {
    writeListFile(pluginFolder, songs(2, 3));
    Unwritable lockedPlugins(pluginFolder);
    Unwritable lockedData(dataFolder);
    ASSERT_UNWRITABLE(lockedPlugins);
    ASSERT_UNWRITABLE(lockedData);
    start();
    EXPECT_EQ(playCount(songAt(0)), 3);
    playOnce(songAt(0));
    quit();
    EXPECT_EQ(storedPlayCount(listIn(ownFolder()), 0), 4);

    start();
    EXPECT_EQ(playCount(songAt(0)), 4) << "read back from the own folder";
    quit();
}

// Nowhere to write, not even the user's own folders: the plug-in folder's list stays as it
// was, and quit says once that the session could not be kept.
TEST_F(ListHome, WhenNoPlaceCanBeWrittenQuitSaysSoOnce) {
    writeListFile(pluginFolder, songs(1, 5));
    const std::string original = readFileBytes(listIn(pluginFolder));
    Unwritable lockedPlugins(pluginFolder), lockedData(dataFolder), lockedRoaming(roaming), lockedLocal(fakeLocal);
    ASSERT_UNWRITABLE(lockedPlugins);
    ASSERT_UNWRITABLE(lockedData);
    ASSERT_UNWRITABLE(lockedRoaming);
    ASSERT_UNWRITABLE(lockedLocal);
    start();
    EXPECT_EQ(playCount(songAt(0)), 5) << "the list is read where it is";
    playOnce(songAt(0));
    EXPECT_TRUE(notices.empty()) << "nothing is said before a save fails";
    quit();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(listIn(pluginFolder)), std::wstring::npos) << std::string(notices[0].begin(), notices[0].end());
    EXPECT_EQ(readFileBytes(listIn(pluginFolder)), original);
}

// A user name outside the code page: the host's 8-bit data folder names no folder as it
// stands, and is found again in UTF-16, so the list still lives with the player's data.
TEST_F(ListHome, ADataFolderNamedOutsideTheCodePageIsFoundAgain) {
    dataFolder = root + L"\\\u03a3\u03c4\u03bf\u03b9\u03c7\u03b5\u03af\u03b1";
    ASSERT_TRUE(CreateDirectoryW(dataFolder.c_str(), nullptr));
    writeListFile(pluginFolder, songs(1, 5));
    Unwritable locked(pluginFolder);
    ASSERT_UNWRITABLE(locked);
    start();
    playOnce(songAt(0));
    quit();
    EXPECT_EQ(storedPlayCount(listIn(dataFolder), 0), 6);
    EXPECT_TRUE(filesIn(ownFolder()).empty());
}

// Every start looks at each place and takes the newer list: an elevated run, which can write
// the plug-in folder, continues from the data folder's list of the runs before it, and a run
// without elevation continues from what the elevated one wrote.
TEST_F(ListHome, EachStartTakesTheNewerListOfThePluginAndTheDataFolder) {
    writeListFile(pluginFolder, songs(2, 10));
    setLastWrite(listIn(pluginFolder), 3);
    writeListFile(dataFolder, songs(2, 20));
    setLastWrite(listIn(dataFolder), 1);

    // Elevated: the plug-in folder can be written and is home; the data folder's list is newer.
    start();
    EXPECT_EQ(playCount(songAt(0)), 20);
    playOnce(songAt(0));
    quit();
    EXPECT_EQ(storedPlayCount(listIn(pluginFolder), 0), 21);
    EXPECT_EQ(storedPlayCount(listIn(pluginFolder) + L".bak", 0), 20) << "the list the save replaced: the one carried over";
    EXPECT_EQ(storedPlayCount(listIn(pluginFolder) + L".replaced", 0), 10) << "what the carry replaced stays";
    EXPECT_EQ(storedPlayCount(listIn(dataFolder), 0), 20);

    // Without elevation again: the plug-in folder's list is now the newer one.
    {
        Unwritable locked(pluginFolder);
        ASSERT_UNWRITABLE(locked);
        start();
        EXPECT_EQ(playCount(songAt(0)), 21);
        playOnce(songAt(0));
        quit();
    }
    EXPECT_EQ(storedPlayCount(listIn(dataFolder), 0), 22);
    EXPECT_EQ(storedPlayCount(listIn(dataFolder) + L".bak", 0), 21);
    EXPECT_EQ(storedPlayCount(listIn(dataFolder) + L".replaced", 0), 20);

    // Elevated once more, and the data folder's list is newer again.
    setLastWrite(listIn(pluginFolder), 1);
    start();
    EXPECT_EQ(playCount(songAt(0)), 22);
    quit();
}

}  // namespace
