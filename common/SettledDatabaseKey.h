#pragma once
// The key under which a result read from one database may be kept: the database's path and the
// times it and its write-ahead log were last written (a baseline can parse a cluster again
// without an import); empty while something that may still write the database is pending, when
// nothing may be kept.
//   SettledDatabaseKey("/x/cluster.db") -> "|13:/x/cluster.db|19:1766...|1:-"

#include <string>

namespace Vorn::Module {

// For results that also read the ranks' own data: empty while any import, card or parse is
// pending. Imported text clusters keep their parse state in their own base info, not in a status
// table, so the pending parses are what tell.
std::string SettledDatabaseKey(const std::string& dbPath);

// For results read from a cluster's own database alone, which only cluster parses write (a
// rank's parse writes the rank's databases): empty while any cluster parse is pending, kept
// while ranks still wait for their cards or parse.
std::string SettledClusterKey(const std::string& dbPath);

}  // namespace Vorn::Module
