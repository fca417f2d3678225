/*
 * Runs a communication statement with its parameters bound in text order and turns the rows into
 * grouped input. One path hands the result set straight to the grouping; the other walks ordered
 * rows, works out each wait flag from the names before it in the same run, and leaves the grouping
 * to the caller. Both report failure by logging and returning false.
 */
#include "modules/timeline/systemview/CommunicationDetailRows.h"

#include <stdexcept>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/systemview/SystemViewOverallRepoInterface.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* NOTIFY_WAIT = "Notify_Wait";
constexpr const char* RDMA_SEND = "RDMASend";
// WaitFlag looks back as far as position 3, so four names are enough; a rule that looks further
// needs a larger value here.
constexpr size_t PREDECESSORS = 4;

// A position beyond the history counts as no match, so a wait near the start of a run keeps flag
// 1.
bool NameAt(const std::vector<std::string>& before, size_t position, const char* name)
{
    return position < before.size() && before[position] == name;
}

}  // namespace

uint64_t WaitFlag(const std::string& name, const std::vector<std::string>& before)
{
    if (name != NOTIFY_WAIT) {
        return 0;
    }
    // Position 0 is the row just before. After RDMASend, RDMASend a wait gets 0. In RDMASend,
    // RDMASend, Notify_Wait, X, Notify_Wait the last wait gets 0 too, whatever X is, because
    // position 0 is not tested in the second pattern. Two waits directly after the sends give 0,
    // then 1.
    const bool afterTwoSends = NameAt(before, 0, RDMA_SEND) && NameAt(before, 1, RDMA_SEND);
    const bool afterWaitAndTwoSends =
        NameAt(before, 1, NOTIFY_WAIT) && NameAt(before, 2, RDMA_SEND) && NameAt(before, 3, RDMA_SEND);
    return afterTwoSends || afterWaitAndTwoSends ? 0 : 1;
}

bool QueryCommunicationDetailGroups(Database& database, const std::string& sql, int32_t deviceNumber,
                                    const Protocol::SystemViewOverallParams& params,
                                    const std::map<std::string, std::string>& groupNames,
                                    const std::vector<Protocol::TraceSliceItem>& uncovered,
                                    CommunicationGroupMap& groups, int deviceBinds)
{
    auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query communication detail info.");
        return false;
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    TextQuery::OrderedBinder binder(*statement);
    // The binder fills placeholders in sequence, so these calls must follow the order in the SQL
    // text: minimum twice, devices, then the window.
    binder.Uint64(minTimestamp).Uint64(minTimestamp);
    for (int bind = 0; bind < deviceBinds; ++bind) {
        binder.Int(deviceNumber);
    }
    // `sql` must have been built for the same request: its two window placeholders have to be
    // there exactly when IsWindowed holds.
    if (IsWindowed(params)) {
        binder.Uint64(TextQuery::RequestTime(params.startTime)).Uint64(TextQuery::RequestTime(params.endTime));
    }
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query communication detail info.",
                         statement->GetErrorMessage());
        return false;
    }
    try {
        TraceSql::QueryGroupedSlices(groups, *rows, groupNames, uncovered);
    } catch (const std::out_of_range& error) {
        ServerLog::Error("Failed to read communication detail info: ", error.what());
        return false;
    }
    return true;
}

bool ReadCommunicationDetailRowsInOrder(Database& database, const std::string& sql, int32_t deviceNumber,
                                        const Protocol::SystemViewOverallParams& params,
                                        std::vector<TraceSql::GroupedRow>& grouped)
{
    auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query communication detail info.");
        return false;
    }
    TextQuery::OrderedBinder binder(*statement);
    binder.Uint64(TraceTimeManager::Instance().GetMinTimestamp()).Int(deviceNumber);
    if (IsWindowed(params)) {
        binder.Uint64(TextQuery::RequestTime(params.startTime)).Uint64(TextQuery::RequestTime(params.endTime));
    }
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query communication detail info.",
                         statement->GetErrorMessage());
        return false;
    }
    // The run (group and plane, as the statement gives them) and its last names, nearest first.
    std::string run;
    std::vector<std::string> before;
    try {
        while (rows->Next()) {
            // A row without a group or plane equals no other row: it has no run.
            const bool hasRun = !rows->IsNull("groupName") && !rows->IsNull("plane");
            // The "@" keeps this text from being empty, so the first row never equals the initial
            // empty `run`.
            const std::string rowRun = rows->GetStringByName("groupName") + "@" + rows->GetStringByName("plane");
            // Names of another group or plane must not count as predecessors. This relies on the
            // rows being ordered by group and plane: a run that came back later would start with
            // no history.
            if (!hasRun || rowRun != run) {
                run = hasRun ? rowRun : std::string();
                before.clear();
            }
            const std::string name = rows->GetStringByName("name");
            const uint64_t flag = WaitFlag(name, before);
            // The window decides only what is kept. A Notify_Wait that opens the window right
            // after two RDMASend rows outside it still gets flag 0.
            if (rows->GetInt64("inWindow") != 0) {
                grouped.push_back(TraceSql::ReadGroupedRow(*rows, flag));
            }
            if (!hasRun) {
                continue;
            }
            // NULL names match nothing, as the empty text does.
            before.insert(before.begin(), name);
            if (before.size() > PREDECESSORS) {
                before.pop_back();
            }
        }
    } catch (const std::out_of_range& error) {
        // Rows appended before the failure stay in `grouped`, so a caller has to look at the
        // result before using them.
        ServerLog::Error("Failed to read communication detail info: ", error.what());
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
