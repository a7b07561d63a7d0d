#include "model/list_file_keys.h"

#include <array>

namespace {

// Suffixes by length: every load and save asks for each of a million lines.
struct SuffixesOfLength {
    std::array<GroupKey, 5> keys{};
    std::size_t count = 0;
};
constexpr std::size_t kLongestSuffix = 10;
constexpr std::array<SuffixesOfLength, kLongestSuffix + 1> suffixesByLength() {
    std::array<SuffixesOfLength, kLongestSuffix + 1> table{};
    for (std::size_t k = 0; k < kGroupKeyCount; ++k) {
        SuffixesOfLength& row = table[kGroupSuffixes[k].size()];
        row.keys[row.count++] = static_cast<GroupKey>(k);
    }
    return table;
}
constexpr auto kSuffixesByLength = suffixesByLength();

// The suffixes are lower-case ASCII letters, onto which only their capitals fold: c | 0x20
// equals such a letter exactly when c is the letter or its capital.
std::optional<GroupKey> groupSuffix(const char16_t* suffix, std::size_t size) {
    if (size > kLongestSuffix) return std::nullopt;
    const SuffixesOfLength& row = kSuffixesByLength[size];
    for (std::size_t c = 0; c < row.count; ++c) {
        const char16_t* known = kGroupSuffixes[static_cast<std::size_t>(row.keys[c])].data();
        std::size_t i = 0;
        while (i < size && (suffix[i] | 0x20) == known[i]) ++i;
        if (i == size) return row.keys[c];
    }
    return std::nullopt;
}

}  // namespace

std::optional<GroupKeyName> parseGroupKeyName(std::u16string_view name) {
    const char16_t* p = name.data();
    const std::size_t size = name.size();
    if (size < 5 || (p[0] | 0x20) != u's' || (p[1] | 0x20) != u'o' || (p[2] | 0x20) != u'n' ||
        (p[3] | 0x20) != u'g')
        return std::nullopt;
    std::size_t i = 4;
    std::uint64_t number = 0;
    while (i < size && i < 14 && p[i] >= u'0' && p[i] <= u'9') number = number * 10 + (p[i++] - u'0');
    if (i == 4 || (i > 5 && p[4] == u'0') || number > 0x7FFFFFFFu) return std::nullopt;
    const auto key = groupSuffix(p + i, size - i);
    if (!key) return std::nullopt;
    return GroupKeyName{static_cast<std::uint32_t>(number), *key};
}
