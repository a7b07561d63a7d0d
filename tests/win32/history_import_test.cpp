// The play-history import on its own thread: what it builds is what the import on the
// player's thread builds, nothing the thread meets escapes it, and no thread outlives its
// holder.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "host/recent_table_writer.h"
#include "model/recent_table.h"
#include "plugin/history_import_win32.h"

namespace {

const RecentTablePaths kPaths{"D:\\W\\Plugins\\ml\\recent.dat", "D:\\W\\Plugins\\ml\\recent.idx"};

// Distinct paths of one PathHash, so that the rows share one bucket.
std::u16string sameHashPath(int k) {
    std::u16string path = u"D:\\Music\\";
    path += static_cast<char16_t>(0x4E00 + k);
    path += static_cast<char16_t>(0x4E00 + 20'000 - k);
    return path;
}

struct Row {
    std::uint8_t key;
    std::u16string path;
    songinfo entry;
    friend bool operator==(const Row&, const Row&) = default;
};

std::vector<Row> rowsOf(const HistoryTable& table) {
    std::vector<Row> rows;
    table.forEach([&](std::uint8_t key, std::u16string_view path, const songinfo& entry) {
        rows.push_back({key, std::u16string(path), entry});
    });
    return rows;
}

class HistoryImportThread : public ::testing::Test {
protected:
    void SetUp() override {
        // Repeated paths (the last row wins), a row without a play count, paths of one hash.
        std::vector<RecentRow> rows;
        for (int k = 0; k < 2000; ++k) rows.push_back({sameHashPath(k % 700), k, 10 + k % 7, 1'600'000'000 + k});
        rows.push_back({u"C:\\no count.mp3", std::nullopt, 10, 0});
        rows.push_back({u"C:\\other.mp3", 3, 200, 1'700'000'000});
        ASSERT_TRUE(writeRecentTable(rows, files[kPaths.data], files[kPaths.index]));
    }
    // Reads from the files above and notes the thread that asked.
    TableByteSource source() {
        return [this](const char* path, std::size_t maxBytes, std::string& bytes) {
            readers.push_back(GetCurrentThreadId());
            if (throwOnRead) throw std::bad_alloc();
            if (delayMilliseconds) Sleep(delayMilliseconds);
            const auto it = files.find(path);
            if (it == files.end() || it->second.size() > maxBytes) return false;
            bytes = it->second;
            readsDone.fetch_add(1);
            return true;
        };
    }

    std::map<std::string, std::string> files;
    std::vector<DWORD> readers;
    bool throwOnRead = false;
    DWORD delayMilliseconds = 0;
    std::atomic<int> readsDone{0};
};

TEST_F(HistoryImportThread, BuildsOnAThreadOfItsOwnWhatTheImportHereBuilds) {
    Database here(source());
    HistoryTable expected;
    importHistory(here, kPaths, expected);
    ASSERT_EQ(readers, (std::vector<DWORD>(2, GetCurrentThreadId())));
    ASSERT_EQ(expected.lookup(sameHashPath(699))->playCount, 1399) << "the fixture's last row of that path";

    readers.clear();
    Database database(source());
    HistoryImport import(database, kPaths);
    const HistoryTable built = import.finish();
    ASSERT_EQ(readers.size(), 2u);
    EXPECT_NE(readers[0], GetCurrentThreadId()) << "the files were read on the player's thread";
    EXPECT_EQ(rowsOf(built), rowsOf(expected));
    EXPECT_EQ(built.lookup(u"C:\\no count.mp3"), nullptr);
    EXPECT_EQ(*built.lookup(u"C:\\other.mp3"), *expected.lookup(u"C:\\other.mp3"));
}

// A table that does not open, and a thread that runs out of memory, both give an empty
// history; the failure stays on the thread.
TEST_F(HistoryImportThread, NoTableOrOutOfMemoryGivesAnEmptyHistory) {
    struct Case {
        const char* what;
        RecentTablePaths paths;
        bool throwOnRead;
    };
    const std::vector<Case> cases{
        {"no such files", {"D:\\None\\recent.dat", "D:\\None\\recent.idx"}, false},
        {"the index of another table", {kPaths.data, kPaths.data}, false},
        {"out of memory while reading", kPaths, true},
    };
    for (const Case& c : cases) {
        throwOnRead = c.throwOnRead;
        Database database(source());
        HistoryImport import(database, c.paths);
        EXPECT_TRUE(import.finish().empty()) << c.what;
    }
}

// A holder that goes without finish() (the list load threw, say) still waits for its
// thread: nothing of the import runs once the start-up has returned.
TEST_F(HistoryImportThread, AHolderLeftWithoutFinishWaitsForItsThread) {
    delayMilliseconds = 150;
    Database database(source());
    {
        HistoryImport import(database, kPaths);
    }
    EXPECT_EQ(readsDone.load(), 2);
}

}  // namespace
