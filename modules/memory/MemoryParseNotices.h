#pragma once
// The memory steps of the profiler-database import: the profiler's own memory tables need no
// conversion, so per rank the import only opens a memory database over the file, records
// here whether it opened, tells the front end, and undoes it all on a reset.
//
//   OnMemoryParseEnd("rank0", true, "/run/p.db")             -> record {rank0, /run/p.db, parsed}
//   SendMemoryParseCompletedEvent("rank0", "/run/p.db", true) -> "parse/memoryCompleted", isCluster true
//   SendMemoryParseCompletedEvent("", ...)                    -> "module.reset" of "memory"
//   ResetMemoryParseTasks()                                   -> no record, no memory database
//
// The records live in one process-wide registry behind a mutex of its own; the memory CSV
// import keeps its own.

#include <map>
#include <string>

#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

// "module.reset" of module "memory" with reset true: the memory views start over. Both memory
// imports send it for the empty file id.
void SendMemoryModuleReset();

}  // namespace Vorn::Module::Memory

namespace Vorn::Module::FullDb {

// A successful end records the rank (with the rank information the import recorded for the
// path and rank) or marks its existing record; a failed end does nothing.
void OnMemoryParseEnd(const std::string& fileId, bool success, const std::string& dbPath);
// "parse/memoryCompleted" of module "timeline" with the rank's record (a default record is
// entered for a rank without one); for the empty file id, the registry is emptied and
// "module.reset" of module "memory" is sent instead.
void SendMemoryParseCompletedEvent(const std::string& fileId, const std::string& dbPath, bool result);
// Forgets every record and drops every memory database from the database manager; each
// closes with its last holder.
void ResetMemoryParseTasks();

// Visible for testing: a copy of the registry.
std::map<std::string, Protocol::MemoryParseResult> GetMemoryParseResults();

}  // namespace Vorn::Module::FullDb
