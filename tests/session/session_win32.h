#pragma once
// One whole session with Ranqo as a person has it, driven through the reference host's real
// windows with real input (the system's mouse and keyboard queue), never by calls into the
// plug-in: an earlier run leaves a list file with a Greek and a Japanese title; the session
// plays three files, opens the view, types a search, clears a song, enqueues two by the
// context menu, drags one to the playlist, double-clicks one, sorts by a column header and
// back, clears a song with the Delete key and brings it back with Ctrl+Z, exports the ranking
// from the tree item's menu through the save dialog and quits; a restart opens the view again. `make run` takes a screenshot at every step; a Wine test checks the outcome.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct SessionSong {
    std::wstring file;   // inside the music folder
    std::string title;   // UTF-8, as the file's tag holds it
    std::wstring shown;  // the title as the view shows it
};

// The session's songs: the earlier run's two, then the three the session plays.
const std::vector<SessionSong>& sessionSongs();
// How long each file plays.
inline constexpr DWORD kSessionSongMilliseconds = 6000;

struct SessionRow {
    std::wstring title, playCount, playLength;
};

struct SessionReport {
    std::vector<std::wstring> failures;  // steps that could not be done; empty: all went
    std::vector<std::wstring> playlistAfterEnqueue;
    std::vector<std::wstring> playlistAfterDrag;
    std::vector<std::wstring> enqueued;  // the two songs' paths, in the rows' order
    std::wstring dragged, doubleClicked, cleared;  // paths
    std::vector<SessionRow> rowsAfterRestart;
    std::vector<std::wstring> sortedByTitle;  // titles, after one click on the Title header
    std::wstring sortedStatus;                // the status line then
    int rowsAfterDeleteKey = -1, rowsAfterUndo = -1;
    std::wstring exportFile;  // where the export went
    std::string exported;     // what it wrote
};

// Called at every step worth a picture, with a short name; the windows stand meanwhile.
using SessionShot = std::function<void(const std::wstring& name)>;

// Runs all three runs in root (Plugins with the DLL copied from dll, data), the songs written
// to music (root\music when empty). Answers what it saw. Without a shot function the same
// session runs without pictures.
SessionReport runSession(const std::wstring& root, const std::wstring& dll, const SessionShot& shot = {},
                         const std::wstring& music = L"");
