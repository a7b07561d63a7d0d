#pragma once
// What the reference host knows about a sound file: its title and length, read from the
// file's own headers. Portable (no windows.h): the host hands in a reader over the file.
//
// Every file is outside input: every size and offset read from it is checked against the
// file's real size and the bytes actually read, and no read is larger than a fixed bound,
// whatever a header claims.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct MediaInfo {
    std::u16string title;                  // empty when the file names none
    std::uint32_t lengthMilliseconds = 0;  // 0 when the host cannot tell
};

// Reads up to size bytes at offset into buffer and answers how many it read (fewer at the
// end of the file or on an error).
using MediaReader = std::function<std::size_t(std::uint64_t offset, unsigned char* buffer, std::size_t size)>;

// Title and length from a WAV file's RIFF chunks (data size over byte rate, LIST/INFO INAM)
// or an MP3's tags and first frame (ID3v2 TIT2 and TLEN, else the frame's bitrate over the
// audio bytes; ID3v1 title as a fallback). Anything else, or a file that does not parse,
// gives an empty title and length 0. path is used for its extension only.
MediaInfo readMediaInfo(const MediaReader& read, std::uint64_t fileSize, std::u16string_view path);

// The file name without folder and extension: the title of a file that names none.
std::u16string fileNameStem(std::u16string_view path);

// Whole seconds, rounded to the nearest, as the basic-file-info request answers them.
std::int32_t lengthSeconds(std::uint32_t lengthMilliseconds);
