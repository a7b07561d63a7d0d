// The reference host's player: playlist, simulated playback, the file requests that need a
// file's tags, and the recent-plays table the host keeps for its Media Library.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>

#include "host/media_info.h"
#include "host/reference_host_ids_win32.h"
#include "host/reference_host_win32.h"
#include "persist/file_io_win32.h"
#include "win32/win32_handles.h"

namespace {

struct MediaFile {
    bool present = false;
    std::uint64_t size = 0;
    MediaInfo info;  // title already falls back to the file name
};

std::u16string asU16(const std::wstring& text) { return {reinterpret_cast<const char16_t*>(text.c_str()), text.size()}; }
std::wstring asWide(const std::u16string& text) { return {reinterpret_cast<const wchar_t*>(text.c_str()), text.size()}; }

MediaFile readMediaFile(const std::wstring& path) {
    MediaFile file;
    FileHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::u16string path16 = asU16(path);
    if (f) {
        LARGE_INTEGER size{};
        if (GetFileSizeEx(f.get(), &size) && size.QuadPart >= 0) {
            file.present = true;
            file.size = static_cast<std::uint64_t>(size.QuadPart);
            const MediaReader reader = [&](std::uint64_t offset, unsigned char* buffer, std::size_t count) -> std::size_t {
                LARGE_INTEGER at{};
                at.QuadPart = static_cast<LONGLONG>(offset);
                if (!SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN)) return 0;
                std::size_t done = 0;
                while (done < count) {
                    DWORD got = 0;
                    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 20));
                    if (!ReadFile(f.get(), buffer + done, ask, &got, nullptr) || got == 0) break;
                    done += got;
                }
                return done;
            };
            file.info = readMediaInfo(reader, file.size, path16);
        }
    }
    if (file.info.title.empty()) file.info.title = fileNameStem(path16);
    return file;
}

std::wstring clockText(std::uint32_t milliseconds) {
    const std::uint32_t seconds = milliseconds / 1000;
    wchar_t text[32];
    std::swprintf(text, 32, L"%u:%02u", seconds / 60, seconds % 60);
    return text;
}

std::int64_t unixNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t units = std::uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    return static_cast<std::int64_t>(units / 10000000ULL) - 11644473600LL;
}

bool readTableFile(const std::wstring& path, std::string& bytes) {
    return readWholeFile(asU16(path), kRecentTableMaxBytes, bytes) == ReadStatus::Ok;
}

// A crash leaves the old file or the new one, never half of it.
bool replaceTableFile(const std::wstring& path, const std::string& bytes) {
    return FileReplacer().replaceFile(asU16(path), bytes);
}

bool fileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isPlayableName(const std::wstring& name) {
    const auto dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos) return false;
    const std::wstring ext = name.substr(dot + 1);
    return _wcsicmp(ext.c_str(), L"wav") == 0 || _wcsicmp(ext.c_str(), L"mp3") == 0;
}

std::wstring withoutTrailingSlash(std::wstring folder) {
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

}  // namespace

// --- the two file requests -------------------------------------------------------------------

LRESULT ReferenceHost::answerBasicFileInfo(void* record) {
    namespace f = protocol::basic_file_info;
    if (!record) return 1;
    const wchar_t* fileName = protocol::pointerAt<const wchar_t>(record, f::kFileName);
    wchar_t* title = protocol::pointerAt<wchar_t>(record, f::kTitle);
    const std::int32_t titleLength = protocol::intAt(record, f::kTitleLength);
    if (!fileName || !title || titleLength <= 0) return 1;
    const MediaFile file = readMediaFile(fileName);
    if (!file.present) return 1;
    const std::size_t room = static_cast<std::size_t>(titleLength - 1);
    std::size_t n = std::min(file.info.title.size(), room);
    // Never leave half of a surrogate pair at the end of the caller's buffer.
    if (n > 0 && n < file.info.title.size() && file.info.title[n - 1] >= 0xD800 && file.info.title[n - 1] <= 0xDBFF) --n;
    std::wmemcpy(title, reinterpret_cast<const wchar_t*>(file.info.title.data()), n);
    title[n] = L'\0';
    protocol::setWordAt(record, f::kLength, static_cast<std::uint32_t>(lengthSeconds(file.info.lengthMilliseconds)));
    return 0;
}

void ReferenceHost::showFileInfo(const std::wstring& path, HWND owner) {
    std::wstring text = L"File information\n\n" + path + L"\n\n";
    const MediaFile file = readMediaFile(path);
    if (file.present) {
        text += L"Title: " + asWide(file.info.title) + L"\nLength: " + clockText(file.info.lengthMilliseconds) +
                L"\nSize: " + std::to_wstring(file.size) + L" bytes (" + std::to_wstring(file.size / 1024) + L" KB)";
    } else {
        text += L"The file cannot be found.";
    }
    // A captioned pop-up (the pane class does nothing of its own but paint in the skin) with
    // the text inside; it closes from its caption and goes with its owner. A long path has no
    // blanks to break at: it wraps like an edit control's text, and the box grows to hold it.
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    constexpr int kTextWidth = 500;
    RECT need{0, 0, kTextWidth, 0};
    if (HDC dc = GetDC(nullptr)) {
        HGDIOBJ old = SelectObject(dc, font);
        DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
    }
    RECT frame{0, 0, kTextWidth + 20, std::clamp<LONG>(need.bottom, 120, 700) + 16};
    AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_TOOLWINDOW);
    HWND box = CreateWindowExW(WS_EX_TOOLWINDOW, kFileInfoBoxClass, L"File information",
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 120, 120, frame.right - frame.left,
                               frame.bottom - frame.top, owner, nullptr, instance, nullptr);
    fileInfoShown.push_back(FileInfoShown{path, owner, box});
    if (!box) return;
    RECT r{};
    GetClientRect(box, &r);
    HWND body = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL,
                                10, 8, r.right - 20, r.bottom - 16, box, nullptr, instance, nullptr);
    if (font) SendMessageW(body, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// --- playlist ----------------------------------------------------------------------------------

std::size_t ReferenceHost::addToPlaylist(const std::wstring& path) {
    const MediaFile file = readMediaFile(path);
    entries.push_back(PlaylistEntry{path, asWide(file.info.title), file.info.lengthMilliseconds, file.present});
    // One line more, not a rebuilt box: playlists of tens of thousands of files arrive one
    // file at a time.
    if (playlistBox) {
        const std::wstring line = playlistLine(entries.size() - 1);
        SendMessageW(playlistBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    refreshStatus();
    return entries.size() - 1;
}

std::size_t ReferenceHost::addFolderToPlaylist(const std::wstring& folderPath) {
    const std::wstring folder = withoutTrailingSlash(folderPath);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isPlayableName(found.cFileName))
                names.emplace_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    for (const std::wstring& name : names) addToPlaylist(folder + L"\\" + name);
    return names.size();
}

void ReferenceHost::clearPlaylist() {
    stop();
    entries.clear();
    current = -1;
    refreshPlaylistBox();
    refreshStatus();
}

// --- transport ---------------------------------------------------------------------------------

std::uint32_t ReferenceHost::positionMilliseconds() const {
    if (current < 0) return 0;
    if (playing == kPaused) return playedBefore;
    if (playing != kPlaying) return 0;
    const ULONGLONG since = GetTickCount64() - resumedAt;
    return static_cast<std::uint32_t>(std::min<ULONGLONG>(playedBefore + since, 0xFFFFFFFFu));
}

bool ReferenceHost::play(std::size_t index) {
    // A file that went away since it was added cannot play: the player goes on with the next.
    for (std::size_t i = index; i < entries.size(); ++i) {
        if (!fileExists(entries[i].path)) continue;
        startEntry(i);
        return true;
    }
    stop();
    return false;
}

void ReferenceHost::play() {
    if (playing == kPaused) {
        pause();
        return;
    }
    play(current >= 0 ? static_cast<std::size_t>(current) : 0);
}

void ReferenceHost::pause() {
    if (playing == kPlaying) {
        playedBefore = positionMilliseconds();
        playing = kPaused;
        if (main) KillTimer(main, kPlaybackTimer);
    } else if (playing == kPaused) {
        resumedAt = GetTickCount64();
        playing = kPlaying;
        if (main) SetTimer(main, kPlaybackTimer, kPlaybackTimerMilliseconds, nullptr);
    }
    refreshStatus();
}

void ReferenceHost::stop() {
    if (main) KillTimer(main, kPlaybackTimer);
    playing = kStopped;
    playedBefore = 0;
    refreshStatus();
}

bool ReferenceHost::next() {
    const std::size_t following = current < 0 ? 0 : static_cast<std::size_t>(current) + 1;
    if (following >= entries.size()) {
        stop();
        return false;
    }
    return play(following);
}

void ReferenceHost::startEntry(std::size_t index) {
    PlaylistEntry& entry = entries[index];
    // The file may have changed since it was added: its tags are read again at every start.
    const MediaFile file = readMediaFile(entry.path);
    entry.title = asWide(file.info.title);
    entry.lengthMilliseconds = file.info.lengthMilliseconds;
    entry.present = file.present;

    const int previous = current;
    current = static_cast<int>(index);
    playedBefore = 0;
    resumedAt = GetTickCount64();
    playing = kPlaying;
    if (main) SetTimer(main, kPlaybackTimer, kPlaybackTimerMilliseconds, nullptr);

    history.recordStart(asU16(entry.path), lengthSeconds(entry.lengthMilliseconds), unixNow());
    saveHistory();
    if (previous >= 0 && static_cast<std::size_t>(previous) < entries.size()) refreshPlaylistLine(static_cast<std::size_t>(previous));
    refreshPlaylistLine(index);
    refreshStatus();

    // The plug-in copies the path at once; our own copy outlives the call whatever it does.
    const std::wstring path = entry.path;
    if (main) SendMessageW(main, protocol::kPlayerMessage, reinterpret_cast<WPARAM>(path.c_str()), protocol::kNotifyFileStartedPlaying);
}

void ReferenceHost::onPlaybackTimer() {
    if (playing != kPlaying || current < 0 || static_cast<std::size_t>(current) >= entries.size()) return;
    const std::uint32_t length = entries[current].lengthMilliseconds ? entries[current].lengthMilliseconds
                                                                     : kUnknownLengthMilliseconds;
    if (positionMilliseconds() >= length) next();
    else refreshStatus();
}

void ReferenceHost::onControlCommand(int id, int code) {
    if (id == kPlaylistControl && code == LBN_DBLCLK) {
        const LRESULT selected = SendMessageW(playlistBox, LB_GETCURSEL, 0, 0);
        if (selected >= 0) play(static_cast<std::size_t>(selected));
    }
}

void ReferenceHost::openFolderDialog() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BROWSEINFOW browse{};
    browse.hwndOwner = main;
    browse.lpszTitle = L"Add the sound files of a folder to the playlist";
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    if (LPITEMIDLIST picked = SHBrowseForFolderW(&browse)) {
        wchar_t folder[MAX_PATH] = {};
        const bool named = SHGetPathFromIDListW(picked, folder);
        CoTaskMemFree(picked);
        const std::size_t firstAdded = entries.size();
        // A stopped player starts with the first file it was just given.
        if (named && addFolderToPlaylist(folder) > 0 && playing == kStopped) play(firstAdded);
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

// --- the recent-plays table ----------------------------------------------------------------------

std::wstring ReferenceHost::recentTableFolder() const {
    if (options.dataDirectory.empty()) return {};
    return withoutTrailingSlash(options.dataDirectory) + L"\\Plugins\\ml";
}

void ReferenceHost::loadHistory() {
    history.clear();
    historyUnreadable = false;
    const std::wstring folder = recentTableFolder();
    if (folder.empty()) return;
    const std::wstring dataPath = folder + L"\\recent.dat";
    const std::wstring indexPath = folder + L"\\recent.idx";
    if (!fileExists(dataPath) && !fileExists(indexPath)) return;
    std::string data;
    std::string index;
    historyUnreadable =
        !readTableFile(dataPath, data) || !readTableFile(indexPath, index) || !history.load(std::move(data), index);
}

void ReferenceHost::saveHistory() {
    const std::wstring folder = recentTableFolder();
    if (folder.empty()) return;
    std::string data;
    std::string index;
    if (!history.encode(data, index)) return;
    CreateDirectoryW(withoutTrailingSlash(options.dataDirectory).append(L"\\Plugins").c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring dataPath = folder + L"\\recent.dat";
    const std::wstring indexPath = folder + L"\\recent.idx";
    if (historyUnreadable) {
        // Someone else's table (or a damaged one) is kept aside, never overwritten.
        MoveFileExW(dataPath.c_str(), (dataPath + L".unreadable").c_str(), MOVEFILE_REPLACE_EXISTING);
        MoveFileExW(indexPath.c_str(), (indexPath + L".unreadable").c_str(), MOVEFILE_REPLACE_EXISTING);
        historyUnreadable = false;
    }
    // The index carries the data file's size and checksum: a pair caught between the two
    // replacements does not validate and reads as no table, never as wrong rows.
    if (replaceTableFile(dataPath, data)) replaceTableFile(indexPath, index);
}

// --- what the player shows ---------------------------------------------------------------------

std::wstring ReferenceHost::playlistLine(std::size_t i) const {
    const PlaylistEntry& e = entries[i];
    return (static_cast<int>(i) == current ? L"> " : L"   ") + std::to_wstring(i + 1) + L". " + e.title + L"  (" +
           (e.lengthMilliseconds ? clockText(e.lengthMilliseconds) : std::wstring(L"?")) + L")   " + e.path;
}

void ReferenceHost::refreshPlaylistBox() {
    if (!playlistBox) return;
    SendMessageW(playlistBox, WM_SETREDRAW, FALSE, 0);
    SendMessageW(playlistBox, LB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::wstring line = playlistLine(i);
        SendMessageW(playlistBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    if (current >= 0) SendMessageW(playlistBox, LB_SETCURSEL, static_cast<WPARAM>(current), 0);
    SendMessageW(playlistBox, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(playlistBox, nullptr, TRUE);
}

void ReferenceHost::refreshPlaylistLine(std::size_t index) {
    if (!playlistBox || index >= entries.size()) return;
    const LRESULT count = SendMessageW(playlistBox, LB_GETCOUNT, 0, 0);
    if (count != static_cast<LRESULT>(entries.size())) {
        refreshPlaylistBox();
        return;
    }
    const std::wstring line = playlistLine(index);
    const LRESULT selected = SendMessageW(playlistBox, LB_GETCURSEL, 0, 0);
    SendMessageW(playlistBox, LB_DELETESTRING, index, 0);
    SendMessageW(playlistBox, LB_INSERTSTRING, index, reinterpret_cast<LPARAM>(line.c_str()));
    if (current >= 0) SendMessageW(playlistBox, LB_SETCURSEL, static_cast<WPARAM>(current), 0);
    else if (selected >= 0) SendMessageW(playlistBox, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void ReferenceHost::refreshStatus() {
    if (!statusLine) return;
    std::wstring text;
    const bool known = current >= 0 && static_cast<std::size_t>(current) < entries.size();
    if (playing == kStopped || !known) {
        text = L"Stopped";
        if (!entries.empty()) text += L"  -  " + std::to_wstring(entries.size()) + L" files in the playlist";
    } else {
        const PlaylistEntry& e = entries[current];
        text = (playing == kPlaying ? L"Playing " : L"Paused ") + std::to_wstring(current + 1) + L"/" +
               std::to_wstring(entries.size()) + L":  " + e.title + L"   " + clockText(positionMilliseconds()) + L" / " +
               (e.lengthMilliseconds ? clockText(e.lengthMilliseconds) : std::wstring(L"?"));
    }
    wchar_t shown[512] = {};
    GetWindowTextW(statusLine, shown, 512);
    if (text != shown) SetWindowTextW(statusLine, text.c_str());
}
