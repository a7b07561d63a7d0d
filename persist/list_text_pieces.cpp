#include "persist/list_text_pieces.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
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

// The thread that hands the pieces of one reader to its sink, one at a time, while the
// storage reads the next piece on the reading thread. It lives as long as the reader, so no
// thread of ours outlives the call that reads the list.
class ListTextPieces::Walker {
public:
    struct Piece {
        const char16_t* units = nullptr;
        std::size_t cut = 0;    // units of a UTF-16 piece, else bytes to decode
        std::size_t start = 0;  // where its text begins (past a mark)
        bool last = false;
    };

    explicit Walker(ListTextPieces& owner) : owner(owner), thread([this] { run(); }) {}
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    ~Walker() {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            stop = true;
        }
        wake.notify_one();
        thread.join();  // after the piece in hand, if any
    }

    // Returns once the piece handed over last is taken; throws what taking it threw.
    void settle() {
        std::unique_lock<std::mutex> hold(mutex);
        done.wait(hold, [&] { return !busy; });
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }
    // Only once the one before is settled.
    void hand(const Piece& next) {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            piece = next;
            busy = true;
        }
        wake.notify_one();
    }

private:
    void run() {
        for (;;) {
            Piece next;
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [&] { return stop || (busy && !taking); });
                if (stop) return;  // a piece still in hand is of a read given up
                taking = true;
                next = piece;
            }
            std::exception_ptr thrown;
            try {
                owner.deliver(next.units, next.cut, next.start, next.last);
            } catch (...) {
                thrown = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> hold(mutex);
                failure = thrown;
                busy = taking = false;
            }
            done.notify_one();
        }
    }

    ListTextPieces& owner;
    std::mutex mutex;
    std::condition_variable wake, done;
    Piece piece;
    bool busy = false, taking = false, stop = false;
    std::exception_ptr failure;
    std::thread thread;  // last: it starts once everything it uses is made
};

ListTextPieces::ListTextPieces(AnsiDecoder ansi, TextSink sink, std::function<void()> restart)
    : ansi(std::move(ansi)), sink(std::move(sink)), restart(std::move(restart)) {}

ListTextPieces::~ListTextPieces() { walker.reset(); }

void ListTextPieces::readAhead(std::function<void()> work) {
    aheadAsked = true;
    meanwhile = std::move(work);
}

std::size_t ListTextPieces::largestBuffer() const { return std::max(largest, decodedLargest); }

void ListTextPieces::begin(std::uint64_t fileBytes) {
    settle();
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
    ahead = false;
}

namespace {

// Room for the line carried over besides a whole piece, so that a buffer is made once for
// the read, not once a piece.
std::size_t roomFor(std::size_t bytes) { return (bytes + bytes / 16 + 4096 + 1) / 2; }

}  // namespace

char* ListTextPieces::room(std::size_t bytes) {
    // A read that comes in pieces big enough to be worth a thread, and more than one of them.
    if (total == 0 && aheadAsked && bytes >= kReadAheadPieceBytes && bytes < expected) ahead = true;
    const std::size_t need = rawBytes + bytes;
    if (raw.size * 2 < need) {
        Buffer larger{std::unique_ptr<char16_t[]>(new char16_t[roomFor(need)]), roomFor(need)};
        if (rawBytes > 0) std::memcpy(larger.units.get(), raw.units.get(), rawBytes);
        raw = std::move(larger);
        note(raw.size * 2);
    }
    return reinterpret_cast<char*>(raw.units.get()) + rawBytes;
}

void ListTextPieces::took(std::size_t bytes) {
    const std::size_t before = rawBytes;
    rawBytes += bytes;
    total += bytes;
    auto* data = reinterpret_cast<unsigned char*>(raw.units.get());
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
        char16_t* units = raw.units.get();
        for (; swapped < rawBytes / 2; ++swapped)
            units[swapped] = static_cast<char16_t>((units[swapped] >> 8) | (units[swapped] << 8));
    }
    if (total < expected) handOn(false);
}

void ListTextPieces::finish() {
    if (!known) {
        // Fewer than the bytes of a mark, and the file ends: the bytes there are tell it.
        known = true;
        auto* data = reinterpret_cast<const char*>(raw.units.get());
        encoding = detectTextEncoding(std::string_view(data, rawBytes), &markBytes);
        highByte = encoding == TextEncoding::Ansi &&
                   std::any_of(data, data + rawBytes, [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
    }
    handOn(true);
    settle();
}

void ListTextPieces::settle() {
    if (walker) walker->settle();
}

bool ListTextPieces::unitText() const {
    return encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be;
}

void ListTextPieces::handOn(bool last) {
    const bool units = unitText();
    const std::size_t unit = units ? 2 : 1;
    const char16_t* data16 = raw.units.get();
    const char* bytes = reinterpret_cast<const char*>(data16);
    // An odd last byte of a UTF-16 file is dropped.
    const std::size_t count = units ? rawBytes / 2 : rawBytes;
    const std::size_t start = first ? markBytes / unit : 0;
    std::size_t cut = count;
    if (!last) cut = units ? cutAfterLastBreak(data16, start, count) : cutAfterLastBreak(bytes, start, count);
    if (cut == 0 && !last) return;  // no line ends yet: the next piece joins this one
    // Whatever follows the cut stays, an odd byte of a unit still to come with it.
    const std::size_t kept = rawBytes - cut * unit;
    if (ahead && !walker) {
        try {
            walker = std::make_unique<Walker>(*this);
        } catch (const std::system_error&) {
            ahead = false;  // no thread to be had: the pieces go on from here
        }
    }
    if (!ahead) {
        deliver(data16, cut, start, last);
        if (kept > 0) std::memmove(raw.units.get(), bytes + cut * unit, kept);
    } else {
        // The walker is done with the spare buffer once the piece before is settled; the
        // carried-over bytes go there, and the two buffers change places.
        walker->settle();
        if (spare.size * 2 < kept || spare.size < raw.size)
            spare = Buffer{std::unique_ptr<char16_t[]>(new char16_t[std::max(raw.size, (kept + 1) / 2)]),
                           std::max(raw.size, (kept + 1) / 2)};
        if (kept > 0) std::memcpy(spare.units.get(), bytes + cut * unit, kept);
        std::swap(raw, spare);
        walker->hand({spare.units.get(), cut, start, last});
    }
    first = false;
    rawBytes = kept;
    if (units) swapped -= cut;
    if (ahead && meanwhile) meanwhile();
}

void ListTextPieces::deliver(const char16_t* units, std::size_t cut, std::size_t start, bool last) {
    if (unitText()) {
        sink(std::u16string_view(units, cut), start, last);
        return;
    }
    const char* bytes = reinterpret_cast<const char*>(units);
    const std::u16string text = decodeProfileBody(std::string_view(bytes + start, cut - std::min(cut, start)), encoding, ansi);
    decodedLargest = std::max(decodedLargest, text.capacity() * 2);
    sink(text, 0, last);
}
