/*
 * Sets up the surroundings of a Win32 test and reads back what it left on disk and on the screen.
 * HostFixture lays out a fresh root with a copy of the DLL, leaves time for a list file to be
 * written, and loads the plug-in when startHost is called; TearDown destroys the host before it
 * removes the folder. The list file is written and read as UTF-16 with a byte order mark, and the
 * view helpers question the list control by messages. Linking this code in also installs a crash
 * filter for the whole process.
 */
#include "test_support_win32.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "persist/file_io_win32.h"
#include "res/resource.h"

namespace {

// Under Wine an unhandled exception starts the debugger and the process still exits with 0,
// so a test program that crashed would pass. Every test program links this file: a crash
// ends it with a failing code instead. Little stack is used here: it may be an overflow.
LONG WINAPI failOnCrash(EXCEPTION_POINTERS*) {
    // Static, so the text takes no stack; the length passed below leaves out its closing NUL.
    static const char message[] = "test program crashed: unhandled exception\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &written, nullptr);
    // Ends the process at once, without exit handlers or destructors that could crash again. The
    // nonzero code is what marks the run as failed.
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The initialiser runs during static initialisation, so the filter is in place before the tests
// start. The comma drops the previous filter and leaves a plain value for the variable.
const bool crashesFail = (SetUnhandledExceptionFilter(failOnCrash), true);

}  // namespace

std::wstring testProgramFolder() {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring p(path, n);
    // Cuts before the last separator of either kind, so the result has none at its end:
    // C:\out\tests.exe gives C:\out, and callers add their own backslash.
    return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring makeTempFolder(const wchar_t* tag) {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    // Lives across calls, so two folders made within the same clock tick still get different
    // names.
    static unsigned counter = 0;
    for (;;) {
        std::wstring folder = std::wstring(base) + L"ranqo-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        // A name already taken is worth another try with the next counter value. Other errors
        // would repeat forever, so they end in an empty string, which the fixtures check.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
}

// Works from the bottom up, because RemoveDirectoryW takes only an empty folder. Failures are not
// reported: what cannot be deleted stays behind.
void removeFolder(const std::wstring& folder) {
    // makeTempFolder answers an empty name on failure. With nothing in front of it, the pattern \*
    // would mean the root of the current drive.
    if (folder.empty()) return;
    const std::wstring dir = win32FilePath(std::u16string(folder.begin(), folder.end()));
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two would lead back into the same folder or up into its parent.
            if (name == L"." || name == L"..") continue;
            const std::wstring path = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeFolder(path);
            else {
                // DeleteFileW refuses a read-only file, so the attributes are reset first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        // The search handle keeps the folder in use and has to be closed before the folder can go.
        FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
}

// Subfolders are named beside files, in the order the file system gives them. A folder that cannot
// be searched looks like an empty one.
std::vector<std::wstring> TempFolder::files() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::u16string TempFolder::file(const wchar_t* name) const {
    const std::wstring full = path + L"\\" + name;
    return std::u16string(full.begin(), full.end());
}

// Sharing read, write and delete lets a file be read while another handle has it open for writing.
// A file that cannot be opened gives the same empty string as an empty one.
std::string readFileBytes(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(f);
    return bytes;
}

void touch(const std::wstring& path, std::size_t bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A fatal check leaves just this function; the calling test goes on unless it looks for the
    // failure itself.
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::string data(bytes, 'x');
    DWORD written = 0;
    WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(f);
}

StatsTable* statsTableOf(HMODULE module) {
    using GetStatsTable = StatsTable*(__cdecl*)();
    // The detour through void* avoids a compiler warning about casting between unrelated function
    // types.
    auto get = reinterpret_cast<GetStatsTable>(reinterpret_cast<void*>(GetProcAddress(module, "return_ranqo")));
    return get ? get() : nullptr;
}

std::string utf16File(const std::wstring& text) {
    // These two bytes are U+FEFF in little-endian order: the text "A" becomes FF FE 41 00.
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return bytes;
}

std::wstring textOf(const std::string& bytes) {
    if (bytes.size() < 2) return {};
    // The first two bytes are skipped without being compared with the mark, and an odd last byte
    // is dropped: 5 bytes give (5 - 2) / 2 = 1 unit.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
}

std::int32_t hashOf(const std::wstring& path) {
    // Unsigned, so a very long path wraps around instead of overflowing. "AB" gives 65 + 66 = 131.
    std::uint32_t sum = 0;
    for (wchar_t c : path) sum += static_cast<std::uint16_t>(c);
    return static_cast<std::int32_t>(sum);
}

std::wstring localMinutes() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    FILETIME ft{};
    SystemTimeToFileTime(&local, &ft);
    const std::uint64_t units = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    // FILETIME counts units of 100 ns, so 600,000,000 of them are a minute: 1,200,000,000 units
    // give "2".
    return std::to_wstring(static_cast<std::int32_t>(static_cast<std::uint32_t>(units / 600000000ull)));
}

bool writeFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A write that stored fewer bytes than asked counts as a failure too.
    const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(f);
    return ok;
}

void HostFixture::SetUp() {
    root = makeTempFolder(L"host");
    ASSERT_FALSE(root.empty());
    pluginFolder = root + L"\\Plugins";
    dataFolder = root + L"\\Data";
    ASSERT_TRUE(CreateDirectoryW(pluginFolder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(dataFolder.c_str(), nullptr));
    const std::wstring dll = testProgramFolder() + L"\\ml_ranqo.dll";
    // Each test loads its own copy, and its list file lies in the same folder, so no saved state
    // passes from one test to the next.
    ASSERT_TRUE(CopyFileW(dll.c_str(), (pluginFolder + L"\\ml_ranqo.dll").c_str(), FALSE)) << "the DLL is built beside the tests";
}

void HostFixture::TearDown() {
    host.destroy();
    // Gives messages left over from the destruction a moment to be handled before the files go.
    ReferenceHost::pump(20);
    removeFolder(root);
}

void HostFixture::startHost(std::int32_t version) {
    HostOptions options;
    options.pluginDirectory = pluginFolder;
    options.dataDirectory = dataFolder;
    options.version = version;
    options.show = false;
    ASSERT_TRUE(host.create(options));
    // The folder holds the one copied DLL, so exactly one plug-in has to load. Tests wrap this
    // call in ASSERT_NO_FATAL_FAILURE, since a failed check returns from here alone.
    ASSERT_EQ(host.loadPlugins(), 1u);
}

std::int32_t HostFixture::treeItemId() const {
    const HostTreeItem* item = host.findTreeItem("Ranqo");
    // A missing item answers a number instead of being read through a null pointer.
    return item ? item->id : -12345;
}

namespace {
struct CaptionSearch {
    const wchar_t* caption;
    std::vector<HWND> found;
};
BOOL CALLBACK collectCaptioned(HWND window, LPARAM lp) {
    auto* search = reinterpret_cast<CaptionSearch*>(lp);
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    // Hidden windows are passed over. A caption of more than 255 characters is cut by the buffer
    // and cannot match.
    if (IsWindowVisible(window) && std::wstring(text) == search->caption) search->found.push_back(window);
    // TRUE keeps the enumeration going, so several windows with the same caption are all
    // collected.
    return TRUE;
}
}  // namespace

std::vector<HWND> windowsCaptioned(const wchar_t* caption) {
    CaptionSearch search{caption, {}};
    EnumThreadWindows(GetCurrentThreadId(), collectCaptioned, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Points the module's import of dll!name at replacement; answers the slot's old value.
Song song(std::wstring title, std::int32_t rating) {
    Song s;
    s.title = std::move(title);
    s.rating = rating;
    return s;
}

std::uint64_t localNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FILETIME t{};
    SystemTimeToFileTime(&now, &t);
    return std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

std::uint32_t pathHash(const std::wstring& path) {
    std::uint32_t sum = 0;
    for (wchar_t c : path) sum += static_cast<std::uint16_t>(c);
    return sum;
}

std::wstring songPath(const Song& song, std::size_t i) {
    // An empty path is made from the index, so song 3 gets C:\Music\song 3.mp3. Tests that look a
    // path up must pass the same index as the list file used.
    return song.path.empty() ? L"C:\\Music\\song " + std::to_wstring(i) + L".mp3" : song.path;
}

void writeListFile(const std::wstring& folder, const std::vector<Song>& songs, const std::wstring& settings) {
    // The settings follow the section line as they are, so each of their lines has to bring its
    // own line end.
    std::wstring text = L"\xFEFF[ml_ex]\r\n" + settings;
    auto key = [&](const std::wstring& k, const std::wstring& v) { text += k + L"=" + v + L"\r\n"; };
    // Numbers are stored as signed 32-bit values: a low time half of 0xFFFFFFFF is written as -1.
    auto num = [&](const std::wstring& k, std::int64_t v) { key(k, std::to_wstring(static_cast<std::int32_t>(v))); };
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const Song& s = songs[i];
        const std::wstring g = L"song" + std::to_wstring(i);
        const std::wstring path = songPath(s, i);
        num(g + L"tlen", static_cast<std::int64_t>(s.title.size()));
        key(g + L"title", s.title);
        num(g + L"plen", static_cast<std::int64_t>(path.size()));
        key(g + L"path", path);
        num(g + L"hash", pathHash(path));
        num(g + L"rating", s.rating);
        num(g + L"old", s.old);
        num(g + L"playcount", s.playCount);
        num(g + L"playlength", s.playLength);
        num(g + L"size", s.sizeKb);
        num(g + L"songlen", s.songLength);
        // Each 64-bit time is split into a high and a low half, because one stored number holds 32
        // bits.
        num(g + L"fplayh", s.first >> 32);
        num(g + L"fplayl", s.first & 0xFFFFFFFF);
        num(g + L"lplayh", s.last >> 32);
        num(g + L"lplayl", s.last & 0xFFFFFFFF);
        num(g + L"createdh", s.created >> 32);
        num(g + L"createdl", s.created & 0xFFFFFFFF);
    }
    num(L"total", static_cast<std::int64_t>(songs.size()));
    // An hour ahead: a save "in the future" ages nothing, whatever minute the load falls in.
    num(L"secs", static_cast<std::int64_t>(localNow() / 600000000ull + 60));
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    ASSERT_TRUE(writeFileBytes(folder + L"\\ml_ranqo_list.ini", bytes));
}

HWND viewList(HWND view) { return GetDlgItem(view, IDC_LIST); }

int viewRowCount(HWND view) { return static_cast<int>(SendMessageW(viewList(view), LVM_GETITEMCOUNT, 0, 0)); }

std::wstring viewCell(HWND view, int row, int column, int capacity) {
    // One unit more than the control is told about, and filled with a visible sign, so text
    // without a proper end would stand out.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(capacity) + 1, L'#');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = capacity;
    const auto n = SendMessageW(viewList(view), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    // Reads through item.pszText, since the control may point it at a text of its own instead of
    // filling the buffer. The message's answer is the length without the NUL.
    return std::wstring(item.pszText, static_cast<std::size_t>(n));
}

bool viewRowSelected(HWND view, int row) {
    return SendMessageW(viewList(view), LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED;
}

void selectViewRow(HWND view, int row, bool on) {
    LVITEMW item{};
    // The mask limits the change to the selection and leaves focus and other states alone. A row
    // of -1 addresses all rows at once.
    item.stateMask = LVIS_SELECTED;
    item.state = on ? LVIS_SELECTED : 0;
    SendMessageW(viewList(view), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

std::map<std::wstring, std::wstring> readListFileKeys(const std::wstring& path) {
    std::map<std::wstring, std::wstring> keys;
    const std::string bytes = readFileBytes(path);
    // A file without the mark yields an empty map, the same as a missing one.
    if (bytes.size() < 2 || bytes.substr(0, 2) != "\xFF\xFE") return keys;
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(at, end - at);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        // The first equals sign splits the line, so a value may contain more of them:
        // song0path=C:\a=b.mp3 keeps a=b.mp3 whole. Of two lines with the same key, the later one
        // wins.
        const std::size_t eq = line.find(L'=');
        if (eq != std::wstring::npos && (line.empty() || line[0] != L'[')) keys[line.substr(0, eq)] = line.substr(eq + 1);
        // After a last line without a line feed this passes the end of the text and the loop
        // stops.
        at = end + 1;
    }
    return keys;
}
