/*
 * Encodes rows as a data file and an index file, and decodes such a pair through Table and its
 * Scanner. The writer appends each row to the data and its offset to the index in one pass. The
 * index's size and checksum fields stay zero until the data is complete and are then filled in, so
 * data bytes changed after that would no longer match the index.
 */
#include "host/recent_table_writer.h"

#include <cstring>

#include "model/recent_table.h"

namespace {

// The format's words, as the host writes them.
constexpr char kDataMagic[] = "RQTD";
constexpr char kIndexMagic[] = "RQTI";
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint8_t kIntegerKind = 1;
constexpr std::uint8_t kStringKind = 2;
constexpr std::size_t kIndexHeaderBytes = 20;

struct ColumnSpec {
    const char* name;
    std::uint8_t kind;
};
// Column numbers are positions in this list.
constexpr ColumnSpec kColumns[] = {
    {"filename", kStringKind},
    {"playcount", kIntegerKind},
    {"length", kIntegerKind},
    {"lastplay", kIntegerKind},
};

void appendByte(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }
// Lowest byte first, whatever the machine's own order: 258 becomes 02 01 00 00.
void appendLe32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) appendByte(out, static_cast<std::uint8_t>(value >> shift));
}

// 32-bit FNV-1a: the index's seal over every byte of the data file.
std::uint32_t fnv1a(std::string_view bytes) {
    std::uint32_t hash = 0x811C9DC5u;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the
        // hash where char is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193u;
    }
    return hash;
}

// An absent value appends nothing, so the row's field count must leave it out too. A present one
// takes 5 bytes: column number, then value.
void appendIntegerField(std::string& out, std::uint8_t column, const std::optional<std::int32_t>& value) {
    if (!value) return;
    appendByte(out, column);
    appendLe32(out, static_cast<std::uint32_t>(*value));
}

}  // namespace

bool writeRecentTable(const std::vector<RecentRow>& rows, std::string& dataBytes, std::string& indexBytes) {
    // Every row takes at least its 4-byte field count, and the index 4 bytes per row: a row
    // count past that bound is refused before anything is built.
    if (rows.size() > (kRecentTableMaxBytes - kIndexHeaderBytes) / 4) return false;

    std::string data(kDataMagic, 4);
    appendLe32(data, kFormatVersion);
    appendLe32(data, static_cast<std::uint32_t>(std::size(kColumns)));
    for (const ColumnSpec& column : kColumns) {
        appendByte(data, column.kind);
        const std::size_t length = std::strlen(column.name);
        appendByte(data, static_cast<std::uint8_t>(length));
        data.append(column.name, length);
    }

    std::string index(kIndexMagic, 4);
    appendLe32(index, kFormatVersion);
    // Offset 8, after magic and version: the size goes to bytes 8 to 11 and the checksum to 12 to
    // 15.
    const std::size_t sealAt = index.size();
    appendLe32(index, 0);  // data size, sealed below
    appendLe32(index, 0);  // data checksum, sealed below
    appendLe32(index, static_cast<std::uint32_t>(rows.size()));

    for (const RecentRow& row : rows) {
        // The limit on units is tested first, so that 2 * units cannot wrap in the sum where
        // size_t has 32 bits.
        const std::size_t units = row.filename ? row.filename->size() : 0;
        // This row's largest encoding: count, then a string field and three integer fields.
        if (units > kRecentTableMaxBytes / 2 || data.size() + 4 + 9 + 2 * units + 3 * 5 > kRecentTableMaxBytes) return false;
        // Taken before the row is appended, so it points at the row's field count. The first row
        // starts at 51: 12 bytes of header and 39 of column descriptions.
        appendLe32(index, static_cast<std::uint32_t>(data.size()));
        const std::uint32_t fields = (row.filename ? 1u : 0u) + (row.playCount ? 1u : 0u) + (row.length ? 1u : 0u) +
                                     (row.lastPlay ? 1u : 0u);
        appendLe32(data, fields);
        if (row.filename) {
            // Column numbers here and in the three calls below are positions in kColumns and must
            // change with it.
            appendByte(data, 0);
            appendLe32(data, static_cast<std::uint32_t>(units));
            std::size_t at = data.size();
            data.resize(at + 2 * units);
            for (const char16_t unit : *row.filename) {
                data[at++] = static_cast<char>(unit & 0xFF);
                data[at++] = static_cast<char>(unit >> 8);
            }
        }
        appendIntegerField(data, 1, row.playCount);
        appendIntegerField(data, 2, row.length);
        appendIntegerField(data, 3, row.lastPlay);
    }

    const std::uint32_t size = static_cast<std::uint32_t>(data.size());
    const std::uint32_t sum = fnv1a(data);
    for (int i = 0; i < 4; ++i) {
        index[sealAt + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        index[sealAt + 4 + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
    }
    // Both outputs are assigned here, after the last check that can refuse, which leaves them
    // untouched on failure.
    dataBytes = std::move(data);
    indexBytes = std::move(index);
    return true;
}

bool readRecentTable(std::string dataBytes, std::string_view indexBytes, std::vector<RecentRow>& rows) {
    rows.clear();
    std::unique_ptr<Table> table = Table::fromBytes(std::move(dataBytes), indexBytes);
    if (!table) return false;
    Scanner* scanner = table->NewScanner(0);
    for (scanner->First(nullptr); !scanner->Eof(); scanner->Next(1, nullptr)) {
        RecentRow row;
        if (const Field* f = scanner->GetFieldByName("filename"); f && f->asString())
            row.filename = std::u16string(f->asString()->GetStringW());
        if (const Field* f = scanner->GetFieldByName("playcount"); f && f->asInteger()) row.playCount = f->asInteger()->GetValue();
        if (const Field* f = scanner->GetFieldByName("length"); f && f->asInteger()) row.length = f->asInteger()->GetValue();
        if (const Field* f = scanner->GetFieldByName("lastplay"); f && f->asInteger()) row.lastPlay = f->asInteger()->GetValue();
        rows.push_back(std::move(row));
    }
    // The scanner goes back to its table while the table still exists; the unique_ptr destroys the
    // table on return.
    table->DeleteScanner(scanner);
    return true;
}
