#include "persist/list_text_pieces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

// Where a piece of text may end: after its last line feed, else after a lone carriage return
// whose next unit is known (a CR at the very end may be the first half of a CR LF). 0: nowhere.
template <typename Unit>
std::size_t cutAfterLastBreak(const Unit* data, std::size_t from, std::size_t size) {
    for (std::size_t i = size; i > from; --i)
        if (data[i - 1] == Unit('\n')) return i;
    for (std::size_t i = size - (size > from ? 1 : 0); i > from; --i)
        if (data[i - 1] == Unit('\r')) return i;
    return 0;
}

}  // namespace

ListTextPieces::ListTextPieces(AnsiDecoder ansi, TextSink sink, std::function<void()> restart)
    : ansi(std::move(ansi)), sink(std::move(sink)), restart(std::move(restart)) {}

void ListTextPieces::begin(std::uint64_t fileBytes) {
    if (total != 0 || !first) {
        if (restart) restart();
    }
    rawBytes = 0;
    total = 0;
    expected = fileBytes;
    encoding = TextEncoding::Ansi;
    markBytes = 0;
    first = true;
    known = false;
    highByte = false;
    swapped = 0;
}

char* ListTextPieces::room(std::size_t bytes) {
    const std::size_t need = rawBytes + bytes;
    if (raw.size() * 2 < need) {
        // Room for the line carried over besides a whole piece, so that a buffer is made once
        // for the read, not once a piece.
        std::u16string larger;
        larger.resize((need + need / 16 + 4096 + 1) / 2);
        std::memcpy(larger.data(), raw.data(), rawBytes);
        raw.swap(larger);
        note(raw.size() * 2);
    }
    return reinterpret_cast<char*>(raw.data()) + rawBytes;
}

void ListTextPieces::took(std::size_t bytes) {
    const std::size_t before = rawBytes;
    rawBytes += bytes;
    total += bytes;
    auto* data = reinterpret_cast<unsigned char*>(raw.data());
    if (!known) {
        // The mark is told from the file's first bytes, once there are enough of them.
        if (rawBytes < 3 && total < expected) return;
        known = true;
        encoding = detectTextEncoding(std::string_view(reinterpret_cast<const char*>(data), rawBytes), &markBytes);
        if (encoding == TextEncoding::Ansi)
            highByte = std::any_of(data, data + rawBytes, [](unsigned char c) { return c >= 0x80; });
    } else if (encoding == TextEncoding::Ansi && !highByte) {
        highByte = std::any_of(data + before, data + rawBytes, [](unsigned char c) { return c >= 0x80; });
    }
    if (encoding == TextEncoding::Utf16Be || (encoding == TextEncoding::Utf16Le && std::endian::native != std::endian::little)) {
        // Into this machine's order where it stands, each unit once it is whole.
        for (; swapped < rawBytes / 2; ++swapped)
            raw[swapped] = static_cast<char16_t>((raw[swapped] >> 8) | (raw[swapped] << 8));
    }
    if (total < expected) handOn(false);
}

void ListTextPieces::finish() {
    if (!known) {
        // Fewer than the bytes of a mark, and the file ends: the bytes there are tell it.
        known = true;
        auto* data = reinterpret_cast<const char*>(raw.data());
        encoding = detectTextEncoding(std::string_view(data, rawBytes), &markBytes);
        highByte = encoding == TextEncoding::Ansi &&
                   std::any_of(data, data + rawBytes, [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
    }
    handOn(true);
}

void ListTextPieces::handOn(bool last) {
    const bool units = encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be;
    if (units) {
        const std::size_t count = rawBytes / 2;  // an odd last byte is dropped
        const std::size_t start = first ? markBytes / 2 : 0;
        const std::size_t cut = last ? count : cutAfterLastBreak(raw.data(), start, count);
        if (cut == 0 && !last) return;  // no line ends yet: the next piece joins this one
        sink(std::u16string_view(raw.data(), cut), start, last);
        first = false;
        // Whatever follows the cut stays, an odd byte of a unit still to come with it.
        std::memmove(raw.data(), raw.data() + cut, rawBytes - cut * 2);
        rawBytes -= cut * 2;
        swapped -= cut;
        return;
    }
    const char* bytes = reinterpret_cast<const char*>(raw.data());
    const std::size_t start = first ? markBytes : 0;
    const std::size_t cut = last ? rawBytes : cutAfterLastBreak(bytes, start, rawBytes);
    if (cut == 0 && !last) return;
    {
        const std::u16string text =
            decodeProfileBody(std::string_view(bytes + start, cut - std::min(cut, start)), encoding, ansi);
        note(text.capacity() * 2);
        sink(text, 0, last);
    }
    first = false;
    std::memmove(raw.data(), bytes + cut, rawBytes - cut);
    rawBytes -= cut;
}
