#pragma once
// The list file on disk. A replace never leaves a half-written list behind: the new content
// goes to a temporary file in the same folder, is flushed, and then takes the list's place
// in one step, the previous list kept as "ml_ranqo_list.ini.bak".
#include <windows.h>

#include <string>

#include "persist/list_file.h"

class Win32ListFileStorage : public ListFileStorage {
public:
    // Larger files are not list files we wrote; reading them would only exhaust memory.
    static constexpr unsigned long long kMaxFileBytes = 512ull * 1024 * 1024;

    ReadStatus read(const std::u16string& path, std::string& bytes) override;
    ReadStatus readUnits(const std::u16string& path, std::u16string& units,
                         std::size_t& byteCount) override;
    bool replace(const std::u16string& path, const std::string& bytes) override;

protected:
    // Seams for tests that make the write or the swap fail. Each returns false on failure
    // with the thread's last error set.
    virtual bool writeBytes(HANDLE file, const char* data, DWORD size) noexcept;
    virtual bool swapIn(const std::wstring& target, const std::wstring& temp,
                        const std::wstring& backup) noexcept;
};

// A path the file functions accept beyond MAX_PATH: a drive or UNC path of that length gets
// the "\\?\" prefix; anything else is handed on as it is.
std::wstring win32FilePath(const std::u16string& path);
