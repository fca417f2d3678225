#pragma once
// The "timeline" module's JSON converter: one request reader per command, one response
// writer per command and one event writer per parse event. It also carries the JSON of
// the kernel-analysis, system-view and slice-search commands.
//
// The readers are members of this class and live in three sources by family:
//   TimelineProjectReaders.cpp  member readers; import, cards, reset, delete, card alias,
//                               curve and rank offset
//   TimelineLaneReaders.cpp     lanes, flows, counters, same operators, searches
//   TimelineViewReaders.cpp     system view, events view, table data, kernels, memcpy
// The writers are free functions in ParseEventWriters.h, ProjectResponseWriters.h,
// LaneResponseWriters.h, CounterSearchResponseWriters.h, SystemViewResponseWriters.h and
// KernelResponseWriters.h; the request checks are in TimelineRequestChecks.h.
//
// Readers are lenient: a key that is missing or holds another JSON kind leaves the field
// at its default. A reader refuses only when the base fields cannot be read, when
// "import/action" names a "projectAction" outside 0..2, or when the custom classification
// rules of the system-view overview are malformed; the backend then logs the reader's
// text and answers nothing.
//   {"command": "remote/delete", "params": {"rankId": "0"}} -> rankId [] (not an array)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"
#include "protocol/JsonFields.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Protocol {

class TimelineProtocol : public ProtocolUtil {
public:
    // Each files its entries in a fixed order; a command filed twice keeps its first one.
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override;

    // -----------------------------------------------------------------------------------
    // Member readers: a member that is absent or of another JSON kind leaves the field.

    // A string, up to its first NUL.
    static bool ReadTextMember(const rapidjson::Value& object, std::string_view key, std::string& field)
    {
        return Json::ReadText(object, key, field);
    }
    // An integer (no fraction, no exponent) from 0 to 4294967295.
    static bool ReadUint32Member(const rapidjson::Value& object, std::string_view key, uint32_t& field)
    {
        return Json::ReadInteger(object, key, field);
    }
    // An integer from 0 to 2^64-1, kept bit for bit in a signed field.
    static bool ReadUint64Member(const rapidjson::Value& object, std::string_view key, int64_t& field)
    {
        return Json::ReadUint64Bits(object, key, field);
    }
    // An integer from -2^31 to 2^31-1.
    static bool ReadInt32Member(const rapidjson::Value& object, std::string_view key, int32_t& field)
    {
        return Json::ReadInteger(object, key, field);
    }
    // true or false.
    static bool ReadFlagMember(const rapidjson::Value& object, std::string_view key, bool& field)
    {
        return Json::ReadBool(object, key, field);
    }
    // Any number, as a double: 2 -> 2.0.
    static bool ReadRealMember(const rapidjson::Value& object, std::string_view key, double& field)
    {
        return Json::ReadNumber(object, key, field);
    }
    // The string's text, or "" for anything else.
    static std::string TextMemberOrEmpty(const rapidjson::Value& object, std::string_view key)
    {
        return Json::TextOrEmpty(object, key);
    }
    // An array: one text per element, "" for an element that is not a string.
    //   ["a", 5, "b"] -> {"a", "", "b"}
    static bool ReadTextList(const rapidjson::Value& object, std::string_view key, std::vector<std::string>& field)
    {
        return Json::ReadTextList(object, key, field, Json::NonText::AS_EMPTY);
    }

    // -----------------------------------------------------------------------------------
    // Lists shared by several readers

    // The keys each "metadataList" element gives, by the commands that send it.
    enum class LaneListForm {
        LANE,    // "unit/threads": tid, pid, metaType, hidePythonFunction
        FLOW,    // "flow/categoryEvents": tid, pid, metaType
        SEARCH,  // the searches: tid, pid, metaType, rankId, lockStartTime, lockEndTime
    };
    // "metadataList" of `params`: one item per element, appended even when it holds none
    // of its form's keys. A member that is not an array leaves the list empty.
    static void ReadMetadataList(const rapidjson::Value& params, LaneListForm form,
                                 std::vector<UnitThreadsMetadata>& list);

    // "filterCondition" of `params`: each element a string holding a JSON object with
    // "columnName" and "value". Non-strings are skipped; a string that does not parse is
    // skipped and sets `error` to "Failed to set request base info because invalid filter
    // json, command is: " + command. False, the request to be refused, when a value is
    // longer than a filter may be (CheckColumnFilterLengths).
    static bool ReadFilterConditions(const rapidjson::Value& params, const std::string& command,
                                     std::vector<ColumnCondition>& filters, std::string& error);

    // "customClassificationRules" of `params`. False with one of four texts when the member
    // is not an array or a rule is malformed; limits are the request check's.
    static bool ReadCustomClassificationRules(const rapidjson::Value& params,
                                              std::vector<CustomClassificationRule>& rules, std::string& error);

    // -----------------------------------------------------------------------------------
    // Request readers: (whole message, error text) -> request, or null with the text set.

    static std::unique_ptr<Request> ReadImportActionRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadParseCardsRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadResetWindowRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadRemoteDeleteRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadSetCardAliasRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadCreateCurveRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadRankOffsetRequest(const rapidjson::Value& json, std::string& error);

    static std::unique_ptr<Request> ReadUnitThreadTracesRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadUnitThreadTracesSummaryRequest(const rapidjson::Value& json,
                                                                       std::string& error);
    static std::unique_ptr<Request> ReadUnitThreadsRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadThreadDetailRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadUnitFlowsRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadUnitCounterRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadFlowCategoryListRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadFlowCategoryEventsRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadUnitThreadsOperatorsRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadSearchCountRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadSearchSliceRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadSearchAllSlicesRequest(const rapidjson::Value& json, std::string& error);

    static std::unique_ptr<Request> ReadSystemViewRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadSystemViewOverallRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadSystemViewOverallMoreDetailsRequest(const rapidjson::Value& json,
                                                                            std::string& error);
    static std::unique_ptr<Request> ReadSystemViewFtraceStatRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadEventsViewRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadTableDataNameListRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadTableDataDetailRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadExpAnaAICoreFreqRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadKernelDetailsRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadKernelE2ETimeRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadKernelRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadCommunicationKernelRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadKernelMfuListRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadMemcpyOverallRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadKernelOverallRequest(const rapidjson::Value& json, std::string& error);
};

// Writers of the two events that other modules' converters file as well: "module.reset"
// (Operator, Memory, leaks) and "allPagesSuccess" (Memory, leaks). An event of another
// class is logged and gives no document.
std::optional<rapidjson::Document> ModuleResetEventAdapter(const Event& event);
std::optional<rapidjson::Document> AllSuccessEventAdapter(const Event& event);

}  // namespace Vorn::Protocol
