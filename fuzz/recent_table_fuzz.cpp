// Feeds arbitrary bytes to the recent-plays table reader. Input: a 32-bit little-endian length
// n, then n bytes of recent.dat, then the rest as recent.idx. Each input is tried as it is and
// once more with the index resealed (data size and checksum made to match), so that the
// fuzzer also reaches the column and row parsers behind the checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/history_table.h"
#include "host/recent_table_writer.h"
#include "model/recent_table.h"

namespace {

std::uint32_t fnv(const std::string& bytes) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

void putU32At(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void exercise(const std::string& data, const std::string& index) {
    // Through the database, the way the import uses it, and reading every column.
    Database database([&](const char* path, std::size_t maxBytes, std::string& bytes) {
        const std::string_view name(path);
        const std::string& file = name == "data" || name.ends_with(".dat") ? data : index;
        if (file.size() > maxBytes) return false;
        bytes = file;
        return true;
    });
    if (Table* table = database.OpenTable("data", "index", 0, 0)) {
        Scanner* scanner = table->NewScanner(0);
        std::size_t rows = 0;
        for (scanner->First(nullptr); !scanner->Eof(); scanner->Next(1, nullptr)) {
            for (const TableColumn& column : table->columns()) {
                const Field* field = scanner->GetFieldByName(column.name.c_str());
                if (!field) continue;
                if (const IntegerField* i = field->asInteger()) (void)i->GetValue();
                if (const StringField* s = field->asString()) (void)s->GetStringW().size();
            }
            if (++rows > table->rowCount()) std::abort();  // a scan never outruns the index
        }
        table->DeleteScanner(scanner);
        database.CloseTable(table);
    }

    HistoryTable history;
    importHistory(database, [] { return ""; }, history);

    // What reads back must write and read back the same.
    std::vector<RecentRow> rows;
    if (readRecentTable(data, index, rows)) {
        std::string data2, index2;
        std::vector<RecentRow> again;
        if (!writeRecentTable(rows, data2, index2) || !readRecentTable(data2, index2, again) ||
            again != rows)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t{bytes[i]} << (8 * i);
    const std::size_t rest = size - 4;
    const std::size_t dataSize = n < rest ? n : rest;
    const std::string data(reinterpret_cast<const char*>(bytes) + 4, dataSize);
    std::string index(reinterpret_cast<const char*>(bytes) + 4 + dataSize, rest - dataSize);
    exercise(data, index);
    if (index.size() >= 16) {
        putU32At(index, 8, static_cast<std::uint32_t>(data.size()));
        putU32At(index, 12, fnv(data));
        exercise(data, index);
    }
    return 0;
}
