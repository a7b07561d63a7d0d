#include "win32/peer_text_win32.h"

#include <cstdint>
#include <cstring>

namespace {

bool readable(const MEMORY_BASIC_INFORMATION& info) {
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (info.Protect & kReadable) != 0;
}

}  // namespace

std::optional<std::size_t> boundedTextLength(const wchar_t* text, std::size_t maxUnits) noexcept {
    if (!text) return std::nullopt;
    auto at = reinterpret_cast<std::uintptr_t>(text);
    std::uintptr_t readableEnd = at;  // [text, readableEnd) is known to be readable
    for (std::size_t units = 0; units <= maxUnits; ++units) {
        // A unit may straddle two regions when the peer's pointer is odd: both must be readable.
        while (readableEnd - at < sizeof(wchar_t)) {
            MEMORY_BASIC_INFORMATION info{};
            if (!VirtualQuery(reinterpret_cast<const void*>(readableEnd), &info, sizeof info) || !readable(info))
                return std::nullopt;
            const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
            if (end <= readableEnd) return std::nullopt;  // the top of the address space
            readableEnd = end;
        }
        wchar_t unit;
        std::memcpy(&unit, reinterpret_cast<const void*>(at), sizeof unit);
        if (unit == L'\0') return units;
        at += sizeof(wchar_t);
    }
    return std::nullopt;
}
