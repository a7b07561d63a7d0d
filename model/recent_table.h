#pragma once
// The host's recent-plays table: a small database layer with the class and method names the
// host's own library uses, over our file pair recent.dat/recent.idx (docs/recent-table-format.md).
// Read only: Database -> Table -> Scanner -> fields. The plug-in never writes the table; the
// reference host's writer lives with the host.
//
// Anything may sit in those files (a table in some other format, a truncated write, random
// bytes): a table that fails validation opens as none, a row that does not parse ends the
// scan, and every count and length is checked against the bytes actually present.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Largest file the layer reads (each of the pair); a recent-plays table of 100,000 rows with
// long paths stays far below it.
inline constexpr std::size_t kMaxTableFileBytes = 64u * 1024u * 1024u;

// Reads the whole file at an 8-bit path into bytes. Answers false when the file cannot be
// read or is larger than maxBytes (then bytes is left unspecified). The shell supplies a Win32
// reader; tests supply a map of names to contents.
using TableByteSource =
    std::function<bool(const char* path, std::size_t maxBytes, std::string& bytes)>;

class IntegerField;
class StringField;

class Field {
public:
    enum class Kind : std::uint8_t { Integer = 1, String = 2 };

    virtual ~Field() = default;
    Kind kind() const { return fieldKind; }
    // The field as its concrete type, or nullptr when it holds the other kind.
    const IntegerField* asInteger() const;
    const StringField* asString() const;

protected:
    explicit Field(Kind kind) : fieldKind(kind) {}

private:
    Kind fieldKind;
};

class IntegerField final : public Field {
public:
    explicit IntegerField(std::int32_t value) : Field(Kind::Integer), value(value) {}
    std::int32_t GetValue() const { return value; }

private:
    friend class Table;  // refills a field in place for the next row
    std::int32_t value;
};

class StringField final : public Field {
public:
    explicit StringField(std::u16string value) : Field(Kind::String), value(std::move(value)) {}
    // Valid while the scanner stays on the row; callers copy it.
    std::u16string_view GetStringW() const { return value; }

private:
    friend class Table;  // refills a field in place for the next row
    std::u16string value;
};

struct TableColumn {
    Field::Kind kind;
    std::string name;
};

class Table;

// A cursor over a table's rows. Owned by its table; fields it hands out are valid until it
// moves or is deleted.
class Scanner {
public:
    explicit Scanner(const Table& table);
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Stands on the first row, if any. The kill switch is not used.
    void First(int* killSwitch);
    // Nonzero when the scanner stands on no row: past the last one, or on a row that did not
    // parse (the scan stops there).
    int Eof() const;
    // The current row's field of that name, or nullptr (no such column, or absent in the row).
    const Field* GetFieldByName(const char* name) const;
    // Moves by one row; answers nonzero when it stands on a row afterwards. Only a step of 1
    // forward is supported, anything else ends the scan.
    int Next(int step, int* killSwitch);

private:
    void loadRow(std::size_t row);

    const Table& table;
    std::size_t rowIndex = 0;
    bool onRow = false;
    std::vector<std::unique_ptr<Field>> fields;  // by column; nullptr where the row has none
    std::vector<std::unique_ptr<Field>> spare;   // by column: objects of earlier rows to reuse
};

// An open table: the data file's bytes, its columns and the row offsets from the index.
class Table {
public:
    // Validates the pair and answers the table, or nullptr when anything does not fit.
    static std::unique_ptr<Table> fromBytes(std::string dataBytes, std::string_view indexBytes);

    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table();

    // A new scanner, owned by the table (released by DeleteScanner or with the table). The
    // argument is not used.
    Scanner* NewScanner(int options);
    // Releases a scanner of this table; any other pointer is ignored.
    void DeleteScanner(Scanner* scanner);

    const std::vector<TableColumn>& columns() const { return columnList; }
    std::size_t rowCount() const { return rowOffsets.size(); }
    // Parses row into fields (indexed by column). False when the row is malformed.
    // The previous row's fields, passed back in `spare`, are refilled in place: a scan of a
    // big table allocates nothing per row once its strings have grown to their longest.
    bool readRow(std::size_t row, std::vector<std::unique_ptr<Field>>& fields,
                 std::vector<std::unique_ptr<Field>>& spare) const;

private:
    Table() = default;

    std::string data;
    std::vector<TableColumn> columnList;
    std::vector<std::uint32_t> rowOffsets;
    std::vector<std::unique_ptr<Scanner>> scanners;
};

// Opens tables from files through its byte source. Owns the tables it opened until they are
// closed or it is destroyed.
class Database {
public:
    Database() = default;
    explicit Database(TableByteSource source) : byteSource(std::move(source)) {}
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Without a source every OpenTable gives none.
    void setByteSource(TableByteSource source) { byteSource = std::move(source); }

    // The table in the pair of files, or nullptr when either cannot be read or they do not
    // form a valid table. This layer never creates tables: create and cache are not used.
    Table* OpenTable(const char* dataPath, const char* indexPath, int create, int cache);
    // Closes a table that this database opened; any other pointer is ignored.
    void CloseTable(Table* table);

private:
    TableByteSource byteSource;
    std::vector<std::unique_ptr<Table>> openTables;
};

// Column names the host's table uses.
inline constexpr const char* kRecentFilename = "filename";
inline constexpr const char* kRecentPlayCount = "playcount";
inline constexpr const char* kRecentLength = "length";
inline constexpr const char* kRecentLastPlay = "lastplay";
