#pragma once
// Statements over the kernel table read in parts side by side, each part on a read-only
// connection of its own to the file (database/PartedRead.h's PrivateReadConnection): no part
// waits on a lock that the shared connection's other readers take. The id ranges of a detail
// scan and the group-key ranges of a grouping are read so.
//
//   std::vector<Part> parts(count);   // Part: ... bool opened = true; bool failed = false;
//   ReadPartsOnOwnConnections(path, sql, {"QueryStatistic", "the grouping", context}, parts,
//                             [&](OperatorStatement& statement, size_t at, Part& part) { ...bind, step... });

#include <string>
#include <utility>
#include <vector>

#include "database/PartedRead.h"
#include "framework/ServerLog.h"
#include "modules/operator/OperatorStatement.h"

namespace Vorn::Module::Summary {

// What a part's log lines name.
struct PartsRead {
    const char* operation;
    const char* purpose;
    const std::string& context;
};

// Prepares `sql` once per part on a connection of the part's own and has `read(statement, at,
// part)` bind and step part `at`, the parts side by side (one here, the others on threads of
// their own, or here too when no thread can be started). A part whose connection does not open
// is not `opened`; one whose statement does not prepare or read to its end has `failed`, after a
// log line. The fan-out is the parted read's (database/PartedRead.h), one thread per part.
template <typename Part, typename Read>
void ReadPartsOnOwnConnections(const std::string& path, const std::string& sql, const PartsRead& what,
                               std::vector<Part>& parts, const Read& read)
{
    const auto readPart = [&path, &sql, &what, &parts, &read](size_t at) {
        Part& part = parts[at];
        const PrivateReadConnection reader(path);
        if (!reader.Opened()) {
            part.opened = false;
            return;
        }
        SqliteStatementHandle prepared = reader.Prepare(sql);
        if (!prepared) {
            Server::ServerLog::Error("[Operator][%][PrepareSql] Failed to prepare % of a part. %, cause=%, "
                                     "suggestion=Check whether the kernel table is complete and readable.",
                                     what.operation, what.purpose, what.context, sqlite3_errmsg(reader.Connection()));
            part.failed = true;
            return;
        }
        OperatorStatement statement{std::move(prepared)};
        read(statement, at, part);
        if (statement.Failed()) {
            Server::ServerLog::Error("[Operator][%][ReadRows] Failed to read % of a part. %, sqliteCode=%, cause=%, "
                                     "suggestion=Check whether the kernel table is complete and readable.",
                                     what.operation, what.purpose, what.context, statement.Code(),
                                     sqlite3_errmsg(reader.Connection()));
            part.failed = true;
        }
    };
    // Every part is read, also after one failed: a part that did not open sends the caller to
    // the shared connection, whichever part failed first.
    ReadPartsSideBySide(
        parts.size(),
        [&readPart](size_t at) {
            readPart(at);
            return true;
        },
        parts.size());
}

}  // namespace Vorn::Module::Summary
