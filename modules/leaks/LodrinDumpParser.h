#pragma once
// The import of one leak dump database: a task on the leak parse pool that opens the file's
// leak database, checks that it holds a dump table and tells the front end the outcome with
// "parse/leaksMemoryCompleted". The task waits for the import reply first and gives up when
// a newer import has begun meanwhile.
//
// The blocks, allocation curves and call-stack depths derived from the dump are not computed
// yet: a database with a dump table is reported as imported, with no devices and threads.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/ThreadPool.h"

namespace Vorn::Module::Lodrin {

class LodrinDumpParser {
public:
    static constexpr const char* OPEN_FAILED = "Failed to get lodrin database";
    static constexpr const char* NO_DUMP_TABLE =
        "The 'leaks_dump' table or 'lodrin_dump' table should exist in the lodrin database at a minimum.";
    static constexpr const char* PARSE_FAILED =
        "An exception occurred while parsing the DB data: Please check the logs for details.";

    // Queues the import of the database at `path` on `pool` and returns at once.
    static void Parse(const std::shared_ptr<ThreadPool>& pool, const std::string& path);
    // Visible for testing: the body of the task, for the import generation it was queued in.
    static void ParseTask(uint64_t generation, const std::string& path);
    static void LogParseEnd(const std::string& path, bool ok);
    static void SendParseCompletedEvent(const std::string& path, bool ok, const std::string& message);
};

}  // namespace Vorn::Module::Lodrin
