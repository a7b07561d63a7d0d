#pragma once
// The bytes of test files: ANSI text read as Latin-1 (the conversion the tests inject), and
// UTF-16 LE as the platform writes it.
#include <string>
#include <string_view>

inline std::u16string latin1(std::string_view bytes) {
    std::u16string out;
    for (unsigned char c : bytes) out.push_back(c);
    return out;
}

inline std::string utf16le(std::u16string_view text, bool bom = true) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}
