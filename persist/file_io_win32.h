#pragma once
// Whole files on disk, for everything in this code base that reads or replaces one: the
// list file, the host's recent-plays table, and the reference host's own table.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/file_stamp.h"
#include "persist/list_file.h"
#include "win32/file_path_win32.h"

// Paths are UTF-16 and may be longer than MAX_PATH (see win32FilePath).

// The whole file into `bytes`, or into UTF-16 units (the last unit holding an odd last byte,
// byteCount saying how many bytes were read). Missing: no such file or folder. Failed: it
// exists but could not be read whole, or is larger than maxBytes; the buffer is then empty
// and the thread's last error says why. With `stamp`, the identity of what was read, taken
// from the same handle.
ReadStatus readWholeFile(const std::u16string& path, std::size_t maxBytes, std::string& bytes,
                         FileStamp* stamp = nullptr);
ReadStatus readWholeFile(const std::u16string& path, std::size_t maxBytes, std::u16string& units,
                         std::size_t& byteCount, FileStamp* stamp = nullptr);

// The same handed to `reader` a piece of at most pieceBytes at a time, so that no buffer of
// the file's size is needed. Failed part-way, the reader has had pieces that are void.
ReadStatus readFileInPieces(const std::u16string& path, std::size_t maxBytes, std::size_t pieceBytes,
                            ListFileStorage::PieceReader& reader, FileStamp* stamp = nullptr);

// The identity of the file now: exists false when there is none, nothing when it cannot be
// told (a lock, an access error).
std::optional<FileStamp> fileStampOf(const std::u16string& path);

// Puts new content in place of a file without ever leaving a moment with no file by that
// name: the bytes go to a temporary file of our own in the same folder and are flushed; the
// previous file is kept under the backup name (a hard link, then one rename); on a volume
// without hard links the platform's ReplaceFileW swaps the two and keeps the old one as the
// backup, so no save copies the previous file.
class FileReplacer {
public:
    virtual ~FileReplacer() = default;
    // False leaves the previous file as it was (and no temporary file behind). With
    // `written`, the identity of the file now in place.
    bool replaceFile(const std::u16string& path, const std::string& bytes,
                     const std::u16string& backupPath = {}, FileStamp* written = nullptr);
    // The same for content written piece by piece as `produce` hands it over.
    bool replaceFile(const std::u16string& path, const ListFileStorage::ContentWriter& produce,
                     const std::u16string& backupPath = {}, FileStamp* written = nullptr);

    // How long a file held open by another program (a sharing violation) is waited for,
    // in milliseconds, before the move gives up.
    DWORD lockWaitMilliseconds = 0;
    // Called once when a read or the move starts waiting out a lock (on the waiting thread).
    std::function<void()> lockWaitBegins;
    // A temporary file written and flushed whole whose move into place failed is kept
    // rather than deleted: it is the only whole copy of what the caller meant to save.
    bool keepFinishedTemp = false;
    // The system's error code of the last replaceFile that failed, 0 after one that worked.
    DWORD failureCode = 0;
    // The temporary file the last replaceFile kept (see keepFinishedTemp), or empty.
    std::u16string keptTemp;

    // The temporary files that replaceFile makes beside `path`:
    // path + ".<computer>.<pid>-<tick>-<n>.tmp", the numbers in lower-case hex, the computer's
    // name as thisComputerTag gives it; path + ".<pid>-<tick>-<n>.tmp" from earlier versions
    // answers an empty computer.
    static bool isTemporaryName(std::u16string_view path, std::u16string_view candidate,
                                unsigned long* pid = nullptr, std::u16string* computer = nullptr);
    // The same names with another ending (".session"): the tag and numbers between them.
    static bool isTaggedName(std::u16string_view path, std::u16string_view candidate, std::u16string_view ending,
                             unsigned long* pid, std::u16string* computer);
    // "<computer>.<pid>-<tick>-" for a name of this process made now.
    static std::u16string processStamp();

protected:
    // Seams for tests that make a step fail. Each returns false on failure with the thread's
    // last error set; names have been through win32FilePath.
    virtual bool writeBytes(HANDLE file, const char* data, DWORD size) noexcept;
    virtual bool flushFile(HANDLE file) noexcept;
    // Makes backup a second name of what target holds now (a hard link); target stays as it
    // is. False where the volume has no hard links.
    virtual bool backUp(const std::wstring& target, const std::wstring& backup) noexcept;
    // Renames temp to target, replacing it in one step.
    virtual bool moveIntoPlace(const std::wstring& temp, const std::wstring& target) noexcept;
    // The last step of a replace: the finished temp takes target's name (and keeps its
    // identity), the file there becoming the backup when one is named; waits out a lock for
    // lockWaitMilliseconds.
    bool placeFile(const std::wstring& temp, const std::wstring& target, const std::wstring& backup);
    // Puts temp in target's place and target under the backup name, by renames.
    virtual bool swapKeepingBackup(const std::wstring& temp, const std::wstring& target,
                                   const std::wstring& backup) noexcept;
};

// A number in lower-case hexadecimal digits, as the names of our temporary files carry it.
std::u16string hexText(unsigned long long value);

// This computer's name as it goes into file names: letters, digits, '-' and '_' kept, every
// other unit '_'; "PC" when the system gives none.
const std::u16string& thisComputerTag();

// Retries `attempt` while it fails with a sharing or lock violation (or, when the caller
// knows it can only mean that, access denied), for up to `milliseconds`. `onFirstWait` is
// called before the first pause.
bool retryWhileLocked(DWORD milliseconds, const std::function<bool()>& attempt, bool deniedMeansLocked = false,
                      const std::function<void()>& onFirstWait = {});
