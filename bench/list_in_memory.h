#pragma once
// A list file held in memory for the native benchmarks of its reading and saving: one file
// that nobody else writes, so every save finds it as it left it, and the services a load and
// a save ask for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persist/list_file.h"

inline constexpr std::uint64_t kNowMinutes = 221'878'080ull;  // 2024-01-01 00:00, local minutes since 1601

inline std::u16string latin1(std::string_view bytes) {
    std::u16string out;
    for (unsigned char c : bytes) out.push_back(c);
    return out;
}

struct MemoryStorage : ListFileStorage {
    std::string content;
    bool exists = false;
    ReadStatus read(const std::u16string&, std::string& bytes) override {
        if (!exists) return ReadStatus::Missing;
        bytes = content;
        return ReadStatus::Ok;
    }
    bool replace(const std::u16string&, const std::string& bytes) override {
        content = bytes;
        exists = true;
        return true;
    }
    std::optional<FileStamp> lastStamp() const override { return FileStamp{exists, 0, 1, 1, 1}; }
    // A generated list is whole: nothing is ever kept aside, so there is nothing to hold.
    bool keepAside(const std::u16string&) override { return true; }
};

inline Services services() {
    Services s;
    s.localNow = [] { return FileTime::from(kNowMinutes * kFileTimeUnitsPerMinute); };
    s.ansiToUtf16 = latin1;
    return s;
}
