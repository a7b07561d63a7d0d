#pragma once
// What the core asks of the platform. The shell fills these with Win32 calls; tests pass
// fakes, so every rule runs without Windows and with a controlled clock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/file_time.h"

struct FileFacts {
    std::uint64_t sizeBytes = 0;
    FileTime created;  // as the file system reports it, no time-zone change
};

struct Services {
    // Local wall-clock time as a FILETIME.
    std::function<FileTime()> localNow;
    // A file's size and creation time, or nothing when the path names no file.
    std::function<std::optional<FileFacts>(std::u16string_view path)> lookupFile;
    // The system's ANSI code page to UTF-16.
    std::function<std::u16string(std::string_view text)> ansiToUtf16;
};
