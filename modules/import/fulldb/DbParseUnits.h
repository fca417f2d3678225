#pragma once
// The post-import units of a profiler database, run by the profiler-database parser after
// every rank is reported, in the order of DB_PARSE_UNIT_NAMES:
//
//   OVERLAP_ANALYSIS     compute/communication intervals per device into OVERLAP_ANALYSIS
//   WAIT_TIME            waitNs of COMPUTE_TASK_INFO and COMMUNICATION_OP
//   CONNECTION_CATEGORY  the table connectionCats (connection id -> category)
//
// A unit that fails stays unmarked and runs again at the next import of the file.

#include <memory>
#include <string>

#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace Vorn::Module::FullDb {

class ConnectionCatsParseUnit : public AbstractParseUnit<DbTraceDataBase> {
public:
    std::string GetUnitName() override { return CONNECTION_CATEGORY_UNIT; }
    bool Prepare(const std::string& dbId, const std::shared_ptr<DbTraceDataBase>& database,
                 std::string& error) override;
    bool Process(const std::string& dbId, const std::shared_ptr<DbTraceDataBase>& database,
                 std::string& error) override;
};

class OverlapAnalysisParseUnit : public AbstractParseUnit<DbTraceDataBase> {
public:
    std::string GetUnitName() override { return OVERLAP_ANALYSIS_UNIT; }
    bool Prepare(const std::string& dbId, const std::shared_ptr<DbTraceDataBase>& database,
                 std::string& error) override;
    bool Process(const std::string& dbId, const std::shared_ptr<DbTraceDataBase>& database,
                 std::string& error) override;
};

class WaitTimeParseUnit : public AbstractParseUnit<DbTraceDataBase> {
public:
    std::string GetUnitName() override { return WAIT_TIME_UNIT; }
    bool Prepare(const std::string& dbId, const std::shared_ptr<DbTraceDataBase>& database,
                 std::string& error) override;
    // Fails when some wait time could not be written, so that a later import computes them.
    bool Process(const std::string& dbId, const std::shared_ptr<DbTraceDataBase>& database,
                 std::string& error) override;
};

}  // namespace Vorn::Module::FullDb
