// Whether a JSON trace holds scheduler activity converted from ftrace: its first complete
// event belongs to one of the two scheduler processes. Only the ranges up to that event are
// read.

#include <optional>

#include "common/JsonUtil.h"
#include "common/StringUtil.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/trace/FileReader.h"
#include "modules/import/trace/JsonTraceSplitter.h"

namespace Vorn::Module {

namespace {

const char* const PROCESS_SCHEDULING = "Process Scheduling";
const char* const CPU_SCHEDULING = "CPU Scheduling";

// The events of one range's document: the document itself or its "traceEvents" array.
const rapidjson::Value* EventsOf(const rapidjson::Document& document)
{
    if (document.IsArray()) {
        return &document;
    }
    if (document.IsObject()) {
        const auto member = document.FindMember("traceEvents");
        if (member != document.MemberEnd() && member->value.IsArray()) {
            return &member->value;
        }
    }
    return nullptr;
}

bool IsCompleteEvent(const rapidjson::Value& event)
{
    if (!event.IsObject()) {
        return false;
    }
    const auto phase = event.FindMember("ph");
    return phase != event.MemberEnd() && phase->value.IsString() && phase->value.GetStringLength() == 1 &&
           phase->value.GetString()[0] == 'X';
}

bool IsSchedulerProcess(const rapidjson::Value& event)
{
    const auto pid = event.FindMember("pid");
    if (pid == event.MemberEnd() || !pid->value.IsString()) {
        return false;
    }
    const std::string name(pid->value.GetString(), pid->value.GetStringLength());
    return name == PROCESS_SCHEDULING || name == CPU_SCHEDULING;
}

// The decision of the first complete event of the range; nothing when it holds none.
std::optional<bool> DecideByRange(const std::string& path, const std::string& text)
{
    std::string error;
    const auto document = JsonUtil::TryParse(text, error);
    if (!document.has_value()) {
        Server::ServerLog::Warn("Failed to parse ftrace json candidate. file:", StringUtil::ReplaceNonPrintable(path),
                                " error:", error);
        return std::nullopt;
    }
    const rapidjson::Value* events = EventsOf(*document);
    if (events == nullptr) {
        return std::nullopt;
    }
    for (const auto& event : events->GetArray()) {
        if (IsCompleteEvent(event)) {
            return IsSchedulerProcess(event);
        }
    }
    return std::nullopt;
}

}  // namespace

bool ProjectParserJson::IsFtraceJsonCandidate(const std::string& path)
{
    if (path.empty() || FileUtil::IsDirectory(path)) {
        return false;
    }
    FileReader reader;
    for (const auto& [start, end] : Timeline::SplitJsonTraceFile(path)) {
        const std::string text = reader.ReadJsonArray(path, start, end);
        if (text.empty()) {
            continue;
        }
        if (const auto decision = DecideByRange(path, text); decision.has_value()) {
            return *decision;
        }
    }
    return false;
}

}  // namespace Vorn::Module
