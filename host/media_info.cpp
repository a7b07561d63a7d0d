/*
 * Finds a title and a playing time for an audio file through the caller's read callback, without
 * decoding any sound. The first twelve bytes decide the route: RIFF/WAVE goes to a chunk walker,
 * anything else to the MPEG reader, which wants a tag, a frame header or a known extension before
 * it goes on. All reads pass through readAt(), which may return fewer bytes than asked, so the
 * parsers check the length before they index. An MPEG title comes from ID3v2, then ID3v1; its
 * length comes from the tag, then a stored frame count, then the bitrate. What cannot be found
 * stays empty or zero.
 */
#include "host/media_info.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// No header we look at needs more than this; a tag that claims more is read this far only.
constexpr std::size_t kMaxChunkRead = 256 * 1024;
// Caps the memory spent on a tag. Frames beyond this point are not seen, but the audio start is
// still computed from the full claimed size.
constexpr std::size_t kMaxTagRead = 1024 * 1024;
constexpr std::size_t kFrameSearchWindow = 64 * 1024;
// Each chunk costs one callback, so this bounds the work on a large file made of tiny chunks.
constexpr int kMaxChunks = 4096;

// Returns what could be read, possibly nothing. In a 10-byte file, asking for 4 bytes at offset 8
// gives at most 2.
Bytes readAt(const MediaReader& read, std::uint64_t fileSize, std::uint64_t offset, std::size_t size) {
    if (offset >= fileSize) return {};
    // Comparing with the remaining bytes, rather than adding offset and size, avoids a sum that
    // could wrap.
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize - offset));
    Bytes bytes(size);
    const std::size_t got = size ? read(offset, bytes.data(), size) : 0;
    // The result never grows past the request, even if the callback reports a larger count.
    bytes.resize(std::min(got, size));
    return bytes;
}

std::uint32_t le32(const unsigned char* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 does not fit a
    // signed int.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
std::uint32_t be24(const unsigned char* p) { return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]; }
// ID3's "synchsafe" integers: seven bits per byte. Nullopt when a byte has its top bit set.
std::optional<std::uint32_t> synchsafe32(const unsigned char* p) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return std::nullopt;
    // For example, bytes 00 00 02 01 give 2 * 128 + 1 = 257, not the 513 of an ordinary big-endian
    // number.
    return std::uint32_t(p[0]) << 21 | std::uint32_t(p[1]) << 14 | std::uint32_t(p[2]) << 7 | p[3];
}

// Does no bounds check: the caller must know that n bytes are there.
bool tagIs(const unsigned char* p, const char* tag, std::size_t n) { return std::equal(p, p + n, tag); }

// The ceiling is the signed 32-bit maximum, about 24.8 days, although the field is unsigned.
std::uint32_t clampMilliseconds(std::uint64_t ms) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

// --- text decoding -------------------------------------------------------------------------

std::u16string latin1(const unsigned char* p, std::size_t n) {
    std::u16string out;
    // Latin-1 bytes equal the first 256 Unicode code points, so the cast is the whole conversion.
    // A zero byte ends the text before n does.
    for (std::size_t i = 0; i < n && p[i]; ++i) out += static_cast<char16_t>(p[i]);
    return out;
}

// Strict UTF-8 (no overlongs, no surrogates); nullopt when the bytes are not UTF-8.
std::optional<std::u16string> utf8(const unsigned char* p, std::size_t n) {
    std::u16string out;
    std::size_t i = 0;
    while (i < n && p[i]) {
        const unsigned char b = p[i];
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        // Bytes 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong
        // forms, and 0xF5 upward lies beyond Unicode; all of these end in the nullopt branch.
        if (b < 0x80) cp = b;
        else if (b >= 0xC2 && b <= 0xDF) cp = b & 0x1F, extra = 1;
        else if (b >= 0xE0 && b <= 0xEF) cp = b & 0x0F, extra = 2;
        else if (b >= 0xF0 && b <= 0xF4) cp = b & 0x07, extra = 3;
        else return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // The lead byte alone cannot rule out every bad form: E0 80 80 passes the checks above but
        // decodes to 0, below the 0x800 that three bytes must reach.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose top bits
            // 0x3D give D83D and whose low ten bits 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return out;
}

// Stops at a zero unit and ignores an odd last byte. Surrogates are copied through unchecked.
std::u16string utf16(const unsigned char* p, std::size_t n, bool bigEndian) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const char16_t unit = bigEndian ? char16_t(p[i] << 8 | p[i + 1]) : char16_t(p[i] | p[i + 1] << 8);
        if (!unit) break;
        out += unit;
    }
    return out;
}

// An ID3v2 text frame's body: encoding byte, then the text (its first value only).
std::u16string id3Text(const Bytes& body) {
    if (body.empty()) return {};
    const unsigned char* p = body.data() + 1;
    const std::size_t n = body.size() - 1;
    switch (body[0]) {
    case 0: return latin1(p, n);
    case 1:
        if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return utf16(p + 2, n - 2, true);
        if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return utf16(p + 2, n - 2, false);
        return utf16(p, n, false);  // a BOM is required; writers that forget it write little-endian
    case 2: return utf16(p, n, true);
    // Text marked as UTF-8 that fails the strict decoder is read as Latin-1, so a mislabelled
    // title still shows something.
    case 3: return utf8(p, n).value_or(latin1(p, n));
    }
    return {};
}

std::u16string trimRight(std::u16string text) {
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\0')) text.pop_back();
    return text;
}

// --- WAV -----------------------------------------------------------------------------------

std::u16string infoTitle(const Bytes& list) {
    // list: "INFO" then sub-chunks of id, size, text (padded to even sizes).
    std::size_t at = 4;
    while (at + 8 <= list.size()) {
        const std::uint32_t size = le32(&list[at + 4]);
        const std::size_t start = at + 8;
        const std::size_t available = list.size() - start;
        // A title that claims more than the list holds is still read as far as it goes; any other
        // oversized sub-chunk ends the walk, since the next position is unknown.
        const std::size_t length = std::min<std::size_t>(size, available);
        if (tagIs(&list[at], "INAM", 4)) {
            const unsigned char* text = list.data() + start;
            return trimRight(utf8(text, length).value_or(latin1(text, length)));
        }
        if (size > available) break;
        // The pad byte is not part of the size: a sub-chunk at 4 with size 5 has its text at 12,
        // and the next one starts at 18.
        at = start + size + (size & 1);
    }
    return {};
}

MediaInfo readWav(const MediaReader& read, std::uint64_t fileSize) {
    MediaInfo info;
    std::uint32_t byteRate = 0;
    std::optional<std::uint64_t> dataSize;
    // Skips "RIFF", the overall size and "WAVE". The overall size is not used; the file size
    // bounds the walk instead.
    std::uint64_t at = 12;
    for (int chunks = 0; chunks < kMaxChunks && at + 8 <= fileSize; ++chunks) {
        const Bytes header = readAt(read, fileSize, at, 8);
        if (header.size() < 8) break;
        const std::uint32_t size = le32(&header[4]);
        const std::uint64_t start = at + 8;
        if (tagIs(header.data(), "fmt ", 4)) {
            const Bytes fmt = readAt(read, fileSize, start, std::min<std::size_t>(size, 40));
            // The average byte rate sits at offset 8 of the format chunk. If it is missing or
            // zero, the length stays 0.
            if (fmt.size() >= 16) byteRate = le32(&fmt[8]);
        } else if (tagIs(header.data(), "data", 4)) {
            // Streaming writers leave the size at 0xFFFFFFFF; a truncated file has less than it
            // claims: either way the data runs to the end of the file.
            const std::uint64_t rest = fileSize > start ? fileSize - start : 0;
            dataSize = std::min<std::uint64_t>(size, rest);
        } else if (tagIs(header.data(), "LIST", 4) && info.title.empty()) {
            const Bytes list = readAt(read, fileSize, start, std::min<std::size_t>(size, kMaxChunkRead));
            if (list.size() >= 4 && tagIs(list.data(), "INFO", 4)) info.title = infoTitle(list);
        }
        // Computed in 64 bits, so even a size of 0xFFFFFFFF moves forward instead of wrapping
        // back. The walk also continues past the audio data, because a LIST chunk may follow it.
        at = start + std::uint64_t(size) + (size & 1);
    }
    // Multiplying first keeps the milliseconds: 1,764,000 bytes at 176,400 bytes per second give
    // 10,000. The data size came from a 32-bit field, so the product fits.
    if (dataSize && byteRate) info.lengthMilliseconds = clampMilliseconds(*dataSize * 1000 / byteRate);
    return info;
}

// --- MP3 -----------------------------------------------------------------------------------

struct FrameHeader {
    std::uint32_t bitrateKbps = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t samplesPerFrame = 0;
    std::uint32_t frameBytes = 0;
    std::uint32_t sideInfoBytes = 0;  // where a Xing/Info header starts, after the 4 header bytes
};

// Reads exactly four bytes, which the caller must have. The answer only says that the bits form a
// legal header; other data can do so by chance.
std::optional<FrameHeader> parseFrameHeader(const unsigned char* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (p[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    const bool mono = (p[3] >> 6) == 3;
    // Besides refusing reserved values, this keeps the table indexes in range and the bitrate and
    // sample rate nonzero, which the divisions here and in mpegLength rely on. Bitrate index 0
    // states no rate, so no frame size could be derived from it.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;

    static constexpr std::uint16_t kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 II, III
    };
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    FrameHeader h;
    h.bitrateKbps = kBitrates[table][bitrateIndex];
    // MPEG-2 halves the MPEG-1 rates and 2.5 quarters them: 44100 becomes 22050 or 11025.
    h.sampleRate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3) {
        h.samplesPerFrame = 384;
        h.frameBytes = (12 * h.bitrateKbps * 1000 / h.sampleRate + padding) * 4;
    } else {
        h.samplesPerFrame = (layer == 1 && !mpeg1) ? 576 : 1152;
        // At 128 kbps and 44100 Hz, MPEG-1 layer III gives 144 * 128000 / 44100 = 417 bytes, or
        // 418 with padding.
        h.frameBytes = h.samplesPerFrame / 8 * h.bitrateKbps * 1000 / h.sampleRate + padding;
    }
    h.sideInfoBytes = layer != 1 ? 0 : mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return h;
}

struct Id3Result {
    std::u16string title;
    std::uint32_t lengthMilliseconds = 0;
    std::uint64_t tagBytes = 0;  // where the audio starts
};

// Undoes ID3's unsynchronisation: every 0xFF 0x00 stands for 0xFF.
Bytes resynchronise(const unsigned char* p, std::size_t n) {
    Bytes out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        // Drops just one zero after each 0xFF: FF 00 00 becomes FF 00, because the second zero is
        // real data.
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00) ++i;
    }
    return out;
}

// Skips leading spaces and stops at the first other non-digit, so " 1234 ms" gives 1234. Text
// without digits gives 0, which callers treat as unknown.
std::uint32_t parseMilliseconds(const std::u16string& text) {
    std::uint64_t ms = 0;
    bool any = false;
    for (char16_t c : text) {
        if (c == u' ' && !any) continue;
        if (c < u'0' || c > u'9') break;
        // Capping at every step keeps a long run of digits from wrapping to a small number.
        ms = std::min<std::uint64_t>(ms * 10 + (c - u'0'), std::numeric_limits<std::uint32_t>::max());
        any = true;
    }
    return clampMilliseconds(ms);
}

// Nullopt means no acceptable tag header. Once the header is accepted, bad content only cuts the
// result short, so the caller still learns where the audio starts.
std::optional<Id3Result> readId3v2(const MediaReader& read, std::uint64_t fileSize) {
    const Bytes header = readAt(read, fileSize, 0, 10);
    if (header.size() < 10 || !tagIs(header.data(), "ID3", 3)) return std::nullopt;
    const int major = header[3];
    const int flags = header[5];
    const auto size = synchsafe32(&header[6]);
    if (major < 2 || major > 4 || header[4] == 0xFF || !size) return std::nullopt;
    Id3Result result;
    // The stored size leaves out the ten-byte header and, in version 4, the optional ten-byte
    // footer: size 1000 with a footer puts the audio at 1020.
    result.tagBytes = 10 + std::uint64_t(*size) + ((major == 4 && (flags & 0x10)) ? 10 : 0);

    Bytes body = readAt(read, fileSize, 10, std::min<std::size_t>(*size, kMaxTagRead));
    // Before version 4 the whole tag is unsynchronised and must be restored before any frame size
    // is used. Version 4 sizes count the stored bytes, so there each frame is restored on its own
    // further down.
    if (major < 4 && (flags & 0x80)) body = resynchronise(body.data(), body.size());
    std::size_t at = 0;
    if ((flags & 0x40) && major >= 3) {  // extended header
        if (body.size() < 4) return result;
        std::uint64_t extended = 0;
        if (major == 3) {
            // Version 3 leaves these four size bytes out of the count, while version 4 includes
            // them.
            extended = 4 + std::uint64_t(be32(body.data()));
        } else {
            const auto s = synchsafe32(body.data());
            if (!s) return result;
            extended = *s;
        }
        if (extended > body.size()) return result;
        at = static_cast<std::size_t>(extended);
    }

    const std::size_t idBytes = major == 2 ? 3 : 4;
    const std::size_t headerBytes = major == 2 ? 6 : 10;
    bool haveTitle = false;
    while (at + headerBytes <= body.size()) {
        const unsigned char* f = body.data() + at;
        if (f[0] == 0) break;  // padding
        std::uint64_t frameSize = 0;
        int frameFlags = 0;
        if (major == 2) {
            frameSize = be24(f + 3);
        } else if (major == 3) {
            frameSize = be32(f + 4);
            frameFlags = f[8] << 8 | f[9];
        } else {
            const auto s = synchsafe32(f + 4);
            if (!s) break;
            frameSize = *s;
            frameFlags = f[8] << 8 | f[9];
        }
        const std::size_t start = at + headerBytes;
        // The loop condition guarantees that start is within the body, so the subtraction cannot
        // wrap. This also ends the walk at a frame cut off by kMaxTagRead.
        if (frameSize > body.size() - start) break;
        const std::string_view id(reinterpret_cast<const char*>(f), idBytes);
        const bool isTitle = id == "TIT2" || id == "TT2";
        const bool isLength = id == "TLEN" || id == "TLE";
        if (isTitle || isLength) {
            const unsigned char* data = body.data() + start;
            std::size_t n = static_cast<std::size_t>(frameSize);
            bool usable = true;
            bool unsynchronised = false;
            if (major == 3) {
                if (frameFlags & 0x00C0) usable = false;  // compressed or encrypted
                if ((frameFlags & 0x0020) && n >= 1) ++data, --n;  // group id
            } else if (major == 4) {
                if (frameFlags & 0x000C) usable = false;
                // The extra bytes stand in this order, group id then length indicator, ahead of
                // the content. Left in place, the first of them would be taken for the text
                // encoding byte.
                if ((frameFlags & 0x0040) && n >= 1) ++data, --n;
                if ((frameFlags & 0x0001) && n >= 4) data += 4, n -= 4;  // data length indicator
                unsynchronised = (frameFlags & 0x0002) || (flags & 0x80);
            }
            if (usable) {
                const Bytes content = unsynchronised ? resynchronise(data, n) : Bytes(data, data + n);
                const std::u16string text = id3Text(content);
                // The first title with text wins; an empty one does not block a later one.
                if (isTitle && !haveTitle && !text.empty()) {
                    result.title = text;
                    haveTitle = true;
                } else if (isLength && !result.lengthMilliseconds) {
                    result.lengthMilliseconds = parseMilliseconds(text);
                }
            }
        }
        at = start + static_cast<std::size_t>(frameSize);
    }
    return result;
}

std::u16string readId3v1Title(const MediaReader& read, std::uint64_t fileSize) {
    if (fileSize < 128) return {};
    const Bytes tag = readAt(read, fileSize, fileSize - 128, 128);
    if (tag.size() < 128 || !tagIs(tag.data(), "TAG", 3)) return {};
    // The title is a fixed field of 30 bytes right after "TAG", filled up with zeros or spaces.
    return trimRight(latin1(tag.data() + 3, 30));
}

// The first frame at or after start whose successor (when inside the window) is a frame too.
std::optional<std::pair<std::uint64_t, FrameHeader>> findFirstFrame(const MediaReader& read, std::uint64_t fileSize,
                                                                     std::uint64_t start) {
    const Bytes window = readAt(read, fileSize, start, kFrameSearchWindow);
    for (std::size_t i = 0; i + 4 <= window.size(); ++i) {
        const auto h = parseFrameHeader(&window[i]);
        if (!h) continue;
        const std::size_t nextAt = i + h->frameBytes;
        // A single match may be chance, so the header one frame length further on must parse too.
        // A successor outside the window cannot be checked, and the candidate is then accepted.
        if (nextAt + 4 <= window.size() && !parseFrameHeader(&window[nextAt])) continue;
        return std::make_pair(start + i, *h);
    }
    return std::nullopt;
}

std::uint32_t mpegLength(const MediaReader& read, std::uint64_t fileSize, std::uint64_t audioStart, bool hasId3v1) {
    const auto found = findFirstFrame(read, fileSize, audioStart);
    if (!found) return 0;
    const auto& [at, h] = *found;
    // A VBR file says how many frames it has in a Xing/Info header inside its first frame.
    const Bytes xing = readAt(read, fileSize, at + 4 + h.sideInfoBytes, 12);
    // Bit 0 of the flags after the marker says that the frame count field is present; without it
    // the next four bytes mean something else.
    if (xing.size() == 12 && (tagIs(xing.data(), "Xing", 4) || tagIs(xing.data(), "Info", 4)) && (be32(&xing[4]) & 1)) {
        const std::uint64_t frames = be32(&xing[8]);
        // Each frame holds a fixed number of samples, so 10,000 frames of 1152 at 44100 Hz last
        // 261,224 ms whatever their bitrates.
        if (frames) return clampMilliseconds(frames * h.samplesPerFrame * 1000 / h.sampleRate);
    }
    std::uint64_t end = fileSize;
    // The trailing tag is not audio. The test keeps end from falling below at, which would wrap
    // the subtraction that follows.
    if (hasId3v1 && end >= at + 128) end -= 128;
    // Takes the first frame's bitrate for the whole file. Bits divided by kilobits per second are
    // milliseconds: 1,600,000 bytes at 128 kbps give 100,000.
    return clampMilliseconds((end - at) * 8 / h.bitrateKbps);
}

// Lower-cases ASCII letters only, which is enough for these four names and does not depend on the
// locale.
bool hasMpegExtension(std::u16string_view path) {
    const auto dot = path.find_last_of(u'.');
    if (dot == std::u16string_view::npos) return false;
    std::u16string ext(path.substr(dot + 1));
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return ext == u"mp3" || ext == u"mp2" || ext == u"mp1" || ext == u"mpga";
}

MediaInfo readMpeg(const MediaReader& read, std::uint64_t fileSize, std::u16string_view path) {
    MediaInfo info;
    const auto id3 = readId3v2(read, fileSize);
    const Bytes tail = fileSize >= 128 ? readAt(read, fileSize, fileSize - 128, 3) : Bytes{};
    const bool hasId3v1 = tail.size() == 3 && tagIs(tail.data(), "TAG", 3);
    const Bytes head = readAt(read, fileSize, 0, 4);
    const bool startsWithFrame = head.size() == 4 && parseFrameHeader(head.data());
    // With no sign of MPEG audio the file is left alone, as the frame search could find a chance
    // match in unrelated data. The extension is enough to search past leading junk.
    if (!id3 && !hasId3v1 && !startsWithFrame && !hasMpegExtension(path)) return info;

    if (id3) info.title = id3->title;
    if (info.title.empty() && hasId3v1) info.title = readId3v1Title(read, fileSize);
    info.lengthMilliseconds = id3 ? id3->lengthMilliseconds : 0;
    // The search starts behind the ID3v2 tag, so that bytes of an embedded picture are not taken
    // for a frame.
    if (!info.lengthMilliseconds) info.lengthMilliseconds = mpegLength(read, fileSize, id3 ? id3->tagBytes : 0, hasId3v1);
    return info;
}

}  // namespace

// An empty callback, or an exception thrown in parsing or by the callback itself, gives an empty
// result, so callers need no handler of their own.
MediaInfo readMediaInfo(const MediaReader& read, std::uint64_t fileSize, std::u16string_view path) {
    if (!read) return {};
    try {
        const Bytes riff = readAt(read, fileSize, 0, 12);
        if (riff.size() == 12 && tagIs(riff.data(), "RIFF", 4) && tagIs(riff.data() + 8, "WAVE", 4))
            return readWav(read, fileSize);
        return readMpeg(read, fileSize, path);
    } catch (...) {
        // Out of memory on a hostile size: the host knows nothing about this file.
        return {};
    }
}

std::u16string fileNameStem(std::u16string_view path) {
    const auto slash = path.find_last_of(u"\\/");
    if (slash != std::u16string_view::npos) path.remove_prefix(slash + 1);
    const auto dot = path.find_last_of(u'.');
    // A dot in first place does not start an extension: ".mp3" stays whole, while "a.b.mp3"
    // becomes "a.b".
    if (dot != std::u16string_view::npos && dot > 0) path = path.substr(0, dot);
    return std::u16string(path);
}

std::int32_t lengthSeconds(std::uint32_t lengthMilliseconds) {
    // Rounds to the nearest second, halves upward: 1499 gives 1 and 1500 gives 2. Widening first
    // keeps the added 500 from wrapping.
    return static_cast<std::int32_t>(std::min<std::uint64_t>((std::uint64_t(lengthMilliseconds) + 500) / 1000,
                                                             std::numeric_limits<std::int32_t>::max()));
}
