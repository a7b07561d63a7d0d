#pragma once
#include "model/recent_table.h"
#include "model/services.h"

// The core's services backed by Win32: local time, file lookups, the ANSI code page.
const Services& platformServices();
// Reads the host's recent-plays files by their 8-bit paths, refusing files over maxBytes.
TableByteSource recentTableByteSource();
