#include "modules/import/fulldb/DbParseUnits.h"

namespace Vorn::Module::FullDb {

namespace {

const ParseUnitRegistrar<ConnectionCatsParseUnit> connectionCatsRegistrar(CONNECTION_CATEGORY_UNIT);
const ParseUnitRegistrar<OverlapAnalysisParseUnit> overlapAnalysisRegistrar(OVERLAP_ANALYSIS_UNIT);
const ParseUnitRegistrar<WaitTimeParseUnit> waitTimeRegistrar(WAIT_TIME_UNIT);

}  // namespace

bool ConnectionCatsParseUnit::Prepare(const std::string&, const std::shared_ptr<DbTraceDataBase>&, std::string&)
{
    return true;
}

bool ConnectionCatsParseUnit::Process(const std::string&, const std::shared_ptr<DbTraceDataBase>& database,
                                      std::string& error)
{
    if (!database->CreateConnectionCatsTable()) {
        error = "Fail to init connection category.";
        return false;
    }
    return true;
}

bool OverlapAnalysisParseUnit::Prepare(const std::string&, const std::shared_ptr<DbTraceDataBase>& database,
                                       std::string& error)
{
    if (!database->CheckTableExist("OVERLAP_ANALYSIS")) {
        error = "Generate overlap analysis:Table OVERLAP_ANALYSIS is not exist.";
        return false;
    }
    return true;
}

bool OverlapAnalysisParseUnit::Process(const std::string&, const std::shared_ptr<DbTraceDataBase>& database,
                                       std::string& error)
{
    if (!database->PrepareOverlapStatements()) {
        error = "Fail to init stmt when generate overlap analysis.";
        return false;
    }
    return database->ComputeOverlapAnalysis();
}

bool WaitTimeParseUnit::Prepare(const std::string&, const std::shared_ptr<DbTraceDataBase>& database,
                                std::string& error)
{
    const bool usable =
        (database->CheckTableExist("COMPUTE_TASK_INFO") || database->CheckTableExist("COMMUNICATION_OP")) &&
        database->TableHasRows("TASK");
    if (!usable) {
        error = "Update wait time:Table is not exist or table data invalid.";
    }
    return usable;
}

bool WaitTimeParseUnit::Process(const std::string&, const std::shared_ptr<DbTraceDataBase>& database,
                                std::string&)
{
    return database->UpdateWaitTime();
}

}  // namespace Vorn::Module::FullDb
