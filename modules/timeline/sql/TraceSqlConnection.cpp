/*
 * Turns the row id and lane kind of a selected slice into the connection id stored with it.
 * QueryConnectionIdByRow parses the kind, and RunLookup prepares and runs the one select that fits
 * it, on the caller's statement. Only the first result row is read.
 */
#include "modules/timeline/sql/TraceSqlConnection.h"

#include <memory>

#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/TraceSqlLaneKinds.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

using namespace LaneKind;


std::unique_ptr<SqliteResultSet> RunLookup(SqliteStatement* statement, int32_t metaType,
                                           const Protocol::UnitFlowsParams& params)
{
    switch (metaType) {
        case ZORBEL_HARDWARE:
            PrepareOrThrow(statement, "select connectionId from TASK where ROWID = ?");
            break;
        case TRELL:
            // A communication group's lane key is its name followed by "group".
            PrepareOrThrow(statement, "select connectionId from COMMUNICATION_OP where ROWID = ? and "
                                      "groupName||'group' = ?");
            // This kind returns on its own because its text has a second placeholder, the lane
            // key; the shared call at the end binds the id alone.
            return TraceQueryUtil::ExecuteQuery(*statement, params.id, params.tid);
        case VRAX_API:
            PrepareOrThrow(statement, "select connectionId from VRAX_API where ROWID = ?");
            break;
        case PYTORCH_API:
            // The connectionId of PYTORCH_API is a key into CONNECTION_IDS, so the result is read
            // from the joined table.
            PrepareOrThrow(statement, " select ids.connectionId from PYTORCH_API api  join CONNECTION_IDS ids on "
                                      "api.connectionId = ids.id where api.ROWID = ?");
            break;
        case KVIX_EVENTS:
            PrepareOrThrow(statement, std::string(" select api.connectionId from ") + FullDb::TableName::KVIX_EVENTS +
                                          " api where api.ROWID = ?");
            break;
        default:
            return nullptr;
    }
    return TraceQueryUtil::ExecuteQuery(*statement, params.id);
}

}  // namespace

std::optional<std::string> QueryConnectionIdByRow(SqliteStatement* statement, const Protocol::UnitFlowsParams& params)
{
    const std::unique_ptr<SqliteResultSet> rows =
        RunLookup(statement, TraceQueryUtil::ParseMetaType(params.metaType), params);
    // A null result means the kind has no lookup, a false Next that no row matched; the caller
    // sees no difference.
    if (!rows || !rows->Next()) {
        return std::nullopt;
    }
    return rows->GetStringByName("connectionId");
}

}  // namespace Vorn::Module::Timeline::TraceSql
