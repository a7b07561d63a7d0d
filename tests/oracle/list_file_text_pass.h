#pragma once
// A save's walk over a list file's whole text, kept as an oracle: the plug-in writes through
// ListTextWriter and the layout (persist/list_layout.h); tests and fuzz targets hold those
// to this walk, and it in turn to the parsed document.
#include <cstddef>
#include <functional>
#include <string_view>

#include "persist/list_file_pass.h"

// Writes the file that setting `writes` onto `text` (from `start`) gives, UTF-16 LE with its
// mark and CR LF line ends, byte for byte what setting each key in turn on a parsed document
// and writing it whole gives, to `sink` in pieces of about chunkBytes; a null sink writes
// nothing and only answers `changed`. False when the sink refused a piece. `changed`: whether
// any value but the last setting's differs from the file's. A big text is walked in pieces on
// a few cores at once; `pieces` other than 0 sets their number, `threads` other than 0 how
// many walk at once.
bool writeListFilePass(std::u16string_view text, std::size_t start, const ListFileWrites& writes,
                       const std::function<bool(std::string_view bytes)>* sink, std::size_t chunkBytes,
                       bool& changed, std::size_t pieces = 0, std::size_t threads = 0);
