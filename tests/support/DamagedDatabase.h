#pragma once
// Damage done to a database file on purpose, so that reading it ends in SQLite's "malformed"
// error part of the way through.

#include <string>

namespace Vorn::Test {

// Overwrites the file's last page with garbage: the rows written last become unreadable.
void GarbleLastPage(const std::string& path);

// Overwrites with garbage the middle leaf page of `table`, in key order (found through SQLite's
// page statistics): the table's first and last rows still read, a scan ends in an error.
void GarbleMiddleLeafOf(const std::string& path, const std::string& table);

}  // namespace Vorn::Test
