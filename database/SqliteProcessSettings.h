#pragma once
// Process-wide SQLite settings, applied once at the backend's start.

namespace Vorn::Module {

// Turns off SQLite's memory statistics: with them on, every allocation of every connection
// takes one process-wide mutex, which parallel imports queue on. Must run before SQLite is
// first used (before sqlite3_initialize); false when SQLite refused it because it already runs.
bool DisableSqliteMemoryStatistics();

}  // namespace Vorn::Module
