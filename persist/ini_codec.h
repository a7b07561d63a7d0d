#pragma once
// The bytes of an INI file and its UTF-16 text. The platform's private-profile functions
// choose the encoding by byte-order mark only and never guess; we read the marks they know
// (and UTF-8, leniently) and always write UTF-16 LE with its mark.
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

enum class TextEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

using AnsiDecoder = std::function<std::u16string(std::string_view)>;

// The mark of everything we write.
inline constexpr std::string_view kUtf16LeMark = "\xFF\xFE";

struct ByteOrderMark {
    std::string_view bytes;
    TextEncoding encoding;
};
// In the order they are tried: the UTF-8 mark first, no other mark is a prefix of another.
inline constexpr std::array<ByteOrderMark, 3> kByteOrderMarks{{
    {"\xEF\xBB\xBF", TextEncoding::Utf8},
    {kUtf16LeMark, TextEncoding::Utf16Le},
    {"\xFE\xFF", TextEncoding::Utf16Be},
}};

// The encoding the file's first bytes announce, and how many bytes the mark takes (0 for
// ANSI, which has none).
TextEncoding detectTextEncoding(std::string_view bytes, std::size_t* markLength = nullptr);

// The file's text, chosen by byte-order mark: FF FE, FE FF, EF BB BF, else the ANSI code
// page through `ansi`. An odd trailing byte of a UTF-16 file is dropped; a broken UTF-8
// sequence becomes one U+FFFD.
std::u16string decodeProfileBytes(std::string_view bytes, const AnsiDecoder& ansi,
                                  TextEncoding* encoding = nullptr);
// The same for bytes after the mark, in an encoding already known. Text cut after a line
// feed decodes piece by piece to what the whole decodes to: no sequence of any of these
// encodings runs across that byte.
std::u16string decodeProfileBody(std::string_view body, TextEncoding encoding, const AnsiDecoder& ansi);

// A file's bytes as read into UTF-16 units (byteCount of them are the file; an odd last byte
// sits in the last unit), turned into text: a UTF-16 LE file keeps `units` as they are, its
// mark in unit 0 and its text from `start` = 1; any other file is decoded afresh, start 0.
struct DecodedUnits {
    std::u16string text;
    std::size_t start = 0;
};
DecodedUnits decodeProfileUnits(std::u16string units, std::size_t byteCount,
                                const AnsiDecoder& ansi);

// Appends `text` as UTF-16 LE bytes (no mark).
void appendUtf16Le(std::string& out, std::u16string_view text);
