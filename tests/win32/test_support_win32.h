#pragma once
// Shared pieces of the Wine tests: temporary folders and a fixture that starts the
// reference host with the real ml_ranqo.dll copied into a fresh plug-in folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/stats_exports_win32.h"
#include "host/reference_host_win32.h"
#include "import_patch_win32.h"
#include "tests/fixtures/sound_files.h"

std::wstring testProgramFolder();
// A new, empty, uniquely named folder under the temporary directory.
std::wstring makeTempFolder(const wchar_t* tag);
// Removes the folder and everything in it, paths beyond MAX_PATH included.
void removeFolder(const std::wstring& folder);

// A folder of the test's own, removed with its contents when the test is done.
class TempFolder {
public:
    explicit TempFolder(const wchar_t* tag = L"test") : path(makeTempFolder(tag)) {}
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { removeFolder(path); }

    // The names directly inside, without "." and "..".
    std::vector<std::wstring> files() const;
    std::u16string file(const wchar_t* name) const;

    const std::wstring path;
};
std::string readFileBytes(const std::wstring& path);
bool writeFileBytes(const std::wstring& path, const std::string& bytes);

// A file of that many bytes (their content does not matter).
void touch(const std::wstring& path, std::size_t bytes);

// The stats table the plug-in exports to other plug-ins, or null.
StatsTable* statsTableOf(HMODULE module);

// List files as the plug-in writes them: UTF-16 LE with its mark.
std::string utf16File(const std::wstring& text);
// The text of such a file (empty when too short for the mark).
std::wstring textOf(const std::string& bytes);
// The stored path hash: a sum of code units, written as a signed 32-bit number.
std::int32_t hashOf(const std::wstring& path);
// The list file's save time for "now": local minutes since 1601, as written.
std::wstring localMinutes();

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates the host's windows, then loads and initialises the plug-in.
    void startHost(std::int32_t version = 0x5070);
    PluginDescriptorView plugin() const { return host.plugins().at(0).descriptor; }
    INT_PTR send(INT_PTR type, INT_PTR p1 = 0, INT_PTR p2 = 0, INT_PTR p3 = 0) {
        return host.sendToPlugin(0, type, p1, p2, p3);
    }
    std::int32_t treeItemId() const;

    std::wstring root;
    std::wstring pluginFolder;
    std::wstring dataFolder;
    ReferenceHost host;
};


// One song of a list file that a test writes.
struct Song {
    std::wstring title;
    std::int32_t rating = 0;
    std::int32_t old = 0;  // newness countdown: above 0 the song is new
    std::int32_t playCount = 0, playLength = 0, sizeKb = 0, songLength = 0;
    std::uint64_t first = 0, last = 0, created = 0;
    std::wstring path;  // empty: made from the title
};
Song song(std::wstring title, std::int32_t rating);
// Local wall-clock time as a FILETIME value.
std::uint64_t localNow();
std::uint32_t pathHash(const std::wstring& path);
std::wstring songPath(const Song& song, std::size_t i);
// A list file in UTF-16 with the given songs, saved so that nothing is aged, plus
// any settings lines.
void writeListFile(const std::wstring& folder, const std::vector<Song>& songs, const std::wstring& settings = L"");

// The list file (UTF-16 with its mark, key=value lines in one section) as a map; empty when
// there is no such file.
std::map<std::wstring, std::wstring> readListFileKeys(const std::wstring& path);

// The open view's song list and its rows as the list control shows them.
HWND viewList(HWND view);
int viewRowCount(HWND view);
// A cell's text through the list's own get-item-text message.
std::wstring viewCell(HWND view, int row, int column, int capacity = 4096);
bool viewRowSelected(HWND view, int row);
void selectViewRow(HWND view, int row, bool on);

// Top-level windows of this thread with the given caption.
std::vector<HWND> windowsCaptioned(const wchar_t* caption);
