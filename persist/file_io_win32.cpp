#include "persist/file_io_win32.h"

#include <algorithm>
#include <new>
#include <utility>

#include "win32/win32_handles.h"

namespace {

constexpr DWORD kChunk = 1u << 20;

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool lockError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

FileStamp stampOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    FileStamp stamp;
    if (!GetFileInformationByHandle(file, &info)) return stamp;
    stamp.exists = true;
    stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp.lastWrite = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.fileId = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return stamp;
}

// Opens the file to read it through, and tells its length: Missing or Failed as the reads
// answer, too large past maxBytes.
ReadStatus openToRead(const std::u16string& path, std::size_t maxBytes, FileHandle& file, std::size_t& length) {
    file.reset(CreateFileW(win32FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? ReadStatus::Missing
                                                                                : ReadStatus::Failed;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return ReadStatus::Failed;
    }
    length = static_cast<std::size_t>(size.QuadPart);
    return ReadStatus::Ok;
}

// Reads exactly `bytes` bytes into `data`, a megabyte at a time. False when the file shrank or
// failed under us (not the whole file), with the reason in GetLastError.
bool readExactly(HANDLE file, char* data, std::size_t bytes) {
    for (std::size_t done = 0; done < bytes;) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kChunk, bytes - done));
        DWORD got = 0;
        if (!ReadFile(file, data + done, want, &got, nullptr) || got == 0) {
            SetLastError(got == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_HANDLE_EOF : GetLastError());
            return false;
        }
        done += got;
    }
    return true;
}

template <class Buffer>
ReadStatus readWhole(const std::u16string& path, std::size_t maxBytes, Buffer& buffer, std::size_t& byteCount,
                     FileStamp* stamp) {
    buffer.clear();
    byteCount = 0;
    FileHandle file;
    std::size_t length = 0;
    if (const ReadStatus opened = openToRead(path, maxBytes, file, length); opened != ReadStatus::Ok) return opened;
    constexpr std::size_t kUnit = sizeof(typename Buffer::value_type);
    try {
        buffer.resize((length + kUnit - 1) / kUnit);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ReadStatus::Failed;
    }
    if (!readExactly(file.get(), reinterpret_cast<char*>(buffer.data()), length)) {
        const DWORD error = GetLastError();
        buffer.clear();
        SetLastError(error);
        return ReadStatus::Failed;
    }
    byteCount = length;
    if (stamp) *stamp = stampOf(file.get());
    return ReadStatus::Ok;
}

}  // namespace

std::u16string hexText(unsigned long long value) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

ReadStatus readWholeFile(const std::u16string& path, std::size_t maxBytes, std::string& bytes, FileStamp* stamp) {
    std::size_t byteCount = 0;
    return readWhole(path, maxBytes, bytes, byteCount, stamp);
}

ReadStatus readWholeFile(const std::u16string& path, std::size_t maxBytes, std::u16string& units,
                         std::size_t& byteCount, FileStamp* stamp) {
    return readWhole(path, maxBytes, units, byteCount, stamp);
}

ReadStatus readFileInPieces(const std::u16string& path, std::size_t maxBytes, std::size_t pieceBytes,
                            ListFileStorage::PieceReader& reader, FileStamp* stamp) {
    FileHandle file;
    std::size_t length = 0;
    if (const ReadStatus opened = openToRead(path, maxBytes, file, length); opened != ReadStatus::Ok) return opened;
    pieceBytes = std::max<std::size_t>(2, std::min<std::size_t>(pieceBytes, 1u << 30)) & ~std::size_t{1};
    // An exception of the reader (no memory for what it keeps) goes on to the caller.
    reader.begin(length);
    for (std::size_t done = 0; done < length;) {
        const std::size_t piece = std::min(pieceBytes, length - done);
        if (!readExactly(file.get(), reader.room(piece), piece)) return ReadStatus::Failed;
        reader.took(piece);
        done += piece;
    }
    if (stamp) *stamp = stampOf(file.get());
    return ReadStatus::Ok;
}

std::optional<FileStamp> fileStampOf(const std::u16string& path) {
    // No access asked for: only the attributes are read, whatever sharing another program chose.
    FileHandle file(CreateFileW(win32FilePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileStamp{};
        return std::nullopt;
    }
    const FileStamp stamp = stampOf(file.get());
    if (!stamp.exists) return std::nullopt;
    return stamp;
}

bool retryWhileLocked(DWORD milliseconds, const std::function<bool()>& attempt, bool deniedMeansLocked,
                      const std::function<void()>& onFirstWait) {
    const ULONGLONG start = GetTickCount64();
    for (bool waited = false;; waited = true) {
        if (attempt()) return true;
        const DWORD error = GetLastError();
        const bool locked = lockError(error) || (deniedMeansLocked && error == ERROR_ACCESS_DENIED);
        if (!locked || GetTickCount64() - start >= milliseconds) return false;
        if (!waited && onFirstWait) onFirstWait();
        Sleep(50);
        SetLastError(error);
    }
}

const std::u16string& thisComputerTag() {
    static const std::u16string tag = [] {
        wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        std::u16string out;
        if (GetComputerNameW(name, &size))
            for (DWORD i = 0; i < size; ++i) {
                const wchar_t c = name[i];
                const bool kept = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                                  c == L'-' || c == L'_';
                out += kept ? static_cast<char16_t>(c) : u'_';
            }
        return out.empty() ? std::u16string(u"PC") : out;
    }();
    return tag;
}

std::u16string FileReplacer::processStamp() {
    return thisComputerTag() + u"." + hexText(GetCurrentProcessId()) + u"-" + hexText(GetTickCount64()) + u"-";
}

bool FileReplacer::isTaggedName(std::u16string_view path, std::u16string_view candidate, std::u16string_view ending,
                                unsigned long* pid, std::u16string* computer) {
    if (candidate.size() <= path.size() + 1 + ending.size() || candidate.substr(0, path.size()) != path) return false;
    std::u16string_view rest = candidate.substr(path.size());
    if (rest.front() != u'.' || rest.substr(rest.size() - ending.size()) != ending) return false;
    rest = rest.substr(1, rest.size() - 1 - ending.size());
    std::u16string_view tag;
    if (const std::size_t dot = rest.find(u'.'); dot != std::u16string_view::npos) {
        tag = rest.substr(0, dot);
        rest.remove_prefix(dot + 1);
        if (tag.empty()) return false;
        for (char16_t c : tag)
            if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                  c == u'_'))
                return false;
    } else if (ending != u".tmp") {
        return false;  // only temporary files had names without the computer
    }
    // Three hex numbers separated by '-'.
    unsigned long long numbers[3] = {};
    for (int n = 0; n < 3; ++n) {
        std::size_t digits = 0;
        while (digits < rest.size() && digits < 16 &&
               ((rest[digits] >= u'0' && rest[digits] <= u'9') || (rest[digits] >= u'a' && rest[digits] <= u'f'))) {
            const char16_t c = rest[digits];
            numbers[n] = numbers[n] * 16 + static_cast<unsigned>(c <= u'9' ? c - u'0' : c - u'a' + 10);
            ++digits;
        }
        if (digits == 0) return false;
        rest.remove_prefix(digits);
        if (n < 2) {
            if (rest.empty() || rest.front() != u'-') return false;
            rest.remove_prefix(1);
        }
    }
    if (!rest.empty()) return false;
    if (pid) *pid = static_cast<unsigned long>(numbers[0]);
    if (computer) computer->assign(tag);
    return true;
}

bool FileReplacer::isTemporaryName(std::u16string_view path, std::u16string_view candidate, unsigned long* pid,
                                   std::u16string* computer) {
    return isTaggedName(path, candidate, u".tmp", pid, computer);
}

bool FileReplacer::writeBytes(HANDLE file, const char* data, DWORD size) noexcept {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

bool FileReplacer::flushFile(HANDLE file) noexcept { return FlushFileBuffers(file) != FALSE; }

bool FileReplacer::backUp(const std::wstring& target, const std::wstring& backup) noexcept {
    // The link shares the old file's data, so keeping it costs no copy; the rename that
    // follows then only takes the name away from it.
    if (!DeleteFileW(backup.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    return CreateHardLinkW(backup.c_str(), target.c_str(), nullptr) != FALSE;
}

bool FileReplacer::moveIntoPlace(const std::wstring& temp, const std::wstring& target) noexcept {
    return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

#ifndef REPLACEFILE_IGNORE_ACL_ERRORS
#define REPLACEFILE_IGNORE_ACL_ERRORS 0x00000004
#endif

bool FileReplacer::swapKeepingBackup(const std::wstring& temp, const std::wstring& target,
                                     const std::wstring& backup) noexcept {
    // Renames only (FAT32, exFAT, shares without links): the old list becomes the backup and
    // the new one takes its name, whatever the file's size.
    return ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(),
                        REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr) != FALSE;
}

bool FileReplacer::placeFile(const std::wstring& temp, const std::wstring& target, const std::wstring& backup) {
    bool ok = false;
    // Without a backup the old content goes; that is the caller's choice. A backup that
    // cannot be made does not stop the save: the new file is whole, and it is the
    // user's latest data.
    bool swapWithBackup = false;
    if (!backup.empty() && exists(target)) swapWithBackup = !backUp(target, backup);
    // A rename onto a file that another program holds open without delete sharing
    // fails as access denied; a read-only file fails the same way, for good.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool mayBeHeld = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
    ok = retryWhileLocked(
        lockWaitMilliseconds,
        [&] {
            if (!swapWithBackup) return moveIntoPlace(temp, target);
            if (swapKeepingBackup(temp, target, backup)) return true;
            // The old list could not be removed from its name: another program holds it.
            if (GetLastError() == ERROR_UNABLE_TO_REMOVE_REPLACED) SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        },
        mayBeHeld, lockWaitBegins);
    if (!ok && swapWithBackup && exists(target) && exists(temp)) {
        // A swap the volume refuses for another reason: the new file without a backup.
        ok = moveIntoPlace(temp, target);
    }
    if (!ok) failureCode = GetLastError();
    if (!ok && !exists(target)) {
        // The rename lost the old name without giving it the new file (a file system
        // that renames in two steps): put the new one in place, else the backup back.
        ok = moveIntoPlace(temp, target);
        if (!ok && !backup.empty() && exists(backup)) {
            if (!CreateHardLinkW(target.c_str(), backup.c_str(), nullptr))
                CopyFileW(backup.c_str(), target.c_str(), TRUE);
        }
    }

    return ok;
}

bool FileReplacer::replaceFile(const std::u16string& path, const std::string& bytes,
                               const std::u16string& backupPath, FileStamp* written) {
    return replaceFile(
        path,
        [&](const ListFileStorage::ContentSink& sink) {
            for (std::size_t done = 0; done < bytes.size(); done += kChunk)
                if (!sink(std::string_view(bytes).substr(done, kChunk))) return false;
            return true;
        },
        backupPath, written);
}

bool FileReplacer::replaceFile(const std::u16string& path, const ListFileStorage::ContentWriter& produce,
                               const std::u16string& backupPath, FileStamp* written) {
    const std::wstring target = win32FilePath(path);
    const std::wstring backup = backupPath.empty() ? std::wstring() : win32FilePath(backupPath);

    // A name of our own beside the target: the rename needs both on one volume.
    std::wstring temp;
    FileHandle file;
    // The computer's name as well as the process's id: two computers on one shared folder
    // must never take each other's file for a leftover.
    failureCode = 0;
    const std::u16string stamp = u"." + processStamp();
    std::u16string tempName;
    for (unsigned attempt = 0; attempt < 16 && !file; ++attempt) {
        tempName = path + stamp + hexText(attempt) + u".tmp";
        temp = win32FilePath(tempName);
        file.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && GetLastError() != ERROR_FILE_EXISTS) {
            failureCode = GetLastError();
            return false;
        }
    }
    if (!file) {
        failureCode = ERROR_FILE_EXISTS;
        return false;
    }

    bool ok = produce([&](std::string_view piece) {
        for (std::size_t done = 0; done < piece.size();) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(kChunk, piece.size() - done));
            if (!writeBytes(file.get(), piece.data() + done, chunk)) return false;
            done += chunk;
        }
        return true;
    });
    ok = ok && flushFile(file.get());
    FileStamp newStamp = ok ? stampOf(file.get()) : FileStamp{};
    ok = file.close() && ok;
    if (!ok) failureCode = GetLastError();
    const bool finished = ok;

    if (ok) {
        ok = placeFile(temp, target, backup);
    }
    keptTemp.clear();
    if (!ok) {
        const DWORD failure = failureCode ? failureCode : GetLastError();
        if (keepFinishedTemp && finished && exists(temp))
            keptTemp = tempName;
        else
            DeleteFileW(temp.c_str());
        failureCode = failure ? failure : ERROR_GEN_FAILURE;
        SetLastError(failureCode);
    }
    if (ok) failureCode = 0;
    if (ok && written) *written = newStamp;
    return ok;
}
