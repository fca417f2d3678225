#pragma once
// SQLite's unix file layer takes full names of at most 512 bytes, but the file system allows
// 4096: a user's folder may be longer. This layer gives SQLite the short name
// "/proc/self/fd/<folder descriptor>/<file name>" for such a file, through a descriptor of its
// folder that stays open while the process runs (one per long folder, opened again when the
// folder at that path was replaced). Every other name is the unix layer's own.
//   "/data/<600 bytes>/run/x.db"  ->  "/proc/self/fd/17/x.db"   (and x.db-journal beside it)
//   "/data/run/x.db"              ->  "/data/run/x.db"          (as the unix layer writes it)
//
// Its files are the unix layer's, wrapped only to record the writes the file system refuses
// for want of room (StorageFaults), so that an import that fails after one can say "disk full".

namespace Vorn::Module {

// The layer's name for sqlite3_open_v2; registered (not as the default) on the first call.
const char* LongPathVfsName();

}  // namespace Vorn::Module
