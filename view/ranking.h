#pragma once
// The ranking order of the view: rating first (negative counted as 0), then the later play.
#include "model/song_store.h"

// Negative when a ranks first, positive when b does, 0 when both rank alike.
int compareRank(const SongRecord& a, const SongRecord& b);

// Sorts the list best first and writes each record's sort position. Records that rank alike
// may come in any order.
void rankRows(SongList& rows);
