#include "view/selection_list.h"

#include <algorithm>
#include <new>

bool SelectionList::grow(std::int32_t needed) noexcept {
    if (needed > limit - kGrowth) return false;
    const std::int32_t newCapacity = needed + kGrowth;
    try {
        if (blocks.size() == blocks.capacity()) blocks.reserve(std::max<std::size_t>(8, blocks.size() * 2));
        const std::int32_t size = newCapacity - entryCapacity;
        Block block;
        block.entries.reset(new std::u16string[static_cast<std::size_t>(size)]);
        block.first = entryCapacity;
        block.size = size;
        blocks.push_back(std::move(block));  // cannot throw: room was reserved above
    } catch (...) {
        return false;
    }
    entryCapacity = newCapacity;
    return true;
}

bool SelectionList::append(std::u16string_view path) noexcept {
    if (entryCount == std::numeric_limits<std::int32_t>::max()) return false;
    const std::int32_t needed = entryCount + 1;
    if (needed >= entryCapacity && !grow(needed)) return false;
    try {
        std::u16string copy;
        copy.reserve(path.size() + 2);
        copy.append(path);
        copy.push_back(u'\0');
        copy.push_back(u'\0');
        *slot(entryCount) = std::move(copy);
    } catch (...) {
        return false;
    }
    ++entryCount;
    return true;
}

void SelectionList::clear() noexcept {
    for (Block& block : blocks)
        for (std::int32_t i = 0; i < block.size; ++i) std::u16string().swap(block.entries[static_cast<std::size_t>(i)]);
    entryCount = 0;
}

const std::u16string* SelectionList::slot(std::int32_t index) const {
    // The block whose first entry is the last one at or below index.
    auto after = std::upper_bound(blocks.begin(), blocks.end(), index,
                                  [](std::int32_t i, const Block& b) { return i < b.first; });
    const Block& block = *(after - 1);
    return &block.entries[static_cast<std::size_t>(index - block.first)];
}

std::u16string* SelectionList::slot(std::int32_t index) {
    return const_cast<std::u16string*>(static_cast<const SelectionList*>(this)->slot(index));
}

const char16_t* SelectionList::entry(std::int32_t index) const {
    if (index < 0 || index >= entryCount) return nullptr;
    return slot(index)->c_str();
}

std::u16string_view SelectionList::path(std::int32_t index) const {
    if (index < 0 || index >= entryCount) return {};
    const std::u16string& s = *slot(index);
    return std::u16string_view(s.data(), s.size() - 2);
}
