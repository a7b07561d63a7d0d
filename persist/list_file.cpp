#include "persist/list_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "model/list_file_keys.h"
#include "persist/ini_rules.h"
#include "persist/list_file_internal.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout.h"
#include "persist/list_read_rules.h"
#include "persist/session_record.h"
#include "persist/list_text_pieces.h"

using namespace list_file_detail;
using namespace list_read;

std::vector<std::u16string_view> listFileSettingNames() {
    std::vector<std::u16string_view> names{kSortDirectionKey, kSortColumnKey};
    for (const ShowKey& show : kShowKeys) names.push_back(show.key);
    for (std::u16string_view key : kWidthKeys) names.push_back(key);
    for (std::u16string_view key : {kPlayTimeKey, kPlaysKey, kTotalKey, kSavedMinutesKey}) names.push_back(key);
    return names;
}

std::optional<std::u16string> makeListFilePath(
    const char* pluginDirectoryAnsi, const Services& services,
    const std::function<bool(std::u16string_view folder)>& folderExists,
    std::u16string_view ownFolder) {
    // An empty answer would put the list at the root of the current drive.
    if (!pluginDirectoryAnsi || !*pluginDirectoryAnsi || !services.ansiToUtf16) return std::nullopt;
    std::u16string path = services.ansiToUtf16(pluginDirectoryAnsi);
    if (path.empty()) return std::nullopt;
    if (folderExists && !ownFolder.empty() && !folderExists(path)) path.assign(ownFolder);
    path += u'\\';
    path += kListFileName;
    return path;
}

Ageing computeAgeing(std::uint64_t nowMinutes, std::uint32_t savedMinutes) {
    Ageing ageing;
    // A save "in the future" (clock set back, time zone changed) ages by nothing.
    const std::uint64_t elapsedMinutes = nowMinutes > savedMinutes ? nowMinutes - savedMinutes : 0;
    ageing.elapsedDays = static_cast<double>(elapsedMinutes) / 60.0 / 24.0;
    ageing.decayFactor = std::pow(0.8, std::pow(ageing.elapsedDays, 0.5));
    ageing.countdownStep = ageing.elapsedDays > 1.0 ? 1.0 : ageing.elapsedDays;
    return ageing;
}

ReadStatus ListFileStorage::readUnits(const std::u16string& path, std::u16string& units,
                                     std::size_t& byteCount) {
    std::string bytes;
    const ReadStatus status = read(path, bytes);
    units.assign((bytes.size() + 1) / 2, u'\0');
    if (!bytes.empty()) std::memcpy(units.data(), bytes.data(), bytes.size());
    byteCount = bytes.size();
    return status;
}

ReadStatus ListFileStorage::readPieces(const std::u16string& path, std::size_t pieceBytes, PieceReader& reader) {
    std::string bytes;
    const ReadStatus status = read(path, bytes);
    if (status != ReadStatus::Ok) return status;
    pieceBytes = std::max<std::size_t>(pieceBytes, 1);
    reader.begin(bytes.size());
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min(pieceBytes, bytes.size() - done);
        std::memcpy(reader.room(n), bytes.data() + done, n);
        reader.took(n);
        done += n;
    }
    return status;
}

bool ListFileStorage::roomToSave(std::size_t) { return true; }

namespace {

std::u16string keptName(const std::u16string& path, std::u16string_view kind, unsigned n) {
    std::u16string name = path + u".";
    name += kind;
    if (n > 1) {
        name += u'.';
        name += Decimal(static_cast<std::int32_t>(n)).view();
    }
    return name;
}

}  // namespace

std::u16string keptAsideName(const std::u16string& path, unsigned n) { return keptName(path, u"damaged", n); }
std::u16string keptReplacedName(const std::u16string& path, unsigned n) { return keptName(path, u"replaced", n); }

bool ListFileStorage::replaceWith(const std::u16string& path, const ContentWriter& produce) {
    std::string bytes;
    if (!produce([&](std::string_view piece) {
            bytes.append(piece);
            return true;
        }))
        return false;
    return replace(path, bytes);
}

