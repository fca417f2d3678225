/*
 * Serves source text and per-line counters out of the shared SourceFileParser. Each handler builds
 * its response first, checks the names it was given, and only then asks the parser, so a rejected
 * name never reaches it. The fixed-column records come from one helper used by both line commands,
 * which keeps the plain answer and the dynamic command's fallback alike.
 */
#include "modules/source/handler/SourceLineHandlers.h"

#include "framework/WsSession.h"
#include "modules/source/SourceFileParser.h"
#include "modules/source/handler/CoreValues.h"
#include "protocol/SourceMessages.h"

namespace Vorn::Module::Source {

namespace {

// Turns the parser's ranges into the start and end pairs the response records hold, in the same
// order; no ranges give an empty list.
std::vector<std::pair<std::string, std::string>> Ranges(const std::vector<AddressRange>& ranges)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(ranges.size());
    for (const auto& range : ranges) {
        pairs.emplace_back(range.start, range.end);
    }
    return pairs;
}

// Cycles and executed instructions are reduced to one value each by First, while a line keeps all
// its address ranges.
std::vector<Protocol::SourceLineRecord> LineRecords(const std::string& coreName, const std::string& sourceName)
{
    std::vector<Protocol::SourceLineRecord> records;
    for (const ApiLine& line : SourceFileParser::Instance().GetApiLines(coreName, sourceName)) {
        records.push_back({line.line, First(line.cycles), First(line.instructionsExecuted), Ranges(line.addressRange)});
    }
    return records;
}

}  // namespace

bool QueryCodeFileHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::SourceCodeFileRequest&>(*request);
    auto response = std::make_unique<Protocol::SourceCodeFileResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!CheckParam(typed, typed.sourceName, false, error)) {
        SendResponse(std::move(response), false, error, 9999);
        return false;
    }
    response->fileContent = SourceFileParser::Instance().GetSourceCode(typed.sourceName);
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

bool QueryApiLineHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::SourceApiLineRequest&>(*request);
    auto response = std::make_unique<Protocol::SourceApiLineResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    // The core name is checked first and `||` stops at a failure, so `error` tells of one name:
    // with both bad, the core's.
    if (!CheckParam(typed, typed.coreName, false, error) || !CheckParam(typed, typed.sourceName, false, error)) {
        SendResponse(std::move(response), false, error, 9999);
        return false;
    }
    response->lines = LineRecords(typed.coreName, typed.sourceName);
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

bool QueryApiLineDynamicHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::SourceApiLineDynamicRequest&>(*request);
    auto response = std::make_unique<Protocol::SourceApiLineDynamicResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!CheckParam(typed, typed.coreName, false, error) || !CheckParam(typed, typed.sourceName, false, error)) {
        SendResponse(std::move(response), false, error, 9999);
        return false;
    }
    auto& parser = SourceFileParser::Instance();
    // Set in both cases: an empty filesDtype goes out with `lines`, a filled one with
    // `dynamicLines`, and the other list stays empty.
    response->filesDtype = parser.GetFileDtypes();
    if (response->filesDtype.empty()) {
        response->lines = LineRecords(typed.coreName, typed.sourceName);
    } else {
        for (const DynamicApiLine& line : parser.GetDynamicApiLines(typed.coreName, typed.sourceName)) {
            // A new record for every line, so a column that this line lacks cannot show the value
            // of the line before.
            Protocol::SourceDynamicLineRecord record;
            FirstValues(line.intColumns, record.intColumns);
            FirstValues(line.floatColumns, record.floatColumns);
            FirstValues(line.textColumns, record.textColumns);
            record.columnDetails = line.columnDetails;
            record.addressRange = Ranges(line.addressRange);
            response->dynamicLines.push_back(std::move(record));
        }
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Source
