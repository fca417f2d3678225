/*
 * Finds the database and device behind a rank, resolves the baseline, and runs one query over both
 * sides of a comparison for the memory handlers. Most helpers signal failure with a null handle or
 * false after storing a coded error in the request context, so a handler can simply stop;
 * FindMemoryDatabase stores none. In a comparison, ResolveBaselineSide gathers the baseline's
 * data, RunCompareRoad queries the rank first and the baseline second, and RunCompareSizeBounds
 * combines the results. The functions at the end are plain arithmetic without shared state.
 */
#include "modules/memory/MemoryRequestHandler.h"

#include <chrono>
#include <cmath>

#include "common/NumberUtil.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "modules/global/BaselineContext.h"
#include "modules/memory/MemoryDatabases.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

// Doubles from 2^52 up have no fraction left to round.
constexpr double WHOLE_FROM = 4503599627370496.0;

}  // namespace

MemoryRequestHandler::MemoryRequestHandler(std::string commandText)
{
    command = std::move(commandText);
    moduleName = MODULE_MEMORY;
    isAsync = true;
}

bool MemoryRequestHandler::HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/)
{
    // Reports success without touching the request.
    return true;
}

// Built once on first call and read-only afterwards. A code without an entry still works but
// reaches the user as "Unknown error code".
const std::map<int32_t, std::string>& MemoryErrorTable()
{
    static const std::map<int32_t, std::string> table = {
        {1101, "Request parameter exception"},
        {2001, "Failed to get device id"},
        {2002, "Failed to get baseline id"},
        {3001, "Failed to connect to database"},
        {3101, "Failed to find slice. timeline not exist"},
        {3106, "Failed to query memory operator data"},
        {3102, "Failed to find slice in timeline"},
        {3103, "Failed to query memory component data"},
        {3104, "Failed to query memory component compare data"},
        {3105, "Failed to query memory component baseline data"},
        {3107, "Failed to query memory operator compare data"},
        {3108, "Failed to query memory operator baseline data"},
        {3109, "Failed to query operator size data"},
        {3110, "Failed to query operator size compare data"},
        {3111, "Failed to query operator size baseline data"},
        {3112, "Failed to query memory resource type data"},
        {3113, "Failed to query memory static operator graph data"},
        {3114, "Failed to query memory static operator graph compare data"},
        {3115, "Failed to query memory static operator graph baseline data"},
        {3116, "Failed to query memory static operator data"},
        {3117, "Failed to query memory static operator compare data"},
        {3118, "Failed to query memory static operator baseline data"},
        {3119, "Failed to query memory static operator size data"},
        {3120, "Failed to query memory static operator size compare data"},
        {3121, "Failed to query memory static operator size baseline data"},
        {3122, "Failed to query memory type data"},
        {3123, "Failed to query memory view data"},
        {3124, "Failed to query memory view compare data"},
        {3125, "Failed to query memory view baseline data"},
    };
    return table;
}

std::string GetMemoryErrorMessage(int32_t code)
{
    const auto& table = MemoryErrorTable();
    const auto it = table.find(code);
    return it == table.end() ? "Unknown error code" : it->second;
}

void SetRequestError(int32_t code)
{
    ModuleRequestHandler::SetRequestContextError({code, GetMemoryErrorMessage(code)});
}

namespace {

MemoryDatabaseHandle DatabaseOf(const RankFile& file)
{
    return Timeline::GetMemoryDatabase(file.dbPath);
}

ProjectName RequestsProject()
{
    return ProjectName(RequestProject::Current());
}

}  // namespace

MemoryDatabaseHandle FindMemoryDatabase(const RankId& rank)
{
    // A null result is left to the caller without an error; OpenRank is the variant that also
    // reports it.
    return DatabaseOf(RankResolver::Instance().Resolve(RequestsProject(), rank));
}

MemoryDatabaseHandle OpenRank(const RankId& rank)
{
    MemoryDatabaseHandle database = FindMemoryDatabase(rank);
    if (database == nullptr) {
        SetRequestError(DATABASE_ERROR);
    }
    return database;
}

MemoryDatabaseHandle OpenRankDevice(const RankId& rank, std::string& deviceId)
{
    return OpenRankDevice(RequestsProject(), rank, deviceId);
}

MemoryDatabaseHandle OpenRankDevice(const ProjectName& project, const RankId& rank, std::string& deviceId)
{
    const RankFile file = RankResolver::Instance().Resolve(project, rank);
    // The database is checked before the device, so a rank lacking both reports DATABASE_ERROR. In
    // that case deviceId keeps its old value; on DEVICE_ID_ERROR it is empty.
    MemoryDatabaseHandle database = DatabaseOf(file);
    if (database == nullptr) {
        SetRequestError(DATABASE_ERROR);
        return nullptr;
    }
    // Logged when the file knows no device of the rank.
    deviceId = RankResolver::Instance().GetDeviceIdByDbKey(file.dbPath, rank);
    if (deviceId.empty()) {
        SetRequestError(DEVICE_ID_ERROR);
        return nullptr;
    }
    return database;
}

BaselineSide ResolveBaselineSide(const std::string& command, bool withDevice)
{
    const auto start = std::chrono::steady_clock::now();
    BaselineSide side;
    // Everything is read in one callback, so id, database, device and offset describe the same
    // baseline. For an empty id the other fields keep their defaults.
    Global::BaselineContext::Instance().ReadSettled([&side, withDevice](const std::string& id) {
        side.id = id;
        if (id.empty()) {
            return;
        }
        // The baseline's own file, registered under its own id.
        const RankFile file = RankResolver::Instance().ResolveBaseline(FileId(id));
        // May be null; that is not reported here but by RunCompareRoad.
        side.database = DatabaseOf(file);
        if (withDevice) {
            side.deviceId = RankResolver::Instance().GetDeviceIdByDbKey(file.dbPath, RankId(id));
        }
        side.offset = TraceTimeManager::Instance().GetFileOffset(id);
    });
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Shorter waits stay silent: 999 ms logs nothing, 1000 ms does.
    if (waited >= 1000) {
        Server::ServerLog::Info("% waited % ms for the baseline to finish parsing.", command, waited);
    }
    if (side.id.empty()) {
        ModuleRequestHandler::SetRequestContextError(
            {BASELINE_ID_ERROR, NO_BASELINE_TEXT});
    }
    return side;
}

bool RunCompareRoad(const std::string& rankId, const BaselineSide& baseline, VirtualMemoryDataBase& rankDatabase,
                    std::string* deviceId, CompareCodes codes, const CompareQuery& query)
{
    // Tested first, so the rank's query isn't run for a comparison that can't be finished.
    if (baseline.database == nullptr) {
        SetRequestError(DATABASE_ERROR);
        return false;
    }
    if (!query(rankDatabase, TraceTimeManager::Instance().GetFileOffset(rankId), CompareSide::COMPARE)) {
        SetRequestError(codes.compare);
        return false;
    }
    // A query that captured this string sees the rank's device in the first call and the
    // baseline's in the second, so the switch must sit exactly between them. Afterwards the
    // caller's string holds the baseline's device.
    if (deviceId != nullptr) {
        *deviceId = baseline.deviceId;
    }
    if (!query(*baseline.database, baseline.offset, CompareSide::BASELINE)) {
        SetRequestError(codes.baseline);
        return false;
    }
    return true;
}

bool RunCompareRoadOfCommand(const std::string& command, const std::string& rankId,
                             VirtualMemoryDataBase& rankDatabase, std::string* deviceId, CompareCodes codes,
                             const CompareQuery& query)
{
    const BaselineSide baseline = ResolveBaselineSide(command, deviceId != nullptr);
    // An empty id has already left its error in the request context, so stopping here is enough.
    return !baseline.id.empty() && RunCompareRoad(rankId, baseline, rankDatabase, deviceId, codes, query);
}

bool RunCompareSizeBounds(const std::string& command, const std::string& rankId, VirtualMemoryDataBase& rankDatabase,
                          std::string* deviceId, CompareCodes codes, const SizeBoundsQuery& query, double& minimum,
                          double& maximum)
{
    double bounds[2][2] = {{0, 0}, {0, 0}};  // [side][min, max]
    const bool read = RunCompareRoadOfCommand(
        command, rankId, rankDatabase, deviceId, codes,
        [&](VirtualMemoryDataBase& side, uint64_t /*offset*/, CompareSide which) {
            // Each side fills its own pair, so the second call doesn't overwrite the first.
            // minimum and maximum stay untouched if either fails.
            double* pair = bounds[which == CompareSide::COMPARE ? 0 : 1];
            return query(side, pair[0], pair[1]);
        });
    if (!read) {
        return false;
    }
    // The smallest difference pairs the smallest compare size with the largest baseline size, and
    // the largest the other way round. Compare 2 to 10 and baseline 1 to 4 give 2 - 4 = -2 and 10
    // - 1 = 9.
    minimum = bounds[0][0] - bounds[1][1];
    maximum = bounds[0][1] - bounds[1][0];
    return true;
}

double RoundedDifference(double compare, double baseline)
{
    const double difference = compare - baseline;
    // Once the scaled value reaches 2^52 rounding can't change it, so the difference is returned
    // as it is. Infinity and NaN become 0.
    if (!std::isfinite(difference) || std::fabs(difference) * 1000.0 >= WHOLE_FROM) {
        return std::isfinite(difference) ? difference : 0.0;
    }
    // Three decimals, halves away from zero: 0.0625 becomes 62.5, then 63, then 0.063; -0.0625
    // gives -0.063.
    return std::round(difference * 1000.0) / 1000.0;
}

std::string SubtractTimes(const std::string& first, const std::string& second)
{
    // The views' own texts for no time (the placeholder's "NA", a row's "N/A") are no failed
    // number: 0, without a log line per row of every page and order.
    const auto number = [](const std::string& text) {
        // So "12.5" against "N/A" is subtracted as 12.5 - 0.
        return text == "NA" || text == "N/A" ? std::string("0") : text;
    };
    return StringUtil::SubtractToString(number(first), number(second), 3);
}

void RoundOutwards(double& minimum, double& maximum)
{
    // Widens to whole numbers so that no value falls outside: 1.2 to 3.4 becomes 1 to 4, and a
    // minimum of -1.2 becomes -2.
    minimum = std::floor(minimum);
    maximum = std::ceil(maximum);
}

}  // namespace Vorn::Module::Memory
