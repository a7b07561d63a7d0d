#include "persist/list_file_storage_win32.h"

ReadStatus Win32ListFileStorage::read(const std::u16string& path, std::string& bytes) {
    return readWholeFile(path, kMaxFileBytes, bytes);
}

ReadStatus Win32ListFileStorage::readUnits(const std::u16string& path, std::u16string& units,
                                           std::size_t& byteCount) {
    return readWholeFile(path, kMaxFileBytes, units, byteCount);
}

bool Win32ListFileStorage::replace(const std::u16string& path, const std::string& bytes) {
    return replaceFile(path, bytes, path + u".bak");
}
