#include "tests/oracle/list_file_document.h"

#include <array>

#include "persist/decimal_text.h"
#include "persist/list_file_pass.h"
#include "persist/list_read_rules.h"

using namespace list_read;

namespace {

constexpr std::u16string_view kSection = kListSection;

// The shapes of a song group's keys, found once per load or save.
class GroupKeys {
public:
    explicit GroupKeys(const IniDocument& doc) {
        for (std::size_t k = 0; k < kGroupKeyCount; ++k)
            shapes[k] = doc.shape(kListSection, u"song", kGroupSuffixes[k]);
    }
    const IniDocument::Shape& operator[](GroupKey key) const {
        return shapes[static_cast<std::size_t>(key)];
    }

private:
    std::array<IniDocument::Shape, kGroupKeyCount> shapes{};
};

// A list file as the reader sees it: settings by name, group keys by number. Two sources
// answer alike: the document (merges and recoveries, which need it whole anyway) and the
// one-pass scan (every start).
class DocumentSource {
public:
    explicit DocumentSource(const IniDocument& doc) : doc(doc), keys(doc) {}
    // A group is looked up once for all its keys.
    using Group = std::uint32_t;
    Group group(std::uint32_t g) const { return g; }
    std::uint32_t settingInt(std::u16string_view name, std::int32_t fallback) const {
        return doc.readInt(kSection, name, fallback);
    }
    bool settingPresent(std::u16string_view name) const { return doc.rawValue(kSection, name).has_value(); }
    // Every key of the group has a line with '=' (by its whole name: exact for any value).
    bool groupWhole(std::uint32_t g) const {
        std::u16string name = u"song";
        name += Decimal(static_cast<std::int32_t>(g)).view();
        const std::size_t stem = name.size();
        for (std::u16string_view suffix : kGroupSuffixes) {
            name.resize(stem);
            name += suffix;
            if (!doc.rawValue(kSection, name)) return false;
        }
        return true;
    }
    std::optional<std::u16string_view> unendedLastKey() const { return doc.unendedLastKey(); }
    std::uint32_t groupInt(Group g, GroupKey key, std::int32_t fallback) const {
        return doc.readInt(keys[key], g, fallback);
    }
    std::u16string groupString(Group g, GroupKey key, std::size_t maxUnits) const {
        return doc.readString(keys[key], g, {}, maxUnits);
    }
    bool groupPresent(std::uint32_t g) const {
        for (std::size_t k = 0; k < kGroupKeyCount; ++k)
            if (doc.hasKey(keys[static_cast<GroupKey>(k)], g)) return true;
        return false;
    }
    // The groups below `total` that have any key, ascending: one walk over every key.
    std::vector<std::int32_t> presentGroups(std::int32_t total) const {
        std::vector<std::int32_t> present;
        doc.forEachKey(kSection, [&](std::u16string_view name) {
            const auto key = parseGroupKeyName(name);
            if (!key || key->group >= static_cast<std::uint32_t>(total)) return;
            // A file we wrote holds each group's keys together: most repeats end here.
            if (!present.empty() && present.back() == static_cast<std::int32_t>(key->group)) return;
            present.push_back(static_cast<std::int32_t>(key->group));
        });
        std::sort(present.begin(), present.end());
        present.erase(std::unique(present.begin(), present.end()), present.end());
        return present;
    }

private:
    const IniDocument& doc;
    GroupKeys keys;
};

}  // namespace

bool readListFile(const IniDocument& doc, PluginState& state, FileTime now) {
    return fillFromList(DocumentSource(doc), state, now);
}

std::vector<std::int32_t> applyListFileWrites(IniDocument& doc, const PluginState& state,
                                              FileTime now, bool& contentChanged) {
    std::vector<std::int32_t> writtenAs;
    const ListFileWrites plan = planListFileWrites(state, now, writtenAs);
    bool changed = false;
    for (const auto& [key, value] : plan.head) changed |= doc.setValue(kSection, key, value);

    // Room for the lines a first save adds: every key of the songs written in full.
    std::size_t fullLines = 0, fullUnits = 0;
    for (const ListFileWrites::Group& group : plan.groups) {
        if (!group.full) continue;
        fullLines += kGroupKeyCount;
        fullUnits += group.record->title.size() + group.record->path.size() + kGroupKeyCount * 24;
    }
    doc.reserve(fullLines, fullUnits);

    const GroupKeys keys(doc);
    std::u16string value;
    for (std::size_t i = 0; i < plan.groups.size(); ++i) {
        const ListFileWrites::Group& group = plan.groups[i];
        const std::uint32_t wanted = group.full ? kAllGroupKeys : kRatingKeys;
        for (GroupKey key : kGroupWriteOrder) {
            if (!(wanted & groupKeyBit(key))) continue;
            groupKeyValue(*group.record, key, value);
            changed |= doc.setValue(keys[key], static_cast<std::uint32_t>(i), value);
        }
    }
    for (std::size_t t = 0; t < plan.tail.size(); ++t) {
        if (t + 1 == plan.tail.size()) contentChanged = changed;
        changed |= doc.setValue(kSection, plan.tail[t].first, plan.tail[t].second);
    }
    return writtenAs;
}
