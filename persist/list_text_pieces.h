#pragma once
// A list file's text taken a piece of its bytes at a time, for a start that must not need one
// block of address space the size of the list: each piece is decoded on its own, and the line
// it ends inside is carried over to the next, so that every piece of text handed on holds
// whole lines and the pieces together are the text decodeProfileUnits makes of the whole file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "persist/ini_codec.h"
#include "persist/list_file.h"

// How much of the file a start reads at once: tens of megabytes fit in a fragmented 32-bit
// address space where hundreds do not, and are still few enough calls to cost nothing.
inline constexpr std::size_t kListReadPieceBytes = 16u << 20;

// The smallest piece read that is handed on from a thread of its own (see readAhead): below
// it, walking a piece costs less than handing it between threads.
inline constexpr std::size_t kReadAheadPieceBytes = 256u << 10;

class ListTextPieces : public ListFileStorage::PieceReader {
public:
    // `text` from `start` on is the next piece (start skips a byte-order mark left in the
    // first); `last`: the text ends with it. `restart`: a read starts over from the top.
    using TextSink = std::function<void(std::u16string_view text, std::size_t start, bool last)>;
    ListTextPieces(AnsiDecoder ansi, TextSink sink, std::function<void()> restart = {});
    ~ListTextPieces() override;
    ListTextPieces(const ListTextPieces&) = delete;
    ListTextPieces& operator=(const ListTextPieces&) = delete;

    // From the next read on, when it comes in more than one piece of kReadAheadPieceBytes or
    // more: each piece of text goes to the sink on a thread of its own while the storage reads
    // the next into a second buffer, so the reads and the sink's work overlap. `meanwhile`
    // (may be empty) runs on the reading thread each time a piece has been handed over, while
    // the sink takes it. The sink still gets the pieces one at a time, in order, and restart
    // runs only once the sink is done with what it had; what the sink throws is thrown again
    // on the reading thread, by the next call that hands a piece on or by finish().
    void readAhead(std::function<void()> meanwhile);
    // Once the read ended well: hands on what is left, as the last piece, and returns once
    // the sink took it.
    void finish();
    // Returns once the sink is done with every piece handed over (a read that failed part-way
    // leaves the sink with what it had), throwing what the sink threw.
    void settle();
    // This read hands its pieces on from a thread of its own.
    bool readingAhead() const { return ahead; }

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
    std::size_t largestBuffer() const;

    void begin(std::uint64_t fileBytes) override;
    char* room(std::size_t bytes) override;
    void took(std::size_t bytes) override;

private:
    // Bytes read, in 16-bit units so that a UTF-16 file is its own text. Not initialised:
    // the file's bytes are read straight into it.
    struct Buffer {
        std::unique_ptr<char16_t[]> units;
        std::size_t size = 0;  // in units
    };
    class Walker;

    void handOn(bool last);
    // Hands text to the sink: `cut` units of a UTF-16 piece from `units`, else `cut` bytes
    // there decoded. On the walker's thread when ahead.
    void deliver(const char16_t* units, std::size_t cut, std::size_t start, bool last);
    bool unitText() const;
    void note(std::size_t bytes) { largest = largest > bytes ? largest : bytes; }

    AnsiDecoder ansi;
    TextSink sink;
    std::function<void()> restart;
    std::function<void()> meanwhile;
    bool aheadAsked = false;
    bool ahead = false;  // this read hands its pieces on from the walker's thread
    Buffer raw;          // the bytes not handed on yet
    Buffer spare;        // the piece the walker's thread has, when ahead
    std::size_t rawBytes = 0;
    std::uint64_t total = 0, expected = 0;
    TextEncoding encoding = TextEncoding::Ansi;
    std::size_t markBytes = 0;
    bool first = true;       // nothing handed on yet: the mark is still in `raw`
    bool known = false;      // the encoding is told (from the first three bytes, or all there are)
    std::size_t swapped = 0; // units of `raw` in this machine's order already
    bool highByte = false;
    std::size_t largest = 0;
    std::size_t decodedLargest = 0;  // written by whoever delivers, read once settled
    // Made at the first piece a read hands on ahead; last, so that it is joined before
    // anything it reads goes.
    std::unique_ptr<Walker> walker;
};
