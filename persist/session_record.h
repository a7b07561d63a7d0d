#pragma once
// What a run did to the list, kept when its quit could not write the list (held by another
// program, a full disk, a folder that no longer answers) so that the next start adds it. A
// record is a small file in the list's own format: the run's settings, the plays and seconds
// it added since it last read or wrote the list, each song it added or touched, its
// counters as what it added, and the songs it cleared from the list. It also names the list it belongs to, that list's identity when
// the run last read or wrote it, and the save the quit finished but could not put in place.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/file_stamp.h"
#include "model/plugin_state.h"
#include "persist/ini_codec.h"

class ListFileScan;

struct SessionRecord {
    std::u16string listPath;
    std::optional<FileStamp> base;  // the list the run's counters were added to; none: unknown
    std::u16string save;            // the finished save of the same content, or empty
    // That save's identity when it was kept: a list found with it is that save, put in place.
    std::optional<FileStamp> saveStamp;
    // The run's settings, totals and songs, as a list file of them walked (its own copy of
    // the values), and the songs it cleared (path, when) in the order it cleared them.
    std::shared_ptr<const ListFileScan> list;
    std::vector<std::pair<std::u16string, FileTime>> cleared;
};

// Whether the run holds anything the list lacks: a play, a second, a new or changed song.
bool sessionHasChanges(const PluginState& state);

// The record of this run (UTF-16 LE with its mark). `save`: the finished save to name, with
// its identity as the storage tells it. `changes`, when given: sessionHasChanges(), from the
// same walk over the songs.
std::string sessionRecordBytes(const PluginState& state, FileTime now, const std::u16string& save = {},
                               const std::optional<FileStamp>& saveStamp = std::nullopt, bool* changes = nullptr);

// A record read back; nothing when it is not a whole record of the list at listPath.
std::optional<SessionRecord> parseSessionRecord(std::u16string units, std::size_t byteCount,
                                                const AnsiDecoder& ansi, const std::u16string& listPath);

// Adds the recorded run onto the state, which holds the list as this start read it: counts,
// seconds and ratings add onto the songs of the same path, songs the list lacks are appended
// as added by this run, the totals grow by the run's. The state's own bookkeeping of what the
// list holds stays, so the next save writes the sum and a later merge counts it as this
// run's. With takeSettings, the run's view settings replace the list's.
void addSessionRecord(const SessionRecord& record, PluginState& state, FileTime now, bool takeSettings);
