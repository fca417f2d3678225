#pragma once
// "source/api/instructions" (the instruction block's text as it is) and
// "source/api/instructions/dynamic" (the instructions of one core, in declared or fixed
// columns), always of the opened bin file.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "protocol/SourceApiRecords.h"
#include "modules/source/SourceRequestHandler.h"
#include "modules/source/handler/CoreValues.h"
#include "protocol/SourceMessages.h"

namespace Vorn::Module::Source {

// The typed records of one core as "source/api/instructions/dynamic" answers them, made straight
// from `source`'s instructions (a SourceApiData, or the parser under its lock).
template <typename Source>
std::vector<Protocol::SourceDynamicInstrRecord> DynamicInstructionRecords(Source& source, const std::string& coreName)
{
    std::vector<Protocol::SourceDynamicInstrRecord> records;
    source.VisitDynamicApiInstructions(coreName, [&records](const DynamicApiInstruction& instruction, size_t index) {
        Protocol::SourceDynamicInstrRecord& record = records.emplace_back();
        CoreValues(instruction.intColumns, index, record.intColumns);
        CoreValues(instruction.floatColumns, index, record.floatColumns);
        CoreValues(instruction.textColumns, index, record.textColumns);
        // A JSON column's text wins over a text column of the same name.
        CoreValues(instruction.jsonColumns, index, record.textColumns);
        record.columnDetails = instruction.columnDetails;
    });
    return records;
}

class QueryApiInstructionsHandler : public SourceRequestHandler {
public:
    QueryApiInstructionsHandler() { command = CMD_SOURCE_API_INSTRUCTIONS; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryApiInstructionsDynamicHandler : public SourceRequestHandler {
public:
    QueryApiInstructionsDynamicHandler() { command = CMD_SOURCE_API_INSTRUCTIONS_DYNAMIC; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Source
