#include "persist/ini_rules.h"

#include <algorithm>

namespace {

std::u16string_view trimRight(std::u16string_view s) {
    std::size_t e = s.size();
    while (e > 0 && isProfileBlank(s[e - 1])) --e;
    return s.substr(0, e);
}

std::u16string_view trimLeft(std::u16string_view s) {
    std::size_t b = 0;
    while (b < s.size() && isProfileBlank(s[b])) ++b;
    return s.substr(b);
}

}  // namespace

std::u16string_view trimProfileBlanks(std::u16string_view s) { return trimLeft(trimRight(s)); }

bool trimmedNamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && foldProfileCase(a[i]) != foldProfileCase(b[i])) return false;
    }
    return true;
}

bool profileNamesEqual(std::u16string_view a, std::u16string_view b) {
    return trimmedNamesEqual(trimProfileBlanks(a), trimProfileBlanks(b));
}

std::u16string_view cutAtNul(std::u16string_view s) {
    const std::size_t nul = s.find(u'\0');
    return nul == std::u16string_view::npos ? s : s.substr(0, nul);
}

std::uint32_t parseProfileInt(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] <= u' ') ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        minus = s[i] == u'-';
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < s.size() && s[i] == u'0') {
        if (s[i + 1] == u'x') { base = 16; i += 2; }
        else if (s[i + 1] == u'o') { base = 8; i += 2; }
        else if (s[i + 1] == u'b') { base = 2; i += 2; }
    }
    std::uint32_t total = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        unsigned digit = 99;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'A' && c <= u'Z') digit = c - u'A' + 10;
        else if (c >= u'a' && c <= u'z') digit = c - u'a' + 10;
        if (digit >= base) break;
        total = total * base + digit;
    }
    return minus ? 0u - total : total;
}

std::u16string profileString(std::optional<std::u16string_view> stored,
                             std::u16string_view fallback, std::size_t maxUnits) {
    std::u16string_view value;
    if (stored) {
        value = stripProfileQuotes(*stored);
    } else {
        while (!fallback.empty() && fallback.back() == u' ') fallback.remove_suffix(1);
        value = stripProfileQuotes(cutAtNul(fallback));
    }
    if (value.size() > maxUnits) value = value.substr(0, maxUnits);
    return std::u16string(value);
}

std::uint32_t profileInt(std::optional<std::u16string_view> stored, std::int32_t fallback) {
    if (!stored) return static_cast<std::uint32_t>(fallback);
    const std::u16string_view value = stripProfileQuotes(*stored);
    if (value.empty()) return static_cast<std::uint32_t>(fallback);
    // The platform reads the text into a buffer of 30 first.
    return parseProfileInt(value.substr(0, 29));
}

LineParts describeProfileEntry(std::u16string_view line) {
    std::size_t first = 0, last = line.size();
    while (first < last && isProfileBlank(line[first])) ++first;
    while (last > first && isProfileBlank(line[last - 1])) --last;
    const std::size_t eq = line.substr(0, last).find(u'=', first);
    const bool nul = eq != std::u16string_view::npos &&
                     line.substr(eq, last - eq).find(u'\0') != std::u16string_view::npos;
    return profileLineParts(line.data(), first, eq, last, nul, true);
}

std::optional<std::u16string_view> unendedLastKeyName(std::u16string_view text, std::size_t start) {
    start = std::min(start, text.size());
    if (text.size() == start || ini_detail::isBreak(text.back())) return std::nullopt;
    const std::size_t lastBreak = text.find_last_of(u"\r\n");
    const std::size_t lineStart = lastBreak == std::u16string_view::npos || lastBreak < start ? start : lastBreak + 1;
    const ProfileLine line = parseProfileLine(text, lineStart);
    if (line.parts.kind != LineKind::Entry) return std::nullopt;
    return text.substr(lineStart + line.parts.nameOffset, line.parts.nameLength);
}

bool isStoredAs(std::u16string_view stored, std::u16string_view value) {
    const std::size_t quote = valueNeedsQuotes(value) ? 1 : 0;
    if (stored.size() != value.size() + 2 * quote) return false;
    if (quote && (stored.front() != u'"' || stored.back() != u'"')) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (stored[i + quote] != ini_detail::encodedUnit(value[i])) return false;
    }
    return true;
}
