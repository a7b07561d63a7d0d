#include "view/selection_mirror.h"

#include <algorithm>

void SelectionMirror::reset(std::int32_t count) {
    rows.assign(static_cast<std::size_t>(std::max<std::int32_t>(count, 0)), 0);
    selected = 0;
}

void SelectionMirror::resize(std::int32_t count) {
    const auto size = static_cast<std::size_t>(std::max<std::int32_t>(count, 0));
    if (size < rows.size()) selected -= static_cast<std::int32_t>(std::count(rows.begin() + static_cast<std::ptrdiff_t>(size), rows.end(), 1));
    rows.resize(size, 0);
}

void SelectionMirror::select(std::int32_t from, std::int32_t to, bool on) {
    from = std::max<std::int32_t>(from, 0);
    to = std::min<std::int32_t>(to, rowCount() - 1);
    const char value = on ? 1 : 0;
    for (std::int32_t row = from; row <= to; ++row) {
        char& state = rows[static_cast<std::size_t>(row)];
        if (state == value) continue;
        state = value;
        selected += on ? 1 : -1;
    }
}

void SelectionMirror::selectAll(bool on) {
    std::fill(rows.begin(), rows.end(), on ? 1 : 0);
    selected = on ? rowCount() : 0;
}

std::vector<std::int32_t> SelectionMirror::selectedRows() const {
    std::vector<std::int32_t> out;
    out.reserve(static_cast<std::size_t>(selected));
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row]) out.push_back(static_cast<std::int32_t>(row));
    return out;
}
