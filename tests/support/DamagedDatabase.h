#pragma once
// Damage done to a database file on purpose, so that reading it ends in SQLite's "malformed"
// error part of the way through. Each write of damage gives the file a new change counter, as
// another writer leaves it (open connections drop their cached pages), unless it says otherwise.

#include <cstdint>
#include <string>

namespace Vorn::Test {

// Overwrites the file's last page with garbage: the rows written last become unreadable.
void GarbleLastPage(const std::string& path);

// Overwrites with garbage the middle leaf page of `table`, in key order (found through SQLite's
// page statistics): the table's first and last rows still read, a scan ends in an error.
void GarbleMiddleLeafOf(const std::string& path, const std::string& table);

// Zeroes `count` leaf pages of the table or index `name`, from its middle leaf on, and leaves the
// change counter as it was (as a tool that writes bytes does).
void ZeroMiddleLeavesOf(const std::string& path, const std::string& name, int count);

// The record headers of the middle leaf page of `table` made to promise more bytes than their
// cells hold (every one-byte type a 57-byte blob), the page's layout kept: counting the rows and
// walking the pages succeed, reading a row's values fails.
void PromiseMoreThanHeldInLeafOf(const std::string& path, const std::string& table);

// The value of `column` in the row `rowid` of `table` made 20 KB long (so it spills onto overflow
// pages), then its first overflow page pointed past the end of the file: only reading that value
// fails.
void BreakOverflowChainOf(const std::string& path, const std::string& table, const std::string& column,
                          int64_t rowid);

// The index entries of the middle leaf page of `index` pointed at rows the table does not hold
// (each entry's row id raised to the largest its size stores), the page's layout kept: the index
// and the table each read whole, a read that goes from the index to the table fails.
void PointIndexLeafPastRows(const std::string& path, const std::string& index);

// The last cell pointer of the middle leaf page of the table or index `name` made to point at
// the cell before it, the page otherwise kept: two cells share bytes. Every read and count
// succeeds (the shared cell is read twice); only SQLite's check of the page sees it.
void AliasCellPointersInLeafOf(const std::string& path, const std::string& name);

// The file's first free-list trunk page pointed past the end of the file (it must have free
// pages): every read succeeds, the first write that takes a free page fails.
void PointFreeListPastEnd(const std::string& path);

// The file's modification time set to `modifiedNs` (nanoseconds since the epoch).
void SetModifiedNs(const std::string& path, int64_t modifiedNs);
int64_t ModifiedNs(const std::string& path);

}  // namespace Vorn::Test
