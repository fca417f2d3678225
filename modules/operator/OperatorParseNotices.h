#pragma once
// What the profiler-database parser tells the operator module: whether a rank's operator
// summary is ready ("parse/operatorCompleted"), and the reset of every summary database over
// profiler files.

#include <string>

#include "protocol/ProtocolMessage.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

// "parse/operatorCompleted" of one rank (module "operator"). The operator module writes it.
class ParseOperatorCompletedEvent : public Event {
public:
    ParseOperatorCompletedEvent() : Event(EVENT_PARSE_OPERATOR_COMPLETED) {}

    std::string rankId;
    std::string dbPath;
    bool parseResult = false;
    std::string errorMsg;
};

}  // namespace Vorn::Protocol

namespace Vorn::Module::FullDb {

void SendOperatorParseStatusEvent(const std::string& rankId, const std::string& dbPath, bool result,
                                  const std::string& message);
// Closes and forgets every summary database.
void ResetSummaryParseTasks();

}  // namespace Vorn::Module::FullDb
