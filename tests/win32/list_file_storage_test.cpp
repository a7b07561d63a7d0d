// The list file on disk: a replace is all or nothing, the previous list is kept as .bak,
// and every failure of the write or the swap leaves the old list whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "persist/list_file_storage_win32.h"
#include "test_support_win32.h"

namespace {

std::string contentOf(Win32ListFileStorage& storage, const std::u16string& path) {
    std::string bytes;
    EXPECT_EQ(storage.read(path, bytes), ReadStatus::Ok);
    return bytes;
}

// Fails the write after a given number of chunks, or stands in for ReplaceFileW.
class FaultyStorage : public Win32ListFileStorage {
public:
    int writesBeforeFailure = -1;
    std::function<bool(const std::wstring&, const std::wstring&, const std::wstring&)> swap;

protected:
    bool writeBytes(HANDLE file, const char* data, DWORD size) noexcept override {
        if (writesBeforeFailure == 0) {
            // Half a chunk reaches the disk, then the writer stops, as in a crash.
            DWORD written = 0;
            WriteFile(file, data, size / 2, &written, nullptr);
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        if (writesBeforeFailure > 0) --writesBeforeFailure;
        return Win32ListFileStorage::writeBytes(file, data, size);
    }
    bool swapIn(const std::wstring& target, const std::wstring& temp,
                const std::wstring& backup) noexcept override {
        return swap ? swap(target, temp, backup) : Win32ListFileStorage::swapIn(target, temp, backup);
    }
};

TEST(ListFileStorage, ReadsMissingAndWholeFiles) {
    TempFolder folder;
    Win32ListFileStorage storage;
    std::string bytes = "stale";
    EXPECT_EQ(storage.read(folder.file(L"none.ini"), bytes), ReadStatus::Missing);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(storage.read(folder.file(L"nodir\\none.ini"), bytes), ReadStatus::Missing);

    const std::string big(3u << 20, 'x');  // several read chunks
    ASSERT_TRUE(storage.replace(folder.file(L"a.ini"), big));
    EXPECT_EQ(contentOf(storage, folder.file(L"a.ini")), big);

    // A file held open without sharing cannot be read: that is a failure, not a first start.
    HANDLE locked = CreateFileW((folder.path + L"\\a.ini").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_EQ(storage.read(folder.file(L"a.ini"), bytes), ReadStatus::Failed);
    std::u16string units;
    std::size_t count = 0;
    EXPECT_EQ(storage.readUnits(folder.file(L"a.ini"), units, count), ReadStatus::Failed);
    CloseHandle(locked);

    // Into UTF-16 units: the same bytes, an odd last one in the last unit.
    const std::string odd = "\xFF\xFE" + std::string((3u << 20) + 1, 'y');
    ASSERT_TRUE(storage.replace(folder.file(L"b.ini"), odd));
    EXPECT_EQ(storage.readUnits(folder.file(L"b.ini"), units, count), ReadStatus::Ok);
    EXPECT_EQ(count, odd.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(units.data()), count), odd);
    EXPECT_EQ(storage.readUnits(folder.file(L"none.ini"), units, count), ReadStatus::Missing);
    EXPECT_EQ(count, 0u);
}

TEST(ListFileStorage, ReplaceKeepsThePreviousListAsBackup) {
    TempFolder folder;
    Win32ListFileStorage storage;
    const std::u16string list = folder.file(L"ml_ranqo_list.ini");
    ASSERT_TRUE(storage.replace(list, "one"));
    EXPECT_EQ(folder.files(), std::vector<std::wstring>{L"ml_ranqo_list.ini"});  // no backup of nothing
    ASSERT_TRUE(storage.replace(list, "two"));
    ASSERT_TRUE(storage.replace(list, "three"));
    EXPECT_EQ(contentOf(storage, list), "three");
    EXPECT_EQ(contentOf(storage, folder.file(L"ml_ranqo_list.ini.bak")), "two");
    EXPECT_EQ(folder.files().size(), 2u);  // no temporary file left
}

TEST(ListFileStorage, AFailedWriteOrSwapLeavesTheOldListWhole) {
    struct Case {
        const char* name;
        int writesBeforeFailure;
        DWORD swapError;  // 0: the real swap
    };
    const std::vector<Case> cases{
        {"writer stops in the first chunk", 0, 0},
        {"writer stops in a later chunk", 2, 0},
        {"swap changes nothing (1175)", -1, ERROR_UNABLE_TO_REMOVE_REPLACED},
        {"swap fails otherwise", -1, ERROR_ACCESS_DENIED},
    };
    const std::string next(5u << 20, 'n');
    for (const Case& c : cases) {
        TempFolder folder;
        FaultyStorage storage;
        const std::u16string list = folder.file(L"ml_ranqo_list.ini");
        ASSERT_TRUE(storage.replace(list, "old list"));
        storage.writesBeforeFailure = c.writesBeforeFailure;
        if (c.swapError) {
            storage.swap = [&](const std::wstring&, const std::wstring&, const std::wstring&) {
                SetLastError(c.swapError);
                return false;
            };
        }
        EXPECT_FALSE(storage.replace(list, next)) << c.name;
        EXPECT_EQ(contentOf(storage, list), "old list") << c.name;
        EXPECT_EQ(folder.files(), std::vector<std::wstring>{L"ml_ranqo_list.ini"}) << c.name;
    }
}

TEST(ListFileStorage, ASwapThatStoppedHalfwayIsCompleted) {
    // 1176 and 1177: the old list was moved to the backup name, the new one is still under
    // the temporary name.
    for (DWORD error : {DWORD{ERROR_UNABLE_TO_MOVE_REPLACEMENT}, DWORD{ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}}) {
        TempFolder folder;
        FaultyStorage storage;
        const std::u16string list = folder.file(L"ml_ranqo_list.ini");
        ASSERT_TRUE(storage.replace(list, "old list"));
        storage.swap = [&](const std::wstring& target, const std::wstring&, const std::wstring& backup) {
            MoveFileExW(target.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING);
            SetLastError(error);
            return false;
        };
        EXPECT_TRUE(storage.replace(list, "new list")) << error;
        EXPECT_EQ(contentOf(storage, list), "new list") << error;
        EXPECT_EQ(contentOf(storage, folder.file(L"ml_ranqo_list.ini.bak")), "old list") << error;
        EXPECT_EQ(folder.files().size(), 2u) << error;
    }
}

TEST(ListFileStorage, PathsLongerThanMaxPathWork) {
    TempFolder folder;
    std::wstring deep = folder.path;
    while (deep.size() < 400) {
        deep += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW(win32FilePath(std::u16string(deep.begin(), deep.end())).c_str(), nullptr));
    }
    const std::u16string list = std::u16string(deep.begin(), deep.end()) + u"\\ml_ranqo_list.ini";
    ASSERT_GT(list.size(), 259u);
    Win32ListFileStorage storage;
    ASSERT_TRUE(storage.replace(list, "first"));
    ASSERT_TRUE(storage.replace(list, "second"));
    EXPECT_EQ(contentOf(storage, list), "second");
    EXPECT_EQ(contentOf(storage, list + u".bak"), "first");
}

TEST(ListFileStorage, RoomToSaveIsTheAddressSpaceOfThisProcess) {
    // A 32-bit process has 2 GB of address space at most (4 GB when large-address aware):
    // the buffers of a 2 GB list's save never fit, those of a small one always do.
    Win32ListFileStorage storage;
    EXPECT_TRUE(storage.roomToSave(1u << 20));
    EXPECT_TRUE(storage.roomToSave(64u << 20));
    EXPECT_FALSE(storage.roomToSave(2000u << 20));
    // Nothing stays reserved: the answer is the same when asked again.
    EXPECT_TRUE(storage.roomToSave(64u << 20));
}

}  // namespace
