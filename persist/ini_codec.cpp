#include "persist/ini_codec.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

std::u16string decodeUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0;
        std::uint32_t minimum = 0;
        if (b >= 0xC2 && b <= 0xDF) { extra = 1; cp = b & 0x1Fu; minimum = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { extra = 2; cp = b & 0x0Fu; minimum = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { extra = 3; cp = b & 0x07u; minimum = 0x10000; }
        else { out.push_back(kReplacement); ++i; continue; }
        std::size_t j = i + 1;
        int got = 0;
        while (got < extra && j < n && (p[j] & 0xC0u) == 0x80u) {
            cp = (cp << 6) | (p[j] & 0x3Fu);
            ++j;
            ++got;
        }
        if (got < extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A broken or overlong sequence becomes one replacement character.
            out.push_back(kReplacement);
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FFu)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return out;
}

std::u16string decodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // Through a small buffer rather than into a zero-filled string: a big list is written
    // once instead of twice.
    char16_t chunk[2048];
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t units = bytes.size() / 2;
    for (std::size_t done = 0; done < units;) {
        const std::size_t n = std::min<std::size_t>(std::size(chunk), units - done);
        if (!bigEndian && std::endian::native == std::endian::little) {
            std::memcpy(chunk, p + 2 * done, n * 2);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned lo = p[2 * (done + i) + (bigEndian ? 1 : 0)];
                const unsigned hi = p[2 * (done + i) + (bigEndian ? 0 : 1)];
                chunk[i] = static_cast<char16_t>(lo | (hi << 8));
            }
        }
        out.append(chunk, n);
        done += n;
    }
    return out;
}

}  // namespace

TextEncoding detectTextEncoding(std::string_view bytes, std::size_t* markLength) {
    for (const ByteOrderMark& mark : kByteOrderMarks) {
        if (bytes.substr(0, mark.bytes.size()) == mark.bytes) {
            if (markLength) *markLength = mark.bytes.size();
            return mark.encoding;
        }
    }
    if (markLength) *markLength = 0;
    return TextEncoding::Ansi;
}

std::u16string decodeProfileBytes(std::string_view bytes, const AnsiDecoder& ansi,
                                  TextEncoding* encoding) {
    std::size_t mark = 0;
    const TextEncoding found = detectTextEncoding(bytes, &mark);
    if (encoding) *encoding = found;
    return decodeProfileBody(bytes.substr(mark), found, ansi);
}

std::u16string decodeProfileBody(std::string_view body, TextEncoding found, const AnsiDecoder& ansi) {
    switch (found) {
    case TextEncoding::Utf8: return decodeUtf8(body);
    case TextEncoding::Utf16Le: return decodeUtf16(body, false);
    case TextEncoding::Utf16Be: return decodeUtf16(body, true);
    case TextEncoding::Ansi: break;
    }
    return !body.empty() && ansi ? ansi(body) : std::u16string();
}

DecodedUnits decodeProfileUnits(std::u16string units, std::size_t byteCount,
                                const AnsiDecoder& ansi) {
    byteCount = std::min(byteCount, units.size() * 2);
    const std::string_view bytes(reinterpret_cast<const char*>(units.data()), byteCount);
    if (std::endian::native == std::endian::little &&
        detectTextEncoding(bytes) == TextEncoding::Utf16Le) {
        units.resize(byteCount / 2);  // an odd trailing byte is dropped
        return DecodedUnits{std::move(units), 1};
    }
    return DecodedUnits{decodeProfileBytes(bytes, ansi), 0};
}

void appendUtf16Le(std::string& out, std::u16string_view text) {
    if (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        return;
    }
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
}
