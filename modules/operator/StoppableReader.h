#pragma once
// A read-only connection of its own for a read that runs in the background from a file's
// opening on: it waits for a file locked by a writer of the import, and its statements end
// soon after `stopped` is set (a new opening does that, so a read of the file as it was ends).

#include <atomic>
#include <string>

#include "database/SqliteHandle.h"

namespace Vorn::Module::Summary {

// From now on a statement of `connection` ends as interrupted soon after `stopped` is set;
// `stopped` must outlive the connection.
void StopStepsWhenAsked(sqlite3* connection, const std::atomic<bool>& stopped);

// Null when the file cannot be opened. `stopped` must outlive the connection.
SqliteConnectionHandle OpenStoppableReader(const std::string& path, const std::atomic<bool>& stopped);

}  // namespace Vorn::Module::Summary
