#pragma once
// Registers a database file with the database manager as the trace database of a file id,
// for the scope of the object, as an import would:
//
//   Vorn::Test::ScopedTraceDatabase trace("rank-0", path, Vorn::Module::Timeline::DataType::DB);
//   taskTable.Select("rowid").FindInto("rank-0", rows);
//
// The destructor drops the file's pool and records again. A connection factory makes the pool
// lend doubles instead of opening the file.

#include <string>

#include "database/DataBaseManager.h"

namespace Vorn::Test {

class ScopedTraceDatabase {
public:
    // Throws std::runtime_error when the manager refuses the pool.
    ScopedTraceDatabase(std::string fileId, std::string path, Module::Timeline::DataType type);
    // The pool lends the connections `factory` makes (test doubles); `path` names no file.
    ScopedTraceDatabase(std::string fileId, std::string path,
                        Module::Timeline::DataBaseManager::TracePool::Factory factory);
    ScopedTraceDatabase(const ScopedTraceDatabase&) = delete;
    ScopedTraceDatabase& operator=(const ScopedTraceDatabase&) = delete;
    ~ScopedTraceDatabase();

    const std::string& FileId() const { return fileId; }
    const std::string& Path() const { return path; }

private:
    std::string fileId;
    std::string path;
};

}  // namespace Vorn::Test
