#pragma once
// What the profiler-database import tells the operator module: whether a rank's operator
// database is ready ("parse/operatorCompleted"), and the reset of every operator database.

#include <string>

namespace Vorn::Module::FullDb {

// "parse/operatorCompleted" of the rank with its rank records, or, for an empty rank id,
// "module.reset" of the operator module. Nothing is sent (one error line) without a client.
void SendOperatorParseStatusEvent(const std::string& rankId, const std::string& dbPath, bool status,
                                  const std::string& error);
// The same with the rank records looked up under `rankListKey` instead of the rank id.
void SendOperatorParseStatusEvent(const std::string& rankId, const std::string& rankListKey, const std::string& dbPath,
                                  bool status, const std::string& error);
// Closes every operator database over a profiler file and drops all operator databases.
void ResetSummaryParseTasks();

}  // namespace Vorn::Module::FullDb
