#pragma once
#include <string>
#include <string_view>

#include "model/services.h"

// The core's services backed by Win32: local time, file lookups, the ANSI code page.
const Services& platformServices();
// A path the host hands over in the ANSI code page, as UTF-16, with each part whose name lies
// outside the code page found again in its folder; as converted when that finds none.
std::u16string unicodePathFromAnsi(const char* path);
// Whether path names an existing folder.
bool folderExists(std::u16string_view path);
// The folder this DLL was loaded from, without a trailing backslash; empty if unknown.
std::u16string ownModuleFolder();
