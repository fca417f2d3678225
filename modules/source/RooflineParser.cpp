/*
 * Turns the JSON text of a roofline block into nested records, one function per level: block,
 * chart, line. Only the outer level can reject a block; a missing or mistyped list further down
 * leaves that part of the result empty. The class keeps no state between calls, and the results
 * are copies that outlive the parsed document.
 */
#include "modules/source/RooflineParser.h"

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Source {

using JsonUtil::GetStringByKey;
using Server::ServerLog;
using rapidjson::Value;

namespace {

// The type test comes first because RapidJSON's FindMember may be called on objects only. The
// pointer leads into the document and is valid only while that lives.
const Value* MemberOf(const Value& value, const char* key)
{
    if (!value.IsObject()) {
        return nullptr;
    }
    const auto member = value.FindMember(key);
    return member != value.MemberEnd() ? &member->value : nullptr;
}

}  // namespace

bool RooflineParser::Parse(const std::string& text, RooflineData& out) const
{
    auto graph = ParseGraph(text);
    if (!graph.has_value()) {
        return false;
    }
    out.advice = std::move(graph->first);
    out.data = std::move(graph->second);
    return true;
}

std::optional<std::pair<std::string, std::vector<Roofline>>> RooflineParser::ParseGraph(const std::string& text) const
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::string error;
    const auto document = JsonUtil::TryParse(text, error);
    if (!document.has_value()) {
        ServerLog::Error("Illegal roofline data which can't parse into json, error:", error);
        return std::nullopt;
    }
    std::string advice = GetStringByKey(*document, "advice");
    const Value* charts = MemberOf(*document, "multiple_rooflines");
    // An object with advice but no charts is rejected, while an empty "multiple_rooflines" array
    // is accepted with zero charts.
    if (charts == nullptr) {
        ServerLog::Error("Not have roofline graph part");
        return std::nullopt;
    }
    if (!charts->IsArray()) {
        ServerLog::Error("Invalid data format, roofline graph should be array");
        return std::nullopt;
    }
    std::vector<Roofline> data;
    data.reserve(charts->Size());
    for (const Value& chart : charts->GetArray()) {
        data.push_back(ParseRoofline(chart));
    }
    return std::make_pair(std::move(advice), std::move(data));
}

Roofline RooflineParser::ParseRoofline(const Value& chart) const
{
    Roofline roofline;
    roofline.title = GetStringByKey(chart, "title");
    const Value* lines = MemberOf(chart, "rooflines");
    // A chart without lines keeps its title and its place in the result. A "rooflines" value that
    // is not an array gives the same empty list, but without the warning.
    if (lines == nullptr) {
        ServerLog::Warn("Not have roofline data");
        return roofline;
    }
    if (lines->IsArray()) {
        for (const Value& line : lines->GetArray()) {
            roofline.rooflines.push_back(ParseRooflineLine(line));
        }
    }
    return roofline;
}

RooflineLine RooflineParser::ParseRooflineLine(const Value& line) const
{
    RooflineLine result;
    result.bw = GetStringByKey(line, "bw");
    result.bwName = GetStringByKey(line, "bw_name");
    result.computility = GetStringByKey(line, "computility");
    result.computilityName = GetStringByKey(line, "computility_name");
    // A missing or mistyped "point" leaves the list empty, and the line is still returned.
    if (const Value* points = MemberOf(line, "point"); points != nullptr && points->IsArray()) {
        for (const Value& point : points->GetArray()) {
            result.point.push_back(JsonUtil::GetString(point));
        }
    }
    result.ratio = GetStringByKey(line, "ratio");
    return result;
}

}  // namespace Vorn::Module::Source
