#include "persist/list_file_storage_win32.h"

#include <array>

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

bool Win32ListFileStorage::roomToSave(std::size_t fileBytes) {
    // What a save holds at its peak, by buffer: the list read back, its parsed lines (about
    // 0.4 of its bytes) and the new bytes. A save that holds less shrinks this table.
    const std::array<std::size_t, 3> buffers{fileBytes, fileBytes, fileBytes / 5 * 2};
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
