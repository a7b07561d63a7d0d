#pragma once
// "%d" as the list file writes its numbers, without a locale or a stream: a save writes close
// to a million of them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Decimal {
public:
    explicit Decimal(std::int32_t value) {
        const bool negative = value < 0;
        std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        std::size_t at = digits.size();
        do {
            digits[--at] = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits[--at] = u'-';
        first = at;
    }
    std::u16string_view view() const { return {digits.data() + first, digits.size() - first}; }

private:
    std::array<char16_t, 12> digits{};
    std::size_t first = 0;
};

inline void appendDecimal(std::u16string& out, std::int32_t value) { out.append(Decimal(value).view()); }
