// Feeds arbitrary bytes to the reference host's tag reader as a file. The first byte picks the
// name the host would see (its extension steers the MPEG guess), the rest is the file. The
// reader is given the real size, so every read it makes must stay inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/media_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    static const char16_t* const kNames[] = {u"C:\\a.wav", u"C:\\a.mp3", u"C:\\a.MP2", u"C:\\noext"};
    const std::u16string_view path = kNames[bytes[0] % 4];
    const std::uint8_t* file = bytes + 1;
    const std::size_t fileSize = size - 1;
    const MediaReader reader = [&](std::uint64_t offset, unsigned char* buffer, std::size_t count) -> std::size_t {
        if (offset > fileSize || count > fileSize - offset) std::abort();  // a read past the end
        std::memcpy(buffer, file + offset, count);
        return count;
    };
    const MediaInfo info = readMediaInfo(reader, fileSize, path);
    // A title is decoded from bytes of the file: never longer than the file.
    if (info.title.size() > fileSize) std::abort();
    (void)lengthSeconds(info.lengthMilliseconds);
    (void)fileNameStem(path);
    return 0;
}
