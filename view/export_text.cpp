#include "view/export_text.h"

#include "view/cell_text.h"

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendCodePoint(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendNumber(std::string& out, std::int64_t value) {
    char digits[24];
    int n = 0;
    std::uint64_t magnitude = value < 0 ? 0ull - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) out += '-';
    while (n > 0) out += digits[--n];
}

// The last part of a path, after its last backslash or slash.
std::u16string_view fileNameOf(std::u16string_view path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

void appendIsoDate(std::string& out, FileTime time, CellBuffer& scratch) {
    formatIsoDate(time, scratch);
    appendUtf8(out, scratch.view());
}

}  // namespace

ExportSnapshot::ExportSnapshot(const SongList& rows) {
    std::size_t units = 0;
    for (std::int32_t i = 0; i < rows.count(); ++i) units += rows.get(i)->title.size() + rows.get(i)->path.size();
    text.reserve(units);
    songs.reserve(static_cast<std::size_t>(rows.count()));
    for (std::int32_t i = 0; i < rows.count(); ++i) {
        const SongRecord& r = *rows.get(i);
        Song s;
        s.titleAt = text.size();
        s.titleLength = r.title.size();
        text += r.title;
        s.pathAt = text.size();
        s.pathLength = r.path.size();
        text += r.path;
        s.rating = r.rating;
        s.sizeKb = r.sizeKb;
        s.songLength = r.songLength;
        s.playCount = r.playCount;
        s.playLength = r.playLength;
        s.created = r.created;
        s.lastPlayed = r.lastPlayed;
        s.firstPlayed = r.firstPlayed;
        songs.push_back(s);
    }
}

void appendUtf8(std::string& out, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendCodePoint(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendCodePoint(out, 0xFFFD);
        } else {
            appendCodePoint(out, unit);
        }
    }
}

std::string m3u8Text(const ExportSnapshot& songs) {
    std::string out = "#EXTM3U\r\n";
    out.reserve(songs.count() * 160);
    std::u16string line;
    for (std::size_t i = 0; i < songs.count(); ++i) {
        const ExportSnapshot::Song& s = songs.song(i);
        out += "#EXTINF:";
        appendNumber(out, s.songLength >= 1 ? s.songLength : -1);
        out += ',';
        std::u16string_view title = songs.title(s);
        if (title.empty()) title = fileNameOf(songs.path(s));
        line.assign(title);
        for (char16_t& unit : line)
            if (unit == u'\r' || unit == u'\n') unit = u' ';
        appendUtf8(out, line);
        out += "\r\n";
        appendUtf8(out, songs.path(s));
        out += "\r\n";
    }
    return out;
}

void appendCsvField(std::string& out, std::u16string_view field) {
    // A title comes from a file's tags, which anyone can write, and a spreadsheet runs a cell
    // that begins like a formula ("=HYPERLINK(...)", "+", "-", "@", or a tab or CR before
    // one): such a text gets a leading apostrophe, which makes the cell plain text.
    constexpr std::u16string_view kFormulaStarts = u"=+-@\t\r";
    const bool formulaLike = !field.empty() && kFormulaStarts.find(field.front()) != std::u16string_view::npos;
    const bool quoted = field.find_first_of(u",\"\r\n") != std::u16string_view::npos;
    if (quoted) out += '"';
    if (formulaLike) out += '\'';
    if (!quoted) {
        appendUtf8(out, field);
        return;
    }
    std::size_t from = 0;
    for (std::size_t quote; (quote = field.find(u'"', from)) != std::u16string_view::npos; from = quote + 1) {
        appendUtf8(out, field.substr(from, quote + 1 - from));
        out += '"';
    }
    appendUtf8(out, field.substr(from));
    out += '"';
}

std::string csvText(const ExportSnapshot& songs) {
    std::string out = "\xEF\xBB\xBF"
                      "Title,Rating,Size (KB),Length (s),Created,Play count,Play length (s),Last played,"
                      "First played,Path\r\n";
    out.reserve(songs.count() * 200);
    CellBuffer scratch;
    for (std::size_t i = 0; i < songs.count(); ++i) {
        const ExportSnapshot::Song& s = songs.song(i);
        appendCsvField(out, songs.title(s));
        for (std::int32_t number : {s.rating, s.sizeKb, s.songLength}) {
            out += ',';
            appendNumber(out, number);
        }
        out += ',';
        appendIsoDate(out, s.created, scratch);
        for (std::int32_t number : {s.playCount, s.playLength}) {
            out += ',';
            appendNumber(out, number);
        }
        out += ',';
        appendIsoDate(out, s.lastPlayed, scratch);
        out += ',';
        appendIsoDate(out, s.firstPlayed, scratch);
        out += ',';
        appendCsvField(out, songs.path(s));
        out += "\r\n";
    }
    return out;
}

std::string exportText(ExportFormat format, const ExportSnapshot& songs) {
    return format == ExportFormat::Csv ? csvText(songs) : m3u8Text(songs);
}
