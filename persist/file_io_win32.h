#pragma once
// Whole files on disk, for everything in this code base that reads or replaces one: the
// list file, the host's recent-plays table, and the reference host's own table.
#include <windows.h>

#include <cstddef>
#include <string>

#include "persist/list_file.h"

// A path the file functions accept beyond MAX_PATH: a drive or UNC path of that length gets
// the "\\?\" prefix; anything else is handed on as it is.
std::wstring win32FilePath(const std::u16string& path);

// Paths are UTF-16 and may be longer than MAX_PATH (see win32FilePath).

// The whole file into `bytes`, or into UTF-16 units (the last unit holding an odd last byte,
// byteCount saying how many bytes were read). Missing: no such file or folder. Failed: it
// exists but could not be read whole, or is larger than maxBytes; the buffer is then empty.
ReadStatus readWholeFile(const std::u16string& path, std::size_t maxBytes, std::string& bytes);
ReadStatus readWholeFile(const std::u16string& path, std::size_t maxBytes, std::u16string& units,
                         std::size_t& byteCount);

// Puts new content in place of a file without ever leaving a half-written one: the bytes go
// to a temporary file of our own in the same folder, are flushed, and then take the file's
// place in one step. With a backup name the previous file is kept under it.
class FileReplacer {
public:
    virtual ~FileReplacer() = default;
    // False leaves the previous file as it was (and no temporary file behind).
    bool replaceFile(const std::u16string& path, const std::string& bytes,
                     const std::u16string& backupPath = {});

protected:
    // Seams for tests that make the write or the swap fail. Each returns false on failure
    // with the thread's last error set. swapIn runs only when the target exists and a
    // backup is wanted; its names have been through win32FilePath.
    virtual bool writeBytes(HANDLE file, const char* data, DWORD size) noexcept;
    virtual bool swapIn(const std::wstring& target, const std::wstring& temp,
                        const std::wstring& backup) noexcept;
};
