/*
 * Runs three steps that work on the tables of an imported trace database. Prepare tells whether a
 * step can run, and Process does the work through the database object and turns a failure into
 * readable text with Failure. Process does not repeat the checks of Prepare, so it counts on
 * Prepare having returned true.
 */
#include "modules/import/fulldb/DbParseUnits.h"

#include "database/StorageFaults.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"

namespace Vorn::Module::FullDb {

namespace {

// Nothing here reads these objects: constructing them during static initialisation is what ties
// each unit type to its name.
const ParseUnitRegistrar<ConnectionCatsParseUnit> connectionCatsRegistrar(CONNECTION_CATEGORY_UNIT);
const ParseUnitRegistrar<OverlapAnalysisParseUnit> overlapAnalysisRegistrar(OVERLAP_ANALYSIS_UNIT);
const ParseUnitRegistrar<WaitTimeParseUnit> waitTimeRegistrar(WAIT_TIME_UNIT);

// A unit's failure as the user reads it: `message` (or, when the step gave none, which step of
// which file failed), with the disk's words when a write of the file was refused for want of
// room, or where the file is damaged when a read met damage.
std::string Failure(DbTraceDataBase& database, const std::string& message, const char* step)
{
    const std::string path = database.GetDbPath();
    // The file is searched for damage only when no fault is on record for it, and before Explain
    // composes the final text.
    if (StorageFaults::Instance().Describe(path).empty()) {
        FullDbParser::FindFileDamage(path);
    }
    // With an empty message, step "update the wait times" and path "/d/a.db" give "Failed to
    // update the wait times of /d/a.db."; a caller that passes an empty step must therefore pass a
    // message.
    return StorageFaults::Instance().Explain(
        path, message.empty() ? std::string("Failed to ") + step + " of " + path + "." : message);
}

}  // namespace

bool ConnectionCatsParseUnit::Prepare(const std::string&, const std::shared_ptr<DbTraceDataBase>&, std::string&)
{
    return true;
}

bool ConnectionCatsParseUnit::Process(const std::string&, const std::shared_ptr<DbTraceDataBase>& database,
                                      std::string& error)
{
    if (!database->CreateConnectionCatsTable()) {
        error = Failure(*database, "Fail to init connection category.", "");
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
    // The statements must be ready before the computation; a failure here returns without starting
    // it.
    if (!database->PrepareOverlapStatements()) {
        error = Failure(*database, "Fail to init stmt when generate overlap analysis.", "");
        return false;
    }
    if (!database->ComputeOverlapAnalysis()) {
        error = Failure(*database, error, "compute the overlap analysis");
        return false;
    }
    return true;
}

bool WaitTimeParseUnit::Prepare(const std::string&, const std::shared_ptr<DbTraceDataBase>& database,
                                std::string& error)
{
    // One of the two operator tables is enough, but TASK must hold rows: COMMUNICATION_OP alone
    // with a filled TASK passes, while an empty TASK fails either way.
    const bool usable =
        (database->CheckTableExist("COMPUTE_TASK_INFO") || database->CheckTableExist("COMMUNICATION_OP")) &&
        database->TableHasRows("TASK");
    if (!usable) {
        error = "Update wait time:Table is not exist or table data invalid.";
        if (const std::string missing = database->MissingTablesNote(
                {TableName::TASK, TableName::COMPUTE_TASK_INFO});
            !missing.empty()) {
            // Reached only with a non-empty note, so the message never ends in empty brackets.
            error += " (" + missing + ")";
        }
    }
    return usable;
}

bool WaitTimeParseUnit::Process(const std::string&, const std::shared_ptr<DbTraceDataBase>& database,
                                std::string& error)
{
    if (!database->UpdateWaitTime()) {
        error = Failure(*database, error, "update the wait times");
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::FullDb
