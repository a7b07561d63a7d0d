/*
 * Turns a data/index file pair into an in-memory table and steps through its rows. OpenTable loads
 * both files through the byte source, and fromBytes checks headers, checksum, columns and row
 * offsets before a table exists. What a row contains is parsed only when a scanner reaches it,
 * through readRow, so an open table can still hold a row that ends the scan. The database owns its
 * tables and a table owns its scanners, so closing a table also ends its scanners and the fields
 * they handed out.
 */
#include "model/recent_table.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kDataMagic[4] = {'R', 'Q', 'T', 'D'};
constexpr char kIndexMagic[4] = {'R', 'Q', 'T', 'I'};
constexpr std::uint32_t kVersion = 1;
// Rows name a column by a single byte, so this limit cannot go above 256 without changing the row
// layout.
constexpr std::uint32_t kMaxColumns = 64;
constexpr std::size_t kMaxColumnName = 64;

// FNV-1a over the whole data file: ties an index to the exact data it was written with.
std::uint32_t checksum(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    // Reading as unsigned char keeps bytes from 0x80 up from being sign-extended into the xor.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// A bounds-checked little-endian reader over a byte range. Every read fails once the range
// is exhausted; nothing is read past its end.
class ByteReader {
public:
    ByteReader(std::string_view bytes, std::size_t begin, std::size_t end)
        : bytes(bytes), pos(begin), end(end) {}

    std::size_t position() const { return pos; }
    // Unsigned, so it relies on begin <= end and on pos never passing end; otherwise it would wrap
    // to a huge count and every bounds check would pass.
    std::size_t remaining() const { return end - pos; }

    bool u8(std::uint8_t& out) {
        if (remaining() < 1) return false;
        out = static_cast<std::uint8_t>(bytes[pos++]);
        return true;
    }
    // Built by shifts, so the machine's byte order and alignment do not matter: 2C 01 00 00 gives
    // 0x2C + 0x100 = 300.
    bool u32(std::uint32_t& out) {
        if (remaining() < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i)
            out |= std::uint32_t{static_cast<std::uint8_t>(bytes[pos + i])} << (8 * i);
        pos += 4;
        return true;
    }
    bool i32(std::int32_t& out) {
        std::uint32_t raw = 0;
        if (!u32(raw)) return false;
        out = static_cast<std::int32_t>(raw);
        return true;
    }
    bool magic(const char (&expected)[4]) {
        if (remaining() < 4 || std::memcmp(bytes.data() + pos, expected, 4) != 0) return false;
        pos += 4;
        return true;
    }
    bool text(std::size_t length, std::string& out) {
        if (remaining() < length) return false;
        out.assign(bytes.data() + pos, length);
        pos += length;
        return true;
    }
    // A length-prefixed UTF-16 string; the length is checked against the bytes present
    // before anything is allocated.
    bool utf16(std::u16string& out) {
        std::uint32_t units = 0;
        // Halving the bytes left, rather than doubling units, avoids an overflow where size_t has
        // 32 bits: 0x80000001 doubled would wrap to 2 and pass.
        if (!u32(units) || units > remaining() / 2) return false;
        // A reused string keeps its capacity here, which is what lets readRow refill fields
        // without allocating.
        out.resize(units);
        for (std::uint32_t i = 0; i < units; ++i) {
            const auto lo = static_cast<std::uint8_t>(bytes[pos]);
            const auto hi = static_cast<std::uint8_t>(bytes[pos + 1]);
            out[i] = static_cast<char16_t>(lo | (hi << 8));
            pos += 2;
        }
        return true;
    }

private:
    std::string_view bytes;
    std::size_t pos;
    std::size_t end;
};

bool validColumnName(std::string_view name) {
    if (name.empty() || name.size() > kMaxColumnName) return false;
    // Accepts 0x21 to 0x7E. Where char is signed, bytes from 0x80 up are negative and fail the
    // first comparison; where it is unsigned, they fail the second.
    return std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

const IntegerField* Field::asInteger() const {
    return fieldKind == Kind::Integer ? static_cast<const IntegerField*>(this) : nullptr;
}

const StringField* Field::asString() const {
    return fieldKind == Kind::String ? static_cast<const StringField*>(this) : nullptr;
}

// ---- Scanner

Scanner::Scanner(const Table& table) : table(table) {}

void Scanner::loadRow(std::size_t row) {
    rowIndex = row;
    onRow = row < table.rowCount() && table.readRow(row, fields, spare);
    // A parse that failed midway leaves some fields filled; they are dropped so that no half-read
    // row stays behind.
    if (!onRow) fields.clear();
}

void Scanner::First(int*) { loadRow(0); }

// Also nonzero before First is called, since a new scanner stands on no row.
int Scanner::Eof() const { return onRow ? 0 : 1; }

const Field* Scanner::GetFieldByName(const char* name) const {
    // onRow also implies one slot per column in fields, which the loop below indexes without
    // checking.
    if (!onRow || !name) return nullptr;
    const auto& columns = table.columns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return fields[i].get();
    return nullptr;
}

int Scanner::Next(int step, int*) {
    // Once a scan has ended, by the last row or a malformed one, it stays ended until First
    // restarts it.
    if (!onRow) return 0;
    if (step != 1) {
        onRow = false;
        fields.clear();
        return 0;
    }
    loadRow(rowIndex + 1);
    return onRow ? 1 : 0;
}

// ---- Table

Table::~Table() = default;

std::unique_ptr<Table> Table::fromBytes(std::string dataBytes, std::string_view indexBytes) {
    // The limit also keeps every data offset within the 32 bits of an index entry.
    if (dataBytes.size() > kMaxTableFileBytes || indexBytes.size() > kMaxTableFileBytes)
        return nullptr;

    // Index: its header must name this very data file, and its size must be exactly the
    // offsets it announces.
    ByteReader index(indexBytes, 0, indexBytes.size());
    std::uint32_t version = 0, dataSize = 0, dataSum = 0, rows = 0;
    if (!index.magic(kIndexMagic) || !index.u32(version) || version != kVersion ||
        !index.u32(dataSize) || !index.u32(dataSum) || !index.u32(rows))
        return nullptr;
    // The index header takes 20 bytes, so three rows need a 32-byte file: 12 remain, and 12 / 4 =
    // 3.
    if (dataSize != dataBytes.size() || index.remaining() / 4 != rows ||
        index.remaining() % 4 != 0)
        return nullptr;
    // Runs over the whole data file, so it comes after the cheaper size comparisons.
    if (checksum(dataBytes) != dataSum) return nullptr;

    std::unique_ptr<Table> table(new Table);
    ByteReader data(dataBytes, 0, dataBytes.size());
    std::uint32_t columnCount = 0;
    if (!data.magic(kDataMagic) || !data.u32(version) || version != kVersion ||
        !data.u32(columnCount) || columnCount == 0 || columnCount > kMaxColumns)
        return nullptr;
    for (std::uint32_t i = 0; i < columnCount; ++i) {
        std::uint8_t kind = 0, nameLength = 0;
        TableColumn column{Field::Kind::Integer, {}};
        if (!data.u8(kind) || !data.u8(nameLength) || !data.text(nameLength, column.name))
            return nullptr;
        // Checked before the cast below, so that readRow may treat any kind other than Integer as
        // String.
        if (kind != static_cast<std::uint8_t>(Field::Kind::Integer) &&
            kind != static_cast<std::uint8_t>(Field::Kind::String))
            return nullptr;
        if (!validColumnName(column.name)) return nullptr;
        // GetFieldByName stops at the first match, so a second column of the same name could never
        // be reached.
        for (const auto& other : table->columnList)
            if (other.name == column.name) return nullptr;
        column.kind = static_cast<Field::Kind>(kind);
        table->columnList.push_back(std::move(column));
    }

    // Rows lie back to back from the end of the column list to the end of the file, in the
    // order of the index.
    const std::size_t rowsBegin = data.position();
    table->rowOffsets.reserve(rows);  // bounded: the index holds 4 bytes per row
    std::size_t expected = rowsBegin;
    for (std::uint32_t i = 0; i < rows; ++i) {
        std::uint32_t offset = 0;
        // Cannot fail: the size check above ensured four bytes per row.
        index.u32(offset);
        // Offsets must rise strictly, so every row spans at least one byte. With rowsBegin 40, the
        // offsets 40, 52, 52 are refused at the third.
        if (i == 0 ? offset != rowsBegin : offset <= expected) return nullptr;
        if (offset >= dataBytes.size()) return nullptr;
        table->rowOffsets.push_back(offset);
        expected = offset;
    }
    if (rows == 0 && rowsBegin != dataBytes.size()) return nullptr;

    // Moved last, because the reader above still views dataBytes.
    table->data = std::move(dataBytes);
    return table;
}

bool Table::readRow(std::size_t row, std::vector<std::unique_ptr<Field>>& fields,
                    std::vector<std::unique_ptr<Field>>& spare) const {
    // Each column has one kind, so a spare object of a column is of the type it needs.
    spare.resize(columnList.size());
    // A column the previous row lacked keeps the object already in spare; an empty slot must not
    // overwrite it.
    for (std::size_t c = 0; c < fields.size() && c < spare.size(); ++c)
        if (fields[c]) spare[c] = std::move(fields[c]);
    fields.clear();
    if (row >= rowOffsets.size()) return false;
    const std::size_t begin = rowOffsets[row];
    // With offsets 40 and 52 in a 60-byte file, row 0 covers bytes 40 to 51 and row 1 covers 52 to
    // 59.
    const std::size_t end = row + 1 < rowOffsets.size() ? rowOffsets[row + 1] : data.size();
    ByteReader reader(data, begin, end);

    std::uint32_t fieldCount = 0;
    // A row may hold fewer fields than there are columns; the slots of absent ones stay nullptr.
    if (!reader.u32(fieldCount) || fieldCount > columnList.size()) return false;
    fields.resize(columnList.size());
    for (std::uint32_t i = 0; i < fieldCount; ++i) {
        std::uint8_t column = 0;
        // An occupied slot means the row names the same column twice, which makes it malformed.
        if (!reader.u8(column) || column >= columnList.size() || fields[column]) return false;
        std::unique_ptr<Field>& reuse = spare[column];
        if (columnList[column].kind == Field::Kind::Integer) {
            std::int32_t value = 0;
            if (!reader.i32(value)) return false;
            if (!reuse) reuse = std::make_unique<IntegerField>(0);
            static_cast<IntegerField&>(*reuse).value = value;
        } else {
            if (!reuse) reuse = std::make_unique<StringField>(std::u16string());
            if (!reader.utf16(static_cast<StringField&>(*reuse).value)) return false;
        }
        fields[column] = std::move(reuse);
    }
    // A row must fill its span exactly: trailing bytes mean the index and data disagree.
    return reader.remaining() == 0;
}

Scanner* Table::NewScanner(int) {
    // Held by pointer, so a scanner keeps its address when the vector grows.
    scanners.push_back(std::make_unique<Scanner>(*this));
    return scanners.back().get();
}

void Table::DeleteScanner(Scanner* scanner) {
    // The argument is only compared, not dereferenced, so nullptr simply matches nothing.
    auto it = std::find_if(scanners.begin(), scanners.end(),
                           [scanner](const auto& owned) { return owned.get() == scanner; });
    if (it != scanners.end()) scanners.erase(it);
}

// ---- Database

Database::~Database() = default;

Table* Database::OpenTable(const char* dataPath, const char* indexPath, int, int) {
    if (!dataPath || !indexPath || !byteSource) return nullptr;
    std::string data, index;
    // The size is tested again here, so the limit holds even if the source ignores the maximum it
    // was given.
    if (!byteSource(dataPath, kMaxTableFileBytes, data) || data.size() > kMaxTableFileBytes)
        return nullptr;
    if (!byteSource(indexPath, kMaxTableFileBytes, index) || index.size() > kMaxTableFileBytes)
        return nullptr;
    // The table takes over the data bytes; the index is only viewed and is freed on return.
    std::unique_ptr<Table> table = Table::fromBytes(std::move(data), index);
    if (!table) return nullptr;
    openTables.push_back(std::move(table));
    return openTables.back().get();
}

void Database::CloseTable(Table* table) {
    auto it = std::find_if(openTables.begin(), openTables.end(),
                           [table](const auto& owned) { return owned.get() == table; });
    if (it != openTables.end()) openTables.erase(it);
}
