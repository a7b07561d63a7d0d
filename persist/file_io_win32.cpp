#include "persist/file_io_win32.h"

#include <algorithm>
#include <new>
#include <utility>

#include "plugin/win32_handles.h"

namespace {

constexpr DWORD kChunk = 1u << 20;

std::u16string hex(unsigned long long value) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool moveInto(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

template <class Buffer>
ReadStatus readWhole(const std::u16string& path, std::size_t maxBytes, Buffer& buffer, std::size_t& byteCount) {
    buffer.clear();
    byteCount = 0;
    const std::wstring name = win32FilePath(path);
    FileHandle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? ReadStatus::Missing
                                                                                : ReadStatus::Failed;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > maxBytes)
        return ReadStatus::Failed;
    const auto length = static_cast<std::size_t>(size.QuadPart);
    constexpr std::size_t kUnit = sizeof(typename Buffer::value_type);
    try {
        buffer.resize((length + kUnit - 1) / kUnit);
    } catch (const std::bad_alloc&) {
        return ReadStatus::Failed;
    }
    auto* data = reinterpret_cast<char*>(buffer.data());
    std::size_t done = 0;
    while (done < length) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kChunk, length - done));
        DWORD got = 0;
        if (!ReadFile(file.get(), data + done, want, &got, nullptr) || got == 0) {
            buffer.clear();
            return ReadStatus::Failed;  // shrank or failed under us: not the whole file
        }
        done += got;
    }
    byteCount = length;
    return ReadStatus::Ok;
}

}  // namespace

std::wstring win32FilePath(const std::u16string& path) {
    std::wstring p(path.begin(), path.end());
    if (p.size() < MAX_PATH || p.rfind(L"\\\\?\\", 0) == 0) return p;
    if (p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
        p[1] == L':' && p[2] == L'\\')
        return L"\\\\?\\" + p;
    if (p.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + p.substr(2);
    return p;
}

ReadStatus readWholeFile(const std::u16string& path, std::size_t maxBytes, std::string& bytes) {
    std::size_t byteCount = 0;
    return readWhole(path, maxBytes, bytes, byteCount);
}

ReadStatus readWholeFile(const std::u16string& path, std::size_t maxBytes, std::u16string& units,
                         std::size_t& byteCount) {
    return readWhole(path, maxBytes, units, byteCount);
}

bool FileReplacer::writeBytes(HANDLE file, const char* data, DWORD size) noexcept {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

bool FileReplacer::swapIn(const std::wstring& target, const std::wstring& temp,
                          const std::wstring& backup) noexcept {
    return ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr) != FALSE;
}

bool FileReplacer::replaceFile(const std::u16string& path, const std::string& bytes,
                               const std::u16string& backupPath) {
    const std::wstring target = win32FilePath(path);
    const std::wstring backup = backupPath.empty() ? std::wstring() : win32FilePath(backupPath);

    // A name of our own beside the target: the swap needs both on one volume.
    std::wstring temp;
    FileHandle file;
    const std::u16string stamp = u"." + hex(GetCurrentProcessId()) + u"-" + hex(GetTickCount64()) + u"-";
    for (unsigned attempt = 0; attempt < 16 && !file; ++attempt) {
        temp = win32FilePath(path + stamp + hex(attempt) + u".tmp");
        file.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (!file) return false;

    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(kChunk, bytes.size() - done));
        ok = writeBytes(file.get(), bytes.data() + done, chunk);
        done += chunk;
    }
    ok = ok && FlushFileBuffers(file.get());
    ok = file.close() && ok;

    if (ok) {
        if (!exists(target) || backup.empty()) {
            ok = moveInto(temp, target);
        } else if (!swapIn(target, temp, backup)) {
            switch (GetLastError()) {
            case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
                // The old file already moved aside (to the backup); the new one is still
                // under the temporary name. Put it in place, or the old one back.
                ok = moveInto(temp, target);
                if (!ok && !exists(target) && exists(backup))
                    MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
                break;
            default:  // ERROR_UNABLE_TO_REMOVE_REPLACED and the rest: nothing changed
                ok = false;
                break;
            }
        }
    }
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}
