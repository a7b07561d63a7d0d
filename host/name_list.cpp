/*
 * Turns a NUL-separated UTF-16 list into strings and back.
 */
#include "host/name_list.h"

std::vector<std::u16string> readNameList(const char16_t* data, std::size_t maxNames, std::size_t maxChars) {
    std::vector<std::u16string> names;
    if (!data) return names;
    const char16_t* at = data;
    while (names.size() < maxNames) {
        std::size_t length = 0;
        while (length < maxChars && at[length] != u'\0') ++length;
        // A name counts only if its NUL lies within maxChars units: with maxChars 4, "abc" is
        // taken and "abcd" ends the reading.
        if (length == 0 || length == maxChars) break;
        names.emplace_back(at, length);
        at += length + 1;
    }
    return names;
}

std::u16string makeNameList(const std::vector<std::u16string>& names) {
    std::u16string list;
    for (const std::u16string& name : names) {
        list += name;
        list += u'\0';
    }
    list += u'\0';
    return list;
}
