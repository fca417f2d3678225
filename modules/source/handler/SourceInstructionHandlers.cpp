/*
 * Answers the two instruction commands from the one shared SourceFileParser, so both describe
 * whatever bin file it has open. The plain command hands on the block's text; the dynamic one
 * checks the core name, asks for a refusal reason, then picks typed or fixed columns by whether
 * the file declares column types. A failure path sends its answer before returning false, so each
 * request gets one response.
 */
#include "modules/source/handler/SourceInstructionHandlers.h"

#include "framework/WsSession.h"
#include "modules/source/SourceFileParser.h"
#include "modules/source/handler/CoreValues.h"
#include "protocol/SourceMessages.h"

namespace Vorn::Module::Source {

bool QueryApiInstructionsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto response = std::make_unique<Protocol::SourceApiInstrResponse>();
    SetBaseResponse(*request, *response);
    response->instructions = SourceFileParser::Instance().GetApiInstructions();
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

bool QueryApiInstructionsDynamicHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::SourceApiInstrDynamicRequest&>(*request);
    auto response = std::make_unique<Protocol::SourceApiInstrDynamicResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!CheckParam(typed, typed.coreName, true, error)) {
        SendResponse(std::move(response), false, error, 9999);
        return false;
    }
    auto& parser = SourceFileParser::Instance();
    // Asked before the column types, so a refused instruction block answers its reason and not an
    // empty list of records.
    if (const std::string refused = parser.GetInstructionError(); !refused.empty()) {
        SendResponse(std::move(response), false, refused, 9999);
        return false;
    }
    const ColumnTypes types = parser.GetInstructionDtypes();
    response->core = typed.coreName;
    // Declared types go out with the records they describe and `instructions` stays empty; without
    // them only the fixed list is filled.
    if (!types.empty()) {
        response->instructionsDtype = types;
        response->dynamicInstructions = DynamicInstructionRecords(parser, typed.coreName);
    } else {
        for (const ApiInstruction& instruction : parser.GetCoreApiInstructions(typed.coreName)) {
            response->instructions.push_back({instruction.address, instruction.zorbelCInnerCode,
                                              First(instruction.cycles), First(instruction.instructionsExecuted),
                                              instruction.pipe, instruction.source,
                                              First(instruction.theoreticalStallCycles),
                                              First(instruction.realStallCycles)});
        }
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Source
