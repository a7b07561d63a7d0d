#pragma once
// What tells one version of a file on disk from another without reading it: a file written
// again, replaced by another program or edited by hand changes at least one of these.
#include <cstdint>

struct FileStamp {
    bool exists = false;           // false: no file by that name
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;   // FILETIME units
    std::uint32_t volume = 0;      // the volume's serial number
    std::uint64_t fileId = 0;      // the file's index on that volume: a replace gives a new one
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
