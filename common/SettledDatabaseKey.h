#pragma once
// The key under which a result read from one database may be kept: while no import and no
// parse is pending, the database's path and the times it and its write-ahead log were last
// written (a baseline can parse a cluster again without an import); empty while anything is
// pending, when nothing may be kept. Imported text clusters keep their parse state in their own
// base info, not in a status table, so the pending parses are what tell.
//   SettledDatabaseKey("/x/cluster.db") -> "|13:/x/cluster.db|19:1766...|1:-"

#include <string>

namespace Vorn::Module {

std::string SettledDatabaseKey(const std::string& dbPath);

}  // namespace Vorn::Module
