#include "view/search_text.h"

std::vector<std::u16string> splitSearchText(std::u16string_view text) {
    std::vector<std::u16string> tokens;
    std::u16string current;
    bool inQuotes = false;
    bool inWord = false;
    // Answers false when the token just ended was empty: the list ends there.
    auto endToken = [&] {
        if (current.empty()) return false;
        tokens.push_back(std::move(current));
        current.clear();
        return true;
    };
    for (char16_t unit : text) {
        if (unit == u' ' || unit == u'\t') {
            if (inQuotes) {
                current.push_back(unit);
            } else if (inWord) {
                inWord = false;
                if (!endToken()) return tokens;
            }
        } else if (unit == u'"') {
            inQuotes = !inQuotes;
            if (!inQuotes) {
                inWord = false;
                if (!endToken()) return tokens;
            }
        } else {
            current.push_back(unit);
            inWord = true;
        }
    }
    endToken();
    return tokens;
}

bool titleContains(std::u16string_view title, std::u16string_view token) {
    if (token.empty()) return true;
    if (token.size() > title.size()) return false;
    const char16_t first = asciiLower(token[0]);
    const std::size_t lastStart = title.size() - token.size();
    for (std::size_t at = 0; at <= lastStart; ++at) {
        if (asciiLower(title[at]) != first) continue;
        std::size_t i = 1;
        while (i < token.size() && asciiLower(title[at + i]) == asciiLower(token[i])) ++i;
        if (i == token.size()) return true;
    }
    return false;
}
