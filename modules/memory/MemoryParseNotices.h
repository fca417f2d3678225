#pragma once
// What the profiler-database parser tells the memory module about a rank's memory data:
// the end of its set-up, the "parse/memoryCompleted" event, and the reset of every memory
// database over profiler files.

#include <string>

namespace Vorn::Module::FullDb {

// Records the end of the rank's memory set-up (logged).
void OnMemoryParseEnd(const std::string& rankId, bool result, const std::string& path);
// Sends "parse/memoryCompleted" for the rank (hasMemory = result).
void SendMemoryParseCompletedEvent(const std::string& rankId, const std::string& dbPath, bool result,
                                   const std::string& message);
// Closes and forgets every memory database.
void ResetMemoryParseTasks();

}  // namespace Vorn::Module::FullDb
