#pragma once
// The one opening of a file the backend only reads (a profiler's database, ...): read-only,
// never created, through the long-path layer (so a folder longer than SQLite's 512 bytes reads
// as any other) and with the busy timeout, so that a writer's lock makes a read wait, not fail;
// beside it the opening of a file of our own that the backend writes, the same way.
//   OpenReadOnlyFile("/data/<600 bytes>/run/x.db", cause)   -> a connection
//   OpenReadOnlyFile("/data/run/absent.db", cause)          -> null, cause "unable to open database file"
// With `untouched`, not even the -shm and -wal files of a database in WAL mode are made beside
// the file (SQLite's immutable open): for checks of a file that is not ours yet.

#include <string>

#include <sqlite3.h>

#include "database/SqliteHandle.h"

namespace Vorn::Module {

// How long a read waits for a writer's lock.
constexpr int READ_BUSY_TIMEOUT_MS = 50000;

struct ReadOnlyFileOptions {
    bool oneThread = false;  // used by one thread at a time: no lock per call
    bool untouched = false;  // read as it is, nothing made beside it (the file must not be written meanwhile)
    int busyTimeoutMs = READ_BUSY_TIMEOUT_MS;
};

// A read-only connection of the existing file at `path`; null when it cannot be opened, with
// SQLite's reason (and the system's) in `cause`.
SqliteConnectionHandle OpenReadOnlyFile(const std::string& path, std::string& cause, ReadOnlyFileOptions options = {});

struct OwnFileOptions {
    bool create = false;     // made when it does not exist yet
    bool oneThread = false;  // used by one thread at a time: no lock per call
    int busyTimeoutMs = READ_BUSY_TIMEOUT_MS;
};

// A read-write connection of a file of our own (a side or cache file the backend builds), through
// the same long-path layer and with the busy timeout; null when it cannot be opened, with the
// reason in `cause`. Never for a user's file: those are read through OpenReadOnlyFile.
SqliteConnectionHandle OpenOwnFile(const std::string& path, std::string& cause, OwnFileOptions options = {});

// A read-write connection of a user's existing file (never created), for the work that adds
// tables of ours into it and takes them back, through the same long-path layer and busy timeout.
// Every other read of a user's file goes through OpenReadOnlyFile.
SqliteConnectionHandle OpenUserFileToWrite(const std::string& path, std::string& cause, OwnFileOptions options = {});

// Why SQLite could not open a file: its own reason and the system's, and, when the process ran
// out of descriptors, the limit it ran into. `failed` is the handle SQLite gave back, or null.
std::string OpenFailureCause(sqlite3* failed, int result);

}  // namespace Vorn::Module
