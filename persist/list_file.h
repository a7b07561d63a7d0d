#pragma once
// The list file: settings, totals and one group of keys per kept song, in the section
// "ml_ex" of "ml_ranqo_list.ini" beside the plug-in. Read once at start, ageing the songs
// (list_file_read.cpp); merged with a list someone else wrote (list_file_merge.cpp); written
// at quit and by the autosave on the player's thread (list_file_save.cpp) or on its worker
// (list_file_autosave.h). Reading and writing are one pass each (list_file_pass.h, list_layout.h); the
// file itself is reached only through ListFileStorage, so tests run without Windows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "model/file_stamp.h"
#include "model/plugin_state.h"
#include "model/services.h"
#include "persist/ini_codec.h"
#include "persist/list_file_pass.h"

enum class ReadStatus { Ok, Missing, Failed };

struct ListFileStorage {
    virtual ~ListFileStorage() = default;
    // The whole file. Missing: no such file (a first start). Failed: it exists but could not
    // be read, so it must not be overwritten either.
    virtual ReadStatus read(const std::u16string& path, std::string& bytes) = 0;
    // The same, into UTF-16 units: byteCount bytes of `units` are the file (an odd last byte
    // in the last unit). A UTF-16 list then needs no second copy of its size. By default
    // through read().
    virtual ReadStatus readUnits(const std::u16string& path, std::u16string& units,
                                 std::size_t& byteCount);
    // The same, handed over in pieces of at most pieceBytes in order, each written into room
    // the reader gives, so that no buffer near the file's size is needed. The reader is told
    // the file's size before its first piece, and again when a read starts over (what it was
    // handed before then is void). By default through read().
    struct PieceReader {
        virtual ~PieceReader() = default;
        virtual void begin(std::uint64_t fileBytes) = 0;
        // Room for the next `bytes` bytes of the file.
        virtual char* room(std::size_t bytes) = 0;
        // The room just given now holds them.
        virtual void took(std::size_t bytes) = 0;
    };
    virtual ReadStatus readPieces(const std::u16string& path, std::size_t pieceBytes, PieceReader& reader);
    // Puts bytes in place of the file in one step; false leaves the previous file as it was.
    virtual bool replace(const std::u16string& path, const std::string& bytes) = 0;
    // The same for content that `produce` hands, piece by piece, to the sink it is given (false
    // from either side gives up). By default the pieces are gathered and handed to replace();
    // a storage that writes them as they come never holds the whole new file.
    using ContentSink = std::function<bool(std::string_view bytes)>;
    using ContentWriter = std::function<bool(const ContentSink& sink)>;
    virtual bool replaceWith(const std::u16string& path, const ContentWriter& produce);
    // Whether this process has the room a save of a list of fileBytes needs (its largest
    // buffers at once). Asked once the list is loaded; by default there is room.
    virtual bool roomToSave(std::size_t fileBytes);

    // The identity of what the last successful read or replace read or wrote; nothing when
    // this storage cannot tell (a save then treats the file as changed by someone else).
    virtual std::optional<FileStamp> lastStamp() const { return std::nullopt; }
    // When the list itself is missing at start: files of ours that may hold an earlier list
    // (the backup, temporary files left by a save that never finished), newest first. The
    // caller reads them in turn and takes the first that holds a whole list.
    virtual std::vector<std::u16string> earlierCopies(const std::u16string& /*path*/) { return {}; }
    // Removes the temporary files that saves which never finished left beside the list.
    virtual void removeLeftovers(const std::u16string& /*path*/) {}
    // The identity of the file now, without reading it; nothing when it cannot be told.
    virtual std::optional<FileStamp> currentStamp(const std::u16string& /*path*/) { return std::nullopt; }
    // Copies the file as it is now beside it, under the first keptAsideName that no file has
    // (never over one), so that a list the reader could not make out outlives the saves that
    // write over it. False when no copy was made; by default none can be.
    virtual bool keepAside(const std::u16string& /*path*/) { return false; }
    // The same under keptReplacedName, for a list that a start replaces with a newer one
    // found in another place (see list_home.h): whatever it held outlives the replace.
    virtual bool keepReplaced(const std::u16string& /*path*/) { return false; }

    // What a quit that could not write the list leaves for the next start (see
    // session_record.h): records of runs, and saves that were finished but never put in place.
    struct KeptFile {
        std::u16string path;
        std::u16string process;  // which run made it: files of one run share this
        std::uint64_t lastWrite = 0;
    };
    // Records of runs of this computer that have ended, for the list at `path`, oldest first.
    virtual std::vector<KeptFile> sessionRecords(const std::u16string& /*path*/) { return {}; }
    // Writes a run's record whole, in the user's own folder or else beside the list, under
    // `record` when that names one already, else under a new name it then holds. False
    // when no place takes it.
    virtual bool writeSessionRecord(const std::u16string& /*path*/, const std::string& /*bytes*/,
                                    std::u16string& /*record*/) {
        return false;
    }
    // Temporary files of saves beside the list whose run has ended, newest first.
    virtual std::vector<KeptFile> unplacedSaves(const std::u16string& /*path*/) { return {}; }
    // Puts such a save in place of the list, the list becoming the backup; false leaves both.
    virtual bool adoptSave(const std::u16string& /*path*/, const std::u16string& /*save*/) { return false; }
    virtual void removeFile(const std::u16string& /*path*/) {}

    // For quit's save: a save written whole that cannot be put in place is kept rather than
    // deleted (keptSave names it), and onLockWait is called when a step starts waiting out
    // another program's lock.
    virtual void keepUnplacedSaves(std::function<void()> /*onLockWait*/) {}
    virtual std::u16string keptSave() const { return {}; }
    // The system's error code of the last replace that failed.
    virtual std::uint32_t lastFailure() const { return 0; }
};

// The names a list kept aside takes, tried from n = 1 on: "ml_ranqo_list.ini.damaged", then
// "ml_ranqo_list.ini.damaged.2" and so on.
std::u16string keptAsideName(const std::u16string& path, unsigned n);
// The same for keepReplaced: "ml_ranqo_list.ini.replaced", "ml_ranqo_list.ini.replaced.2"...
std::u16string keptReplacedName(const std::u16string& path, unsigned n);
// How many names keepAside and keepReplaced try before they give up.
inline constexpr unsigned kMaxKeptAsideNames = 1000;

inline constexpr char16_t kListFileName[] = u"ml_ranqo_list.ini";
inline constexpr char16_t kListSection[] = u"ml_ex";
// Beyond this many groups a file can only be a hand-edited one: records are never made for
// more, whatever "total" says.
inline constexpr std::int32_t kMaxListFileSongs = 1'000'000;
// Groups below "total" without any key become records of zeros only in runs of at most this
// many between (or before) groups that are present; longer runs and everything behind the
// last present group make no record, so a far "total" or group number costs nothing.
inline constexpr std::int32_t kMaxFilledGroupGap = 256;

// The list file beside the plug-in: the host's 8-bit plug-in directory in the ANSI code page,
// then "\ml_ranqo_list.ini". No directory (null or empty) gives no path. A directory whose
// name lies outside the code page comes back with '?' in it and names no folder: when
// folderExists says so, the folder the DLL was loaded from (ownFolder) is used instead, which
// is the plug-in directory whatever its name.
std::optional<std::u16string> makeListFilePath(
    const char* pluginDirectoryAnsi, const Services& services,
    const std::function<bool(std::u16string_view folder)>& folderExists = {},
    std::u16string_view ownFolder = {});

// Ageing arithmetic, computed once per load from the saved minutes and now.
struct Ageing {
    double elapsedDays = 0.0;
    double decayFactor = 1.0;
    double countdownStep = 0.0;
};
Ageing computeAgeing(std::uint64_t nowMinutes, std::uint32_t savedMinutes);

// Reads settings, widths, totals and songs from state.listFilePath into the state, ageing
// ratings and newness countdowns. No path: nothing is read. A missing file gives the
// defaults. A list cut short before its "total" gives its whole groups from the first on. A
// file that is not empty but is no whole list as our saves leave one (no "total" or "secs":
// cut, in an encoding the reader does not know, without our section), or an 8-bit one whose
// text depends on the code page it was written in, is marked to be kept aside
// (ListFileStorage::keepAside) before the first save writes over it. A file that exists but cannot be read gives the defaults and drops the path, so
// that no save can overwrite the songs it still holds; so does a load that throws part-way
// (the exception goes on to the caller), and a list too large for this process to save
// again (storage.roomToSave): a list that loads but can never be written would lose every
// later play without a sign, while an empty view shows at once that the list was not taken,
// and the file stays as it is. A list this process has no room for (a bad_alloc on the way,
// or no room to save it) also clears the store and marks listFileSync.noRoom, for the shell
// to tell the user. The file is read through storage.readPieces, a piece of
// kListReadPieceBytes at a time, so no buffer of the list's size is needed.
void loadListFile(PluginState& state, const Services& services, ListFileStorage& storage);

// The quit save: writes the settings, totals and surviving songs (renumbered) onto the
// file's current content, keeping keys and sections we do not own, then destroys every
// record and drops the path, so a second save writes nothing. Answers whether the file was
// written; the records are released either way.
bool saveListFile(PluginState& state, const Services& services, ListFileStorage& storage);
// The same write, keeping the records (and the path) for the caller: what quit runs on its
// thread, which may still need them for a record of the run when the write fails. Once
// written, records that earlier runs left and this run took in are removed.
bool writeFinalListFile(PluginState& state, const Services& services, ListFileStorage& storage);
// Removes the records of earlier runs this run took in (after a write that holds them).
void forgetMergedSessions(PluginState& state, ListFileStorage& storage);

// The autosave: writes what saveListFile would, but keeps the records. Once written, every
// surviving record's list-file index is the group it was written to; a dropped record gets
// index -1, so a later save writes it in full if it survives then. Dirty flags are kept, so
// whatever changes after the autosave reaches the next save as it would without one. When
// the file already holds exactly this content (the save time aside) nothing is written.
// False when there is no path or the write failed (records untouched).
bool snapshotListFile(PluginState& state, const Services& services, ListFileStorage& storage);

// What a save sets for this state, in order, and the group each store record is written to
// (-1: dropped). A song the file holds as it was gets its rating keys alone, unless
// everyGroupWhole: the file written over holds no song (it went missing, or was emptied,
// since this run read it), and each gets every key. The records are the state's: the plan
// lives no longer than they do.
ListFileWrites planListFileWrites(const PluginState& state, FileTime now, std::vector<std::int32_t>& writtenAs,
                                  bool everyGroupWhole = false);

// Merges a list file that someone else changed since this run last read or wrote it (or that
// this run could not read at start) into the state. For songs both hold, the counts, seconds
// and rating this run added since then are added onto the file's; first and last play take
// the earlier and the later time. Songs of the file that the store lacks are appended, except
// those cleared here (ListFileSync::cleared) that the file does not show played after the
// clear. Songs of ours that the file lacks stay, except, when the file holds a whole list,
// those it held at this run's last read or write and this run has not played since: another
// player cleared them, and they leave the store too (the view list is then dropped, for the
// caller to rebuild, and the current song found again by its path).
void mergeListFile(const ListFileScan& scan, PluginState& state, FileTime now);
// The same for a list already read into `disk` (aged as the merge ages it: as this run aged
// its own list at start, or now when it never read one), whose records it takes. wholeList:
// the file held its "total", its save time and every group below total. `layout`, when
// given, is that file's, bound to disk's records: it comes out bound to the state's
// (rebindListLayout), so that a save onto the file merged need not read it again.
void mergeReadList(PluginState& disk, PluginState& state, bool wholeList, ListLayout* layout = nullptr);

// Fills the state from one walk over a list file's text, as loadListFile does; answers
// whether the list has "total" and "secs", as every save of ours leaves it. The records are
// filled in ranges on a few cores; `pieces` other than 0 sets how many. `made`, when given:
// records made already for groups 0, 1, ... (each with room for its title and path and
// nothing else set), taken for those groups instead of new ones; the rest are freed.
bool readListFile(const ListFileScan& scan, PluginState& state, FileTime now, std::size_t pieces = 0,
                  std::vector<std::unique_ptr<SongRecord>>* made = nullptr);
// A start whose list comes in pieces of at least this many units of text, and more than one,
// makes the records of the groups each piece holds while the later pieces are walked; smaller
// pieces are walked in less time than a thread takes to start.
inline constexpr std::size_t kMakeRecordsAheadUnits = 64u << 10;
// Whether the list walked is a whole list, as a save of ours writes one: the section, "total"
// and "secs", and every group below total with its first and last key. A save cut short (a
// crash while writing) lacks the groups at its end.
bool holdsWholeList(const ListFileScan& scan);
// The same for a file, read and walked a piece at a time, as the start reads the list.
bool holdsWholeList(const std::u16string& path, ListFileStorage& storage, const AnsiDecoder& ansi);
// Puts a copy of `from` in place of `to`, a piece at a time, so that no buffer of the file's
// size is needed: a long-running 32-bit player may have none. False when either side failed,
// or `from` is no longer the file `expected` names (it changed since it was read).
bool copyListFile(ListFileStorage& storage, const std::u16string& from, const std::u16string& to,
                  const std::optional<FileStamp>& expected = std::nullopt);
// A walk of a whole decoded list text for our section and settings; the text must outlive it.
ListFileScan scanListText(const DecodedUnits& text);

// The names the reader and the writer use besides the groups' keys.
std::vector<std::u16string_view> listFileSettingNames();
