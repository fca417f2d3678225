// Readers of the lane, flow, counter, same-operator and search commands. Each fails when the
// base fields cannot be read; a search also fails for a text too long for its LIKE pattern.

#include "modules/timeline/protocol/TimelineProtocol.h"

#include "protocol/TableViewParams.h"

namespace Vorn::Protocol {

namespace {

// One "processes" element: {"pid": "7", "tidList": ["3", "1", "3"]} -> 7 {1, 3}. A
// non-string thread id counts as "".
void ReadProcessThreads(const rapidjson::Value& element, ProcessThreadsItem& item)
{
    // This is a free function, so the class's static readers need their qualifier here, unlike in
    // the member functions below.
    TimelineProtocol::ReadTextMember(element, "pid", item.pid);
    // The target is a set, so repeated ids merge, and so do non-strings: ["3", 5, null] gives "3"
    // and a single "".
    Json::ReadTextSet(element, "tidList", item.tidList, Json::NonText::AS_EMPTY);
}

// The keys the three searches begin with; false, with `error` saying so, when the search text
// is longer than a LIKE pattern may be.
template <typename SearchParams>
bool ReadSearchKeys(const rapidjson::Value& params, SearchParams& fields, std::string& error)
{
    // A template, because it needs no more of the three params types than these five field names.
    // A search type that renames one of them no longer compiles here.
    TimelineProtocol::ReadFlagMember(params, "isMatchCase", fields.isMatchCase);
    TimelineProtocol::ReadFlagMember(params, "isMatchExact", fields.isMatchExact);
    TimelineProtocol::ReadTextMember(params, "rankId", fields.rankId);
    TimelineProtocol::ReadTextMember(params, "dbPath", fields.dbPath);
    TimelineProtocol::ReadTextMember(params, "searchContent", fields.searchContent);
    // Checked last, when the other fields are already filled. Callers must drop the request on
    // false, and all three do. The key is passed along with the text so that the error can name
    // it.
    return CheckFilterTextLength("searchContent", fields.searchContent, error);
}

}  // namespace

// Shared by the commands that send a "metadataList". Each lane gets tid, pid and metaType; `form`
// decides which further keys are looked at, and keys belonging to another form are ignored even
// when the client sends them.
void TimelineProtocol::ReadMetadataList(const rapidjson::Value& params, LaneListForm form,
                                        std::vector<UnitThreadsMetadata>& list)
{
    Json::ReadObjectList(params, "metadataList", list, [form](const rapidjson::Value& element, auto& item) {
        item.tid = TextMemberOrEmpty(element, "tid");
        item.pid = TextMemberOrEmpty(element, "pid");
        item.metaType = TextMemberOrEmpty(element, "metaType");
        // There is no default branch: a form added to the enum without a case here would read just
        // the three shared keys.
        switch (form) {
            case LaneListForm::LANE:
                ReadFlagMember(element, "hidePythonFunction", item.hidePythonFunction);
                break;
            // Nothing more to read: a "lockStartTime" inside a flow lane is ignored, since that
            // command carries its lock window beside the list.
            case LaneListForm::FLOW:
                break;
            case LaneListForm::SEARCH:
                // Rank and lock window are kept per lane, so one search can cover lanes of several
                // ranks, each with its own window.
                item.rankId = TextMemberOrEmpty(element, "rankId");
                ReadUint64Member(element, "lockStartTime", item.lockStartTime);
                ReadUint64Member(element, "lockEndTime", item.lockEndTime);
                break;
        }
    });
}

std::unique_ptr<Request> TimelineProtocol::ReadUnitThreadTracesRequest(const rapidjson::Value& json, std::string& error)
{
    // Null means the base fields could not be read. The test must come before request->params is
    // touched, which would otherwise go through a null pointer. The readers below all begin this
    // way.
    auto request = NewRequest<UnitThreadTracesRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    // The list and the single "threadId" below are separate fields. Both are read, and neither
    // replaces the other here.
    ReadTextList(params, "threadIdList", fields.threadIdList);
    ReadTextMember(params, "cardId", fields.cardId);
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadTextMember(params, "processId", fields.processId);
    ReadTextMember(params, "threadId", fields.threadId);
    ReadTextMember(params, "metaType", fields.metaType);
    ReadRealMember(params, "timePerPx", fields.timePerPx);
    ReadFlagMember(params, "isFilterPythonFunction", fields.isFilterPythonFunction);
    ReadFlagMember(params, "isHideFlagEvents", fields.isHideFlagEvents);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    // The pointer to the concrete request converts to one to the base class on return, and
    // ownership passes to the caller.
    return request;
}

// Takes no thread id, no thread list and no filter flags: besides the card and the database, the
// lane is described by processId, metaType and unitType.
std::unique_ptr<Request> TimelineProtocol::ReadUnitThreadTracesSummaryRequest(const rapidjson::Value& json,
                                                                              std::string& error)
{
    auto request = NewRequest<UnitThreadTracesSummaryRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "cardId", fields.cardId);
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadTextMember(params, "processId", fields.processId);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadTextMember(params, "metaType", fields.metaType);
    ReadTextMember(params, "unitType", fields.unitType);
    ReadUint64Member(params, "endTime", fields.endTime);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadUnitThreadsRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<UnitThreadsRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    // Depths travel as texts: the number 3 leaves them empty.
    ReadTextMember(params, "startDepth", fields.startDepth);
    ReadTextMember(params, "endDepth", fields.endDepth);
    // The LANE form adds "hidePythonFunction" to each lane, so one request can hide those
    // functions in some lanes and show them in others. ReadUnitThreadTracesRequest has one such
    // flag for the whole request.
    ReadMetadataList(params, LaneListForm::LANE, fields.metadataList);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadThreadDetailRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<ThreadDetailRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadTextMember(params, "tid", fields.tid);
    ReadTextMember(params, "pid", fields.pid);
    ReadUint64Member(params, "startTime", fields.startTime);
    // A number here, unlike the startDepth and endDepth of ReadUnitThreadsRequest: a client sends
    // 3 for this key but "3" for those.
    ReadUint32Member(params, "depth", fields.depth);
    ReadTextMember(params, "metaType", fields.metaType);
    ReadTextMember(params, "id", fields.id);
    return request;
}

// Thread and process are called "tid" and "pid" in this command, but "threadId" and "processId" in
// ReadUnitThreadTracesRequest. The key strings are what clients send, so making them uniform would
// break those clients.
std::unique_ptr<Request> TimelineProtocol::ReadUnitFlowsRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<UnitFlowsRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "tid", fields.tid);
    ReadTextMember(params, "pid", fields.pid);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    ReadTextMember(params, "id", fields.id);
    ReadTextMember(params, "metaType", fields.metaType);
    ReadFlagMember(params, "isSimulation", fields.isSimulation);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadUnitCounterRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<UnitCounterRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "pid", fields.pid);
    ReadTextMember(params, "threadName", fields.threadName);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    // This command mixes the two naming styles: the process is "pid", yet the thread is
    // "threadId". A "tid" sent here is not read.
    ReadTextMember(params, "threadId", fields.threadId);
    ReadTextMember(params, "metaType", fields.metaType);
    ReadTextMember(params, "metricGroup", fields.metricGroup);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadFlowCategoryListRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<FlowCategoryListRequest>(json, error);
    // Turned round compared with the other readers: a null request skips the block and is returned
    // as null by the shared return below.
    if (request != nullptr) {
        const auto& params = Json::ParamsOf(json);
        ReadTextMember(params, "dbPath", request->params.dbPath);
        ReadTextMember(params, "rankId", request->params.rankId);
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadFlowCategoryEventsRequest(const rapidjson::Value& json,
                                                                         std::string& error)
{
    auto request = NewRequest<FlowCategoryEventsRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "host", fields.host);
    ReadTextMember(params, "category", fields.category);
    ReadRealMember(params, "timePerPx", fields.timePerPx);
    ReadFlagMember(params, "isSimulation", fields.isSimulation);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    // The FLOW form takes only tid, pid and metaType from each lane. The rank comes from the
    // request, so all lanes of one call share it.
    ReadMetadataList(params, LaneListForm::FLOW, fields.metadataList);
    // The lock window of the request, not of its lanes.
    ReadUint64Member(params, "lockStartTime", fields.lockStartTime);
    ReadUint64Member(params, "lockEndTime", fields.lockEndTime);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadUnitThreadsOperatorsRequest(const rapidjson::Value& json,
                                                                           std::string& error)
{
    auto request = NewRequest<UnitThreadsOperatorsRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "dbPath", fields.dbPath);
    // Lanes are grouped by process here instead of listed one by one as in "metadataList": {"pid":
    // "7", "tidList": ["1", "3"]} is one entry that stands for two threads.
    Json::ReadObjectList(params, "processes", fields.processes, ReadProcessThreads);
    // Unlike ReadTextList, non-strings are left out: ["TEXT", 1, null] -> {"TEXT"}.
    Json::ReadTextList(params, "metaTypeList", fields.metaTypeList, Json::NonText::SKIP);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    // Texts, as in ReadUnitThreadsRequest, so a depth sent as a number does not arrive.
    ReadTextMember(params, "startDepth", fields.startDepth);
    ReadTextMember(params, "endDepth", fields.endDepth);
    ReadTextMember(params, "name", fields.name);
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "order", fields.order);
    ReadUint64Member(params, "current", fields.current);
    ReadUint64Member(params, "pageSize", fields.pageSize);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadSearchCountRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<SearchCountRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    // Comes before the lanes, so a search text that is too long is refused without reading the
    // list. `error` is already set by then, and leaving the function frees the half-filled
    // request.
    if (!ReadSearchKeys(params, fields, error)) {
        return nullptr;
    }
    ReadMetadataList(params, LaneListForm::SEARCH, fields.metadataList);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadSearchSliceRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<SearchSliceRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    if (!ReadSearchKeys(params, fields, error)) {
        return nullptr;
    }
    // Signed, unlike the page numbers of ReadSearchAllSlicesRequest, so the field can also carry a
    // negative number.
    ReadInt32Member(params, "index", fields.index);
    ReadMetadataList(params, LaneListForm::SEARCH, fields.metadataList);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadSearchAllSlicesRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<SearchAllSlicesRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    // Refused here, the request never gets to "nameFilter": when both texts are too long, the
    // error names only "searchContent".
    if (!ReadSearchKeys(params, fields, error)) {
        return nullptr;
    }
    ReadTextMember(params, "nameFilter", fields.nameFilter);
    // The second text gets a check of its own under its own key, so a short searchContent does not
    // let a long filter through. A further text field meant for a LIKE pattern needs the same
    // call.
    if (!CheckFilterTextLength("nameFilter", fields.nameFilter, error)) {
        return nullptr;
    }
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "order", fields.order);
    ReadUint64Member(params, "current", fields.current);
    ReadUint64Member(params, "pageSize", fields.pageSize);
    // Read last, once both texts have passed, and in the same form as the other two searches, so a
    // client can send one lane list to all three.
    ReadMetadataList(params, LaneListForm::SEARCH, fields.metadataList);
    return request;
}

}  // namespace Vorn::Protocol
