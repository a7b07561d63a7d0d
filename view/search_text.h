#pragma once
// The search box's rules: its text split into tokens, and a title tested for one token.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The search box is read up to this many code units; the rest takes no part.
inline constexpr std::size_t kSearchTextLimit = 255;

// Blanks (space, tab) separate words; double quotes group words with their blanks into one
// token; a closing quote ends a token even when it is empty, and the first empty token ends
// the list, so `a "" b` searches for a alone. An unclosed quote runs to the end.
std::vector<std::u16string> splitSearchText(std::u16string_view text);

// Whether token occurs in title, ASCII A-Z taken equal to a-z and every other code unit
// compared exactly. The empty token is in every title; an empty title holds no other.
bool titleContains(std::u16string_view title, std::u16string_view token);

// A-Z to a-z; every other code unit as it is.
inline char16_t asciiLower(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}
