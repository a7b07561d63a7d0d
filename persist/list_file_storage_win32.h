#pragma once
// The list file on disk. A replace never leaves a half-written list behind, nor a moment
// without one (see FileReplacer), and keeps the previous list as "ml_ranqo_list.ini.bak".
// A list held open by another program (an indexer, a backup or sync tool) is waited for a
// few seconds at each read and save before the attempt counts as failed.
#include <windows.h>

#include <string>

#include "persist/file_io_win32.h"
#include "persist/list_file.h"

class Win32ListFileStorage : public ListFileStorage, protected FileReplacer {
public:
    // Larger files are not list files we wrote; reading them would only exhaust memory.
    static constexpr unsigned long long kMaxFileBytes = 512ull * 1024 * 1024;
    static constexpr DWORD kLockWaitMilliseconds = 5000;

    Win32ListFileStorage() { lockWaitMilliseconds = kLockWaitMilliseconds; }
    void setLockWait(DWORD milliseconds) { lockWaitMilliseconds = milliseconds; }

    ReadStatus read(const std::u16string& path, std::string& bytes) override;
    ReadStatus readUnits(const std::u16string& path, std::u16string& units,
                         std::size_t& byteCount) override;
    ReadStatus readPieces(const std::u16string& path, std::size_t pieceBytes, PieceReader& reader) override;
    bool replace(const std::u16string& path, const std::string& bytes) override;
    bool replaceWith(const std::u16string& path, const ContentWriter& produce) override;
    // In a 32-bit process a big list's save fails for want of address space rather than
    // memory: each of its largest buffers needs one contiguous run. Those runs are reserved
    // and released again at once; nothing is committed.
    bool roomToSave(std::size_t fileBytes) override;
    std::optional<FileStamp> lastStamp() const override { return last; }
    // The backup and the temporary files of saves that never finished, newest first.
    std::vector<std::u16string> earlierCopies(const std::u16string& path) override;
    // Temporary files of ours beside the list, unless the process that made them still runs
    // (another host on the same folder, in the middle of its save).
    void removeLeftovers(const std::u16string& path) override;
    std::optional<FileStamp> currentStamp(const std::u16string& path) override { return fileStampOf(path); }
    // A copy that never takes the name of a file that exists (the platform refuses it in the
    // same step), flushed before the save that follows may write over the original.
    bool keepAside(const std::u16string& path) override;
    bool keepReplaced(const std::u16string& path) override;

    // Records live in the user's own folder (the local application data's "Ranqo", which
    // answers when a network folder does not and may lie on another disk), else beside the
    // list; start-up looks in both.
    std::vector<KeptFile> sessionRecords(const std::u16string& path) override;
    bool writeSessionRecord(const std::u16string& path, const std::string& bytes, std::u16string& record) override;
    std::vector<KeptFile> unplacedSaves(const std::u16string& path) override;
    bool adoptSave(const std::u16string& path, const std::u16string& save) override;
    void removeFile(const std::u16string& path) override;
    void keepUnplacedSaves(std::function<void()> onLockWait) override {
        keepFinishedTemp = true;
        lockWaitBegins = std::move(onLockWait);
    }
    std::u16string keptSave() const override { return keptTemp; }
    std::uint32_t lastFailure() const override { return failureCode; }

    // The user's folder for records: tests put one of their own (empty: the user's own).
    static void setRecordFolder(std::u16string folder);
    static std::u16string recordFolder();

private:
    // Copies the file beside it under the first of nameFor(path, 1, 2...) that no file has.
    bool keepCopy(const std::u16string& path, std::u16string (*nameFor)(const std::u16string& path, unsigned n));
    struct Leftover {
        std::u16string path;
        std::u16string process;
        std::uint64_t lastWrite = 0;
    };
    std::vector<Leftover> leftovers(const std::u16string& path, std::u16string_view ending = u".tmp") const;
    std::optional<FileStamp> last;
};
