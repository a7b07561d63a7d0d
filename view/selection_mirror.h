#pragma once
// The view's copy of which rows the list control shows selected, kept from the list's own
// change notifications (one row, every row, or a range of rows). Under Wine reading the
// selection back from the list costs a message for every selected row; the copy answers at
// once. It is trusted only while it agrees with the list on the row count and the number of
// selected rows (two messages); otherwise the list is read and the copy made afresh.
#include <cstdint>
#include <vector>

class SelectionMirror {
public:
    // `count` rows, none selected.
    void reset(std::int32_t count);
    // The list took a new row count: rows past it go unselected, new rows come unselected.
    void resize(std::int32_t count);
    // Rows from..to (both included, clipped to the rows there are) selected or not.
    void select(std::int32_t from, std::int32_t to, bool on);
    void selectAll(bool on);

    std::int32_t rowCount() const { return static_cast<std::int32_t>(rows.size()); }
    std::int32_t selectedCount() const { return selected; }
    // The selected rows in ascending order.
    std::vector<std::int32_t> selectedRows() const;

private:
    std::vector<char> rows;
    std::int32_t selected = 0;
};
