#include "persist/list_file_storage_win32.h"

#include <algorithm>
#include <array>
#include <utility>

#include "plugin/win32_handles.h"

namespace {

std::u16string folderOf(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

bool processRuns(unsigned long pid) {
    if (pid == GetCurrentProcessId()) return false;  // no save of ours runs while we look
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's: leave it
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

std::uint64_t lastWriteOf(const std::u16string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win32FilePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

ReadStatus Win32ListFileStorage::read(const std::u16string& path, std::string& bytes) {
    ReadStatus status = ReadStatus::Failed;
    FileStamp stamp;
    retryWhileLocked(lockWaitMilliseconds, [&] {
        status = readWholeFile(path, kMaxFileBytes, bytes, &stamp);
        return status != ReadStatus::Failed;
    });
    if (status == ReadStatus::Ok) last = stamp;
    return status;
}

ReadStatus Win32ListFileStorage::readUnits(const std::u16string& path, std::u16string& units,
                                           std::size_t& byteCount) {
    ReadStatus status = ReadStatus::Failed;
    FileStamp stamp;
    retryWhileLocked(lockWaitMilliseconds, [&] {
        status = readWholeFile(path, kMaxFileBytes, units, byteCount, &stamp);
        return status != ReadStatus::Failed;
    });
    if (status == ReadStatus::Ok) last = stamp;
    return status;
}

bool Win32ListFileStorage::replace(const std::u16string& path, const std::string& bytes) {
    FileStamp written;
    if (!replaceFile(path, bytes, path + u".bak", &written)) return false;
    last = written;
    return true;
}

bool Win32ListFileStorage::replaceWith(const std::u16string& path, const ContentWriter& produce) {
    FileStamp written;
    if (!replaceFile(path, produce, path + u".bak", &written)) return false;
    last = written;
    return true;
}

std::vector<std::u16string> Win32ListFileStorage::leftovers(const std::u16string& path) const {
    std::vector<std::u16string> found;
    const std::u16string folder = folderOf(path);
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(win32FilePath(path + u".*.tmp").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::u16string name = folder + std::u16string(data.cFileName, data.cFileName + wcslen(data.cFileName));
        unsigned long pid = 0;
        if (isTemporaryName(path, name, &pid) && !processRuns(pid)) found.push_back(name);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
}

std::vector<std::u16string> Win32ListFileStorage::earlierCopies(const std::u16string& path) {
    std::vector<std::pair<std::uint64_t, std::u16string>> copies;
    const std::u16string backup = path + u".bak";
    if (const std::uint64_t time = lastWriteOf(backup)) copies.emplace_back(time, backup);
    for (std::u16string& name : leftovers(path)) copies.emplace_back(lastWriteOf(name), std::move(name));
    std::stable_sort(copies.begin(), copies.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::u16string> names;
    for (auto& copy : copies) names.push_back(std::move(copy.second));
    return names;
}

void Win32ListFileStorage::removeLeftovers(const std::u16string& path) {
    for (const std::u16string& name : leftovers(path)) DeleteFileW(win32FilePath(name).c_str());
}

bool Win32ListFileStorage::keepAside(const std::u16string& path) {
    const std::wstring source = win32FilePath(path);
    for (unsigned n = 1; n <= kMaxKeptAsideNames; ++n) {
        const std::wstring copy = win32FilePath(keptAsideName(path, n));
        bool taken = false;
        const bool copied = retryWhileLocked(lockWaitMilliseconds, [&] {
            if (CopyFileW(source.c_str(), copy.c_str(), TRUE)) return true;
            const DWORD error = GetLastError();
            taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
            return false;
        });
        if (taken) continue;
        if (!copied) return false;
        // CopyFileW leaves the data to the cache: on a crash right after the save's replace,
        // the copy could be empty where the original is gone.
        FileHandle file(CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file || !FlushFileBuffers(file.get())) {
            file.reset();
            DeleteFileW(copy.c_str());
            return false;
        }
        return true;
    }
    return false;
}

bool Win32ListFileStorage::roomToSave(std::size_t fileBytes) {
    // What a save holds at its peak, by buffer: the list read back, which it walks once, and
    // its bookkeeping of a few bytes a song with the piece of new bytes it hands on. A merge
    // with a list someone else changed holds more, and fails as any save may if that is
    // wanting; the next save tries again.
    const std::array<std::size_t, 2> buffers{fileBytes, fileBytes / 32 + (2u << 20)};
    std::array<void*, 3> held{};
    bool room = true;
    for (std::size_t i = 0; i < buffers.size() && room; ++i) {
        held[i] = VirtualAlloc(nullptr, buffers[i], MEM_RESERVE, PAGE_NOACCESS);
        room = held[i] != nullptr;
    }
    for (void* block : held)
        if (block) VirtualFree(block, 0, MEM_RELEASE);
    return room;
}
