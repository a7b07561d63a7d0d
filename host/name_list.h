#pragma once
// Reading the UTF-16 name lists that plug-ins hand the host (each name ended by a NUL, the
// list ended by an empty name), with bounds: a list that never ends is cut, never overrun
// further than the bounds allow.
#include <cstddef>
#include <string>
#include <vector>

// The names of the list at data, in order. A name that reaches maxChars without its NUL ends
// the reading and is not taken; at most maxNames names are read. A null list has no names.
std::vector<std::u16string> readNameList(const char16_t* data, std::size_t maxNames, std::size_t maxChars);

// The list form of names (each NUL-ended, then one more NUL), as the host hands it out.
std::u16string makeNameList(const std::vector<std::u16string>& names);
