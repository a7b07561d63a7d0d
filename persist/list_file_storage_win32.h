#pragma once
// The list file on disk. A replace never leaves a half-written list behind (see
// FileReplacer), and keeps the previous list as "ml_ranqo_list.ini.bak".
#include <windows.h>

#include <string>

#include "persist/file_io_win32.h"
#include "persist/list_file.h"

class Win32ListFileStorage : public ListFileStorage, protected FileReplacer {
public:
    // Larger files are not list files we wrote; reading them would only exhaust memory.
    static constexpr unsigned long long kMaxFileBytes = 512ull * 1024 * 1024;

    ReadStatus read(const std::u16string& path, std::string& bytes) override;
    ReadStatus readUnits(const std::u16string& path, std::u16string& units,
                         std::size_t& byteCount) override;
    bool replace(const std::u16string& path, const std::string& bytes) override;
    // In a 32-bit process a big list's save fails for want of address space rather than
    // memory: each of its largest buffers needs one contiguous run. Those runs are reserved
    // and released again at once; nothing is committed.
    bool roomToSave(std::size_t fileBytes) override;
};
