#pragma once
// What the profiler-database parser tells the operator module: whether a rank's operator
// summary is ready ("parse/operatorCompleted"), and the reset of every summary database over
// profiler files.

#include <string>

namespace Vorn::Module::FullDb {

void SendOperatorParseStatusEvent(const std::string& rankId, const std::string& dbPath, bool result,
                                  const std::string& message);
// Closes and forgets every summary database.
void ResetSummaryParseTasks();

}  // namespace Vorn::Module::FullDb
