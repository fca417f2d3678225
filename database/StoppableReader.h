#pragma once
// Statements that end when their read is told to stop, and make room for the requests while they
// run: every connection the backend opens steps its statements through one progress handler,
// which pauses a read ahead that no request waits for while a request is being handled
// (ReadAhead::YieldPoint). A read that can be stopped adds its stop flag:
//
//   auto connection = OpenStoppableReader(path, stopped);   // a read of its own
//   StopStepsWhenAsked(sqlite3_db_handle(statement), stopped);   // a connection it borrows
//   ...
//   StepsMakeRoom(sqlite3_db_handle(statement));   // given back: no stop flag of the read
//
// A stoppable reader also waits for a file locked by a writer of the import, and its
// statements end as interrupted soon after `stopped` is set (a new opening does that, so that a
// read of the file as it was ends).

#include <atomic>
#include <string>

#include "database/SqliteHandle.h"

namespace Vorn::Module {

// Every connection's statements pause for the requests where a read ahead runs them; set on
// every connection the backend opens.
void StepsMakeRoom(sqlite3* connection);

// From now on a statement of `connection` also ends as interrupted soon after `stopped` is
// set; `stopped` must outlive the connection, or StepsMakeRoom must be set again before it goes.
void StopStepsWhenAsked(sqlite3* connection, const std::atomic<bool>& stopped);

// Null when the file cannot be opened. `stopped` must outlive the connection.
SqliteConnectionHandle OpenStoppableReader(const std::string& path, const std::atomic<bool>& stopped);

}  // namespace Vorn::Module
