#pragma once
// A list file's text taken a piece of its bytes at a time, for a start that must not need one
// block of address space the size of the list: each piece is decoded on its own, and the line
// it ends inside is carried over to the next, so that every piece of text handed on holds
// whole lines and the pieces together are the text decodeProfileUnits makes of the whole file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "persist/ini_codec.h"
#include "persist/list_file.h"

// How much of the file a start reads at once: tens of megabytes fit in a fragmented 32-bit
// address space where hundreds do not, and are still few enough calls to cost nothing.
inline constexpr std::size_t kListReadPieceBytes = 16u << 20;

class ListTextPieces : public ListFileStorage::PieceReader {
public:
    // `text` from `start` on is the next piece (start skips a byte-order mark left in the
    // first); `last`: the text ends with it. `restart`: a read starts over from the top.
    using TextSink = std::function<void(std::u16string_view text, std::size_t start, bool last)>;
    ListTextPieces(AnsiDecoder ansi, TextSink sink, std::function<void()> restart = {});

    void begin(std::uint64_t fileBytes) override;
    char* room(std::size_t bytes) override;
    void took(std::size_t bytes) override;
    // Once the read ended well: hands on what is left, as the last piece.
    void finish();

    std::size_t byteCount() const { return static_cast<std::size_t>(total); }
    // An 8-bit file (no byte-order mark) with a byte outside ASCII: its text is what the
    // current code page makes of it, which need not be what the code page it was written in
    // made. A single-byte code page decodes every byte without an error, so no check can
    // tell; the first save turns the list into UTF-16 for good, so the 8-bit original is kept
    // aside first.
    bool dependsOnCodePage() const { return encoding == TextEncoding::Ansi && highByte; }
    // UTF-16 LE with its mark, as every save writes a list.
    bool utf16le() const { return encoding == TextEncoding::Utf16Le; }
    // The largest single buffer it made, in bytes (for the tests).
    std::size_t largestBuffer() const { return largest; }

private:
    void handOn(bool last);
    void note(std::size_t bytes) { largest = largest > bytes ? largest : bytes; }

    AnsiDecoder ansi;
    TextSink sink;
    std::function<void()> restart;
    std::u16string raw;      // the bytes not handed on yet, in 16-bit units for a UTF-16 file
    std::size_t rawBytes = 0;
    std::uint64_t total = 0, expected = 0;
    TextEncoding encoding = TextEncoding::Ansi;
    std::size_t markBytes = 0;
    bool first = true;       // nothing handed on yet: the mark is still in `raw`
    bool known = false;      // the encoding is told (from the first three bytes, or all there are)
    std::size_t swapped = 0; // units of `raw` in this machine's order already
    bool highByte = false;
    std::size_t largest = 0;
};
