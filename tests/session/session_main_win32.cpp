// ranqo_session.exe ROOT DLL [CUES]: the whole session of session_win32.h in ROOT. With CUES,
// each step worth a picture writes CUES\NN-name.ready and waits (up to 20 s) for the
// screenshot's NN-name.done beside it. Prints what could not be done; answers 1 then.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "tests/session/session_win32.h"

namespace {

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) {
        std::fprintf(stderr, "usage: ranqo_session ROOT DLL [CUES [MUSIC]]\n");
        return 2;
    }
    const std::wstring cues = argc > 3 ? argv[3] : L"";
    // Where the songs live: a folder a user might have, so that the pictures show no build.
    const std::wstring music = argc > 4 ? argv[4] : L"";
    int step = 0;
    SessionShot shot;
    if (!cues.empty()) {
        shot = [&](const std::wstring& name) {
            wchar_t number[8];
            std::swprintf(number, 8, L"%02d", ++step);
            const std::wstring base = cues + L"\\" + number + L"-" + name;
            HANDLE cue = CreateFileW((base + L".ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (cue != INVALID_HANDLE_VALUE) CloseHandle(cue);
            for (int waited = 0; waited < 400 && !exists(base + L".done"); ++waited) Sleep(50);
        };
    }
    const SessionReport report = runSession(argv[1], argv[2], shot, music);
    for (const std::wstring& failure : report.failures) std::fprintf(stderr, "session: %ls\n", failure.c_str());
    std::printf("session: %zu rows after the restart\n", report.rowsAfterRestart.size());
    for (const SessionRow& row : report.rowsAfterRestart) {
        // The console speaks the ANSI code page; the titles are UTF-16.
        char title[256] = {};
        WideCharToMultiByte(CP_UTF8, 0, row.title.c_str(), -1, title, sizeof title, nullptr, nullptr);
        std::printf("session:   %s, played %ls times, %ls\n", title, row.playCount.c_str(), row.playLength.c_str());
    }
    LocalFree(argv);
    return report.failures.empty() ? 0 : 1;
}
