#pragma once
// The paths an action on the view's rows collected: one copy per song, each followed by two
// NULs, so that an entry reads as a list of file names ended by an empty name. The list owns
// the copies; nothing in it refers to a song record, so a rebuild or a removal while an
// action runs cannot leave it pointing at a destroyed one.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class SelectionList {
public:
    // How far the capacity grows past the needed count each time it has to grow.
    static constexpr std::int32_t kGrowth = 256;

    // capacityLimit: growth beyond this many entries fails as an exhausted heap does.
    explicit SelectionList(std::int32_t capacityLimit = std::numeric_limits<std::int32_t>::max())
        : limit(capacityLimit) {}
    SelectionList(const SelectionList&) = delete;
    SelectionList& operator=(const SelectionList&) = delete;

    // Adds a copy of path and its two NULs. When the count plus this entry reaches the
    // capacity, the capacity becomes that count plus kGrowth. Answers false, the list as it
    // was, when the list cannot grow or the copy cannot be made.
    bool append(std::u16string_view path) noexcept;
    // Drops every entry; the capacity stays for the next collection.
    void clear() noexcept;

    std::int32_t count() const { return entryCount; }
    std::int32_t capacity() const { return entryCapacity; }
    // Entry i: its path's units, a NUL, a second NUL. Null outside 0..count-1.
    const char16_t* entry(std::int32_t index) const;
    // Entry i's path alone.
    std::u16string_view path(std::int32_t index) const;

private:
    // Growth adds a block and moves nothing, so collecting n paths costs time in proportion
    // to n however often the capacity grows by kGrowth.
    struct Block {
        std::unique_ptr<std::u16string[]> entries;
        std::int32_t first = 0;  // index of its first entry
        std::int32_t size = 0;
    };
    const std::u16string* slot(std::int32_t index) const;
    std::u16string* slot(std::int32_t index);
    bool grow(std::int32_t needed) noexcept;

    std::vector<Block> blocks;
    std::int32_t entryCount = 0;
    std::int32_t entryCapacity = 0;
    std::int32_t limit;
};
