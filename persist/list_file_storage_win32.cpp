#include "persist/list_file_storage_win32.h"

#include <algorithm>
#include <array>
#include <utility>

#include <shlobj.h>

#include "persist/list_text_pieces.h"
#include "win32/win32_handles.h"

namespace {

std::u16string recordFolderOverride;

// Another computer's files are never taken for leftovers while they may be in use: a save
// takes seconds, so one begun this long ago has ended one way or another.
constexpr std::uint64_t kForeignLeftoverAge = 60ull * 60 * 10'000'000;  // an hour in FILETIME units

std::u16string fileNameOf(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string processTag(const std::u16string& computer, unsigned long pid) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    do {
        out.insert(out.begin(), digits[pid & 0xF]);
        pid >>= 4;
    } while (pid != 0);
    return computer + u"." + out;
}

std::uint64_t nowFileTime() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

// Keeps the trailing separator, so a bare file name can be appended: "a\b.ini" gives "a\". A path
// without a separator gives an empty string, and the result stays relative.
std::u16string folderOf(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

bool processRuns(unsigned long pid) {
    if (pid == GetCurrentProcessId()) return false;  // no save of ours runs while we look
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's: leave it
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it proves nothing and the exit code decides.
    const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

// The two halves joined into one number, so that a later time compares greater; 0 means the
// attributes could not be read.
std::uint64_t lastWriteOf(const std::u16string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win32FilePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

ReadStatus Win32ListFileStorage::read(const std::u16string& path, std::string& bytes) {
    ReadStatus status = ReadStatus::Failed;
    FileStamp stamp;
    retryWhileLocked(
        lockWaitMilliseconds,
        [&] {
            status = readWholeFile(path, kMaxFileBytes, bytes, &stamp);
            return status != ReadStatus::Failed;
        },
        false, lockWaitBegins);
    if (status == ReadStatus::Ok) last = stamp;
    return status;
}

ReadStatus Win32ListFileStorage::readUnits(const std::u16string& path, std::u16string& units,
                                           std::size_t& byteCount) {
    ReadStatus status = ReadStatus::Failed;
    FileStamp stamp;
    retryWhileLocked(
        lockWaitMilliseconds,
        [&] {
            status = readWholeFile(path, kMaxFileBytes, units, byteCount, &stamp);
            return status != ReadStatus::Failed;
        },
        false, lockWaitBegins);
    if (status == ReadStatus::Ok) last = stamp;
    return status;
}

ReadStatus Win32ListFileStorage::readPieces(const std::u16string& path, std::size_t pieceBytes,
                                            PieceReader& reader) {
    ReadStatus status = ReadStatus::Failed;
    FileStamp stamp;
    retryWhileLocked(
        lockWaitMilliseconds,
        [&] {
            status = readFileInPieces(path, kMaxFileBytes, pieceBytes, reader, &stamp);
            return status != ReadStatus::Failed;
        },
        false, lockWaitBegins);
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

std::vector<Win32ListFileStorage::Leftover> Win32ListFileStorage::leftovers(const std::u16string& path,
                                                                           std::u16string_view ending) const {
    std::vector<Leftover> found;
    const std::u16string folder = folderOf(path);
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(win32FilePath(path + u".*" + std::u16string(ending)).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    const std::uint64_t now = nowFileTime();
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::u16string name = folder + std::u16string(data.cFileName, data.cFileName + wcslen(data.cFileName));
        unsigned long pid = 0;
        std::u16string computer;
        if (!isTaggedName(path, name, ending, &pid, &computer)) continue;
        const std::uint64_t created =
            (std::uint64_t{data.ftCreationTime.dwHighDateTime} << 32) | data.ftCreationTime.dwLowDateTime;
        // Names without a computer come from earlier versions, which ran on this one.
        const bool ours = computer.empty() || computer == thisComputerTag();
        if (ours ? processRuns(pid) : now < created + kForeignLeftoverAge) continue;
        const std::uint64_t written =
            (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
        found.push_back({name, processTag(computer, pid), written});
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
}

std::vector<std::u16string> Win32ListFileStorage::earlierCopies(const std::u16string& path) {
    std::vector<std::pair<std::uint64_t, std::u16string>> copies;
    const std::u16string backup = path + u".bak";
    if (const std::uint64_t time = lastWriteOf(backup)) copies.emplace_back(time, backup);
    for (Leftover& left : leftovers(path)) copies.emplace_back(left.lastWrite, std::move(left.path));
    std::stable_sort(copies.begin(), copies.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::u16string> names;
    for (auto& copy : copies) names.push_back(std::move(copy.second));
    return names;
}

void Win32ListFileStorage::removeLeftovers(const std::u16string& path) {
    for (const Leftover& left : leftovers(path)) DeleteFileW(win32FilePath(left.path).c_str());
}

bool Win32ListFileStorage::keepAside(const std::u16string& path) { return keepCopy(path, keptAsideName); }

bool Win32ListFileStorage::keepReplaced(const std::u16string& path) { return keepCopy(path, keptReplacedName); }

bool Win32ListFileStorage::keepCopy(const std::u16string& path,
                                    std::u16string (*nameFor)(const std::u16string& path, unsigned n)) {
    const std::wstring source = win32FilePath(path);
    for (unsigned n = 1; n <= kMaxKeptAsideNames; ++n) {
        const std::wstring copy = win32FilePath(nameFor(path, n));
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

void Win32ListFileStorage::setRecordFolder(std::u16string folder) { recordFolderOverride = std::move(folder); }

std::u16string Win32ListFileStorage::recordFolder() {
    if (!recordFolderOverride.empty()) return recordFolderOverride;
    wchar_t base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base)))
        return {};
    std::u16string folder(base, base + wcslen(base));
    folder += u"\\Ranqo";
    if (!CreateDirectoryW(win32FilePath(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
    return folder;
}

std::vector<ListFileStorage::KeptFile> Win32ListFileStorage::sessionRecords(const std::u16string& path) {
    std::vector<KeptFile> records;
    std::vector<std::u16string> stems{path};
    const std::u16string folder = recordFolder();
    const std::u16string inFolder = folder + u"\\" + fileNameOf(path);
    // A list that lives in that folder itself has its records there once.
    if (!folder.empty() && CompareStringOrdinal(reinterpret_cast<LPCWCH>(inFolder.c_str()), -1,
                                                reinterpret_cast<LPCWCH>(path.c_str()), -1, TRUE) != CSTR_EQUAL)
        stems.push_back(inFolder);
    for (const std::u16string& stem : stems)
        for (Leftover& left : leftovers(stem, u".session"))
            // Only this computer's: another one's start adds its own, from its own folder.
            if (left.process.rfind(thisComputerTag() + u".", 0) == 0)
                records.push_back({std::move(left.path), std::move(left.process), left.lastWrite});
    std::stable_sort(records.begin(), records.end(),
                     [](const KeptFile& a, const KeptFile& b) { return a.lastWrite < b.lastWrite; });
    return records;
}

bool Win32ListFileStorage::writeSessionRecord(const std::u16string& path, const std::string& bytes,
                                              std::u16string& record) {
    // A record is ours alone: no lock to wait for, and one that is not written whole is no
    // record. What the list's last replace left to say stays as it was.
    const DWORD wait = std::exchange(lockWaitMilliseconds, 0);
    const bool keep = std::exchange(keepFinishedTemp, false);
    const DWORD failure = failureCode;
    const std::u16string kept = keptTemp;
    std::vector<std::u16string> names;
    if (!record.empty()) {
        names.push_back(record);
    } else {
        const std::u16string stamp = u"." + processStamp() + u"0.session";
        const std::u16string folder = recordFolder();
        if (!folder.empty()) names.push_back(folder + u"\\" + fileNameOf(path) + stamp);
        names.push_back(path + stamp);
    }
    bool written = false;
    for (const std::u16string& name : names) {
        if (replaceFile(name, bytes)) {
            record = name;
            written = true;
            break;
        }
    }
    lockWaitMilliseconds = wait;
    keepFinishedTemp = keep;
    failureCode = failure;
    keptTemp = kept;
    return written;
}

std::vector<ListFileStorage::KeptFile> Win32ListFileStorage::unplacedSaves(const std::u16string& path) {
    std::vector<KeptFile> saves;
    // Another computer's save is that computer's to take back, by the record it keeps there.
    for (Leftover& left : leftovers(path))
        if (left.process.rfind(thisComputerTag() + u".", 0) == 0 || left.process.rfind(u".", 0) == 0)
            saves.push_back({std::move(left.path), std::move(left.process), left.lastWrite});
    std::stable_sort(saves.begin(), saves.end(),
                     [](const KeptFile& a, const KeptFile& b) { return a.lastWrite > b.lastWrite; });
    return saves;
}

bool Win32ListFileStorage::adoptSave(const std::u16string& path, const std::u16string& save) {
    std::optional<FileStamp> stamp = fileStampOf(save);
    if (!stamp || !stamp->exists) return false;
    if (!placeFile(win32FilePath(save), win32FilePath(path), win32FilePath(path + u".bak"))) return false;
    last = *stamp;
    return true;
}

void Win32ListFileStorage::removeFile(const std::u16string& path) { DeleteFileW(win32FilePath(path).c_str()); }

bool Win32ListFileStorage::roomToSave(std::size_t fileBytes) {
    // What a save holds at its peak, by buffer: a piece of the list read back (no save reads
    // it in one block), and its bookkeeping of a few bytes a song with the piece of new bytes
    // it hands on. The list's own size in one block is never needed, so a fragmented address
    // space with room for these takes any list the start could read. (An 8-bit list's pieces
    // decode to twice their size, but the first save turns it into UTF-16.) A merge with a
    // list someone else changed holds more, and fails as any save may if that is wanting;
    // the next save tries again.
    const std::array<std::size_t, 2> buffers{kListReadPieceBytes + kListReadPieceBytes / 16 + (64u << 10),
                                             fileBytes / 32 + (2u << 20)};
    std::array<void*, buffers.size()> held{};
    bool room = true;
    for (std::size_t i = 0; i < buffers.size() && room; ++i) {
        held[i] = VirtualAlloc(nullptr, buffers[i], MEM_RESERVE, PAGE_NOACCESS);
        room = held[i] != nullptr;
    }
    for (void* block : held)
        if (block) VirtualFree(block, 0, MEM_RELEASE);
    return room;
}
