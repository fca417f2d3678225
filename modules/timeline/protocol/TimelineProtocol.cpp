/*
 * Fills the timeline module's three dispatch tables: command to request reader, command to
 * response writer, and event name to event writer. A message is turned into a typed request by its
 * reader; the answer later comes back as a base-class reference, which a small template casts to
 * its concrete class before calling the JSON writer. The three registration methods are
 * independent of each other, and each holds the converter's mutex while it files its entries.
 * Request and response tables are keyed by the same commands, so a new command needs an entry in
 * both.
 */
#include "modules/timeline/protocol/TimelineProtocol.h"

#include "framework/ServerLog.h"
#include "modules/timeline/protocol/CounterSearchResponseWriters.h"
#include "modules/timeline/protocol/KernelResponseWriters.h"
#include "modules/timeline/protocol/LaneResponseWriters.h"
#include "modules/timeline/protocol/ParseEventWriters.h"
#include "modules/timeline/protocol/ProjectResponseWriters.h"
#include "modules/timeline/protocol/SystemViewResponseWriters.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

namespace {

// The writer of `Record` behind the framework's table: a response of another class is a
// wiring fault that is logged and gives no document, so the send path reports it
// instead of a throw ending the sending thread.
template <typename Record, auto Writer>
std::optional<rapidjson::Document> WriteResponseAs(const Response& response)
{
    // The pointer form of dynamic_cast gives null on a mismatch, where the reference form would
    // throw std::bad_cast. An object of a class derived from Record passes as well and is written
    // as a Record.
    const auto* record = dynamic_cast<const Record*>(&response);
    if (record == nullptr) {
        Server::ServerLog::Error("[Timeline][Protocol] The response of command % is not of the class its writer takes.",
                                 response.command);
        return std::nullopt;
    }
    // Writer is a template argument, not a run-time value, so each pairing becomes a plain
    // function of its own that takes the base class. That is what lets writers of many different
    // record types sit in one table.
    return Writer(*record);
}

// The event twin of WriteResponseAs: the same cast and the same empty result on a mismatch, but
// the log names the event, since an event is filed under its name and not under a command.
template <typename Record, auto Writer>
std::optional<rapidjson::Document> WriteEventAs(const Event& event)
{
    const auto* record = dynamic_cast<const Record*>(&event);
    if (record == nullptr) {
        Server::ServerLog::Error("[Timeline][Protocol] The event % is not of the class its writer takes.",
                                 event.eventName);
        return std::nullopt;
    }
    return Writer(*record);
}

}  // namespace

// The template behind this sits in the unnamed namespace, so other source files cannot name it.
// This function and the next give them an ordinary symbol to file in their own tables, with the
// class check included.
std::optional<rapidjson::Document> ModuleResetEventAdapter(const Event& event)
{
    return WriteEventAs<ModuleResetEvent, ModuleResetEventToJson>(event);
}

std::optional<rapidjson::Document> AllSuccessEventAdapter(const Event& event)
{
    return WriteEventAs<AllSuccessEvent, AllSuccessEventToJson>(event);
}

void TimelineProtocol::RegisterRequestParsers()
{
    // Held until the method returns, so a thread that takes the same mutex sees the table before
    // or after the whole batch, not in between. std::mutex is not recursive: nothing called below
    // may lock it again.
    std::lock_guard<std::mutex> guard(mutex);
    // The import road first.
    AddRequestParser(CMD_IMPORT_ACTION, ReadImportActionRequest);
    // The readers are static members, so their plain addresses are enough and no converter object
    // is bound to an entry.
    AddRequestParser(CMD_PARSE_CARDS, ReadParseCardsRequest);
    AddRequestParser(CMD_UNIT_THREAD_TRACES, ReadUnitThreadTracesRequest);
    AddRequestParser(CMD_CREATE_CURVE, ReadCreateCurveRequest);
    AddRequestParser(CMD_UNIT_THREAD_TRACES_SUMMARY, ReadUnitThreadTracesSummaryRequest);
    AddRequestParser(CMD_UNIT_THREADS, ReadUnitThreadsRequest);
    AddRequestParser(CMD_UNIT_THREAD_DETAIL, ReadThreadDetailRequest);
    AddRequestParser(CMD_UNIT_FLOWS, ReadUnitFlowsRequest);
    AddRequestParser(CMD_UNIT_SET_CARD_ALIAS, ReadSetCardAliasRequest);
    AddRequestParser(CMD_REMOTE_RESET, ReadResetWindowRequest);
    AddRequestParser(CMD_SEARCH_COUNT, ReadSearchCountRequest);
    AddRequestParser(CMD_SEARCH_SLICE, ReadSearchSliceRequest);
    AddRequestParser(CMD_REMOTE_DELETE, ReadRemoteDeleteRequest);
    AddRequestParser(CMD_FLOW_CATEGORY_LIST, ReadFlowCategoryListRequest);
    AddRequestParser(CMD_FLOW_CATEGORY_EVENTS, ReadFlowCategoryEventsRequest);
    AddRequestParser(CMD_UNIT_COUNTER, ReadUnitCounterRequest);
    // One reader for two commands: the record takes the message's command.
    AddRequestParser(CMD_UNIT_SYSTEM_VIEW, ReadSystemViewRequest);
    AddRequestParser(CMD_UNIT_SYSTEM_VIEW_TRACE, ReadSystemViewRequest);
    AddRequestParser(CMD_UNIT_EVENT_VIEW, ReadEventsViewRequest);
    // The kernel commands have close names but separate readers: KERNEL_DETAILS takes
    // ReadKernelDetailsRequest, ONE_KERNEL_DETAIL takes ReadKernelRequest, and KERNEL_DETAIL takes
    // ReadCommunicationKernelRequest. Swapping two of them still compiles, because all readers
    // have the same signature.
    AddRequestParser(CMD_UNIT_KERNEL_DETAILS, ReadKernelDetailsRequest);
    AddRequestParser(CMD_UNIT_KERNEL_E2E_TIME, ReadKernelE2ETimeRequest);
    AddRequestParser(CMD_UNIT_ONE_KERNEL_DETAIL, ReadKernelRequest);
    AddRequestParser(CMD_UNIT_KERNEL_DETAIL, ReadCommunicationKernelRequest);
    AddRequestParser(CMD_QUERY_ALL_SAME_OPERATORS_DURATION, ReadUnitThreadsOperatorsRequest);
    AddRequestParser(CMD_TABLE_DATA_NAME_LIST, ReadTableDataNameListRequest);
    AddRequestParser(CMD_TABLE_DATA_DETAIL, ReadTableDataDetailRequest);
    AddRequestParser(CMD_SEARCH_ALL_SLICES, ReadSearchAllSlicesRequest);
    AddRequestParser(CMD_SYSTEM_VIEW_OVERALL, ReadSystemViewOverallRequest);
    AddRequestParser(CMD_SYSTEM_VIEW_OVERALL_MORE_DETAILS, ReadSystemViewOverallMoreDetailsRequest);
    AddRequestParser(CMD_SYSTEM_VIEW_FTRACE_STAT, ReadSystemViewFtraceStatRequest);
    AddRequestParser(CMD_SYSTEM_VIEW_KERNEL_MFU_LIST, ReadKernelMfuListRequest);
    AddRequestParser(CMD_EXPERT_ANALYSIS_AICORE_FREQ, ReadExpAnaAICoreFreqRequest);
    AddRequestParser(CMD_MEMCPY_TOTAL_LIST, ReadMemcpyOverallRequest);
    AddRequestParser(CMD_KERNEL_TOTAL_LIST, ReadKernelOverallRequest);
    // Shares its reader with CMD_SYSTEM_VIEW_OVERALL_MORE_DETAILS, so a key added to that reader
    // reaches both commands. Their answers stay apart: each has its own response class below.
    AddRequestParser(CMD_MEMCPY_DETAIL_LIST, ReadSystemViewOverallMoreDetailsRequest);
    AddRequestParser(CMD_TIMELINE_RANK_OFFSET, ReadRankOffsetRequest);
}

void TimelineProtocol::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    // The compiler checks that the writer accepts the record, but not that the record belongs to
    // the command. A command paired with the wrong class builds without complaint and shows up
    // only at run time, as the logged error and an empty result from WriteResponseAs.
    AddResponseWriter(CMD_IMPORT_ACTION, WriteResponseAs<ImportActionResponse, ImportActionResponseToJson>);
    AddResponseWriter(CMD_UNIT_THREAD_TRACES,
                      WriteResponseAs<UnitThreadTracesResponse, UnitThreadTracesResponseToJson>);
    AddResponseWriter(CMD_UNIT_THREAD_TRACES_SUMMARY,
                      WriteResponseAs<UnitThreadTracesSummaryResponse, UnitThreadTracesSummaryResponseToJson>);
    AddResponseWriter(CMD_UNIT_THREADS, WriteResponseAs<UnitThreadsResponse, UnitThreadsResponseToJson>);
    AddResponseWriter(CMD_UNIT_THREAD_DETAIL,
                      WriteResponseAs<UnitThreadDetailResponse, UnitThreadDetailResponseToJson>);
    AddResponseWriter(CMD_UNIT_FLOWS, WriteResponseAs<UnitFlowsResponse, UnitFlowsResponseToJson>);
    AddResponseWriter(CMD_UNIT_SET_CARD_ALIAS, WriteResponseAs<SetCardAliasResponse, SetCardAliasResponseToJson>);
    AddResponseWriter(CMD_REMOTE_RESET, WriteResponseAs<ResetWindowResponse, ResetWindowResponseToJson>);
    AddResponseWriter(CMD_SEARCH_COUNT, WriteResponseAs<SearchCountResponse, SearchCountResponseToJson>);
    AddResponseWriter(CMD_SEARCH_SLICE, WriteResponseAs<SearchSliceResponse, SearchSliceResponseToJson>);
    AddResponseWriter(CMD_REMOTE_DELETE, WriteResponseAs<RemoteDeleteResponse, RemoteDeleteResponseToJson>);
    AddResponseWriter(CMD_FLOW_CATEGORY_LIST,
                      WriteResponseAs<FlowCategoryListResponse, FlowCategoryListResponseToJson>);
    AddResponseWriter(CMD_FLOW_CATEGORY_EVENTS,
                      WriteResponseAs<FlowCategoryEventsResponse, FlowCategoryEventsResponseToJson>);
    AddResponseWriter(CMD_UNIT_COUNTER, WriteResponseAs<UnitCounterResponse, UnitCounterResponseToJson>);
    // The two system-view commands share a reader but not a response class. A handler has to
    // answer with the class of the command it serves; a plain SystemViewResponse sent for the
    // trace command fails the cast and yields no document.
    AddResponseWriter(CMD_UNIT_SYSTEM_VIEW, WriteResponseAs<SystemViewResponse, SystemViewResponseToJson>);
    AddResponseWriter(CMD_UNIT_SYSTEM_VIEW_TRACE,
                      WriteResponseAs<SystemViewTraceResponse, SystemViewTraceResponseToJson>);
    AddResponseWriter(CMD_EXPERT_ANALYSIS_AICORE_FREQ,
                      WriteResponseAs<ExpAnaAICoreFreqResponse, ExpAnaAICoreFreqResponseToJson>);
    AddResponseWriter(CMD_UNIT_EVENT_VIEW, WriteResponseAs<EventsViewResponse, EventsViewResponseToJson>);
    AddResponseWriter(CMD_UNIT_KERNEL_DETAILS, WriteResponseAs<KernelDetailsResponse, KernelDetailsResponseToJson>);
    AddResponseWriter(CMD_UNIT_KERNEL_E2E_TIME, WriteResponseAs<KernelE2ETimeResponse, KernelE2ETimeResponseToJson>);
    AddResponseWriter(CMD_UNIT_ONE_KERNEL_DETAIL, WriteResponseAs<OneKernelResponse, OneKernelResponseToJson>);
    AddResponseWriter(CMD_UNIT_KERNEL_DETAIL,
                      WriteResponseAs<CommunicationKernelResponse, CommunicationKernelResponseToJson>);
    // This response class is filed under two commands, here and for the overview's details. A
    // change to UnitThreadsOperatorsResponseToJson therefore alters the JSON of both.
    AddResponseWriter(CMD_QUERY_ALL_SAME_OPERATORS_DURATION,
                      WriteResponseAs<UnitThreadsOperatorsResponse, UnitThreadsOperatorsResponseToJson>);
    AddResponseWriter(CMD_SEARCH_ALL_SLICES, WriteResponseAs<SearchAllSlicesResponse, SearchAllSlicesResponseToJson>);
    AddResponseWriter(CMD_TABLE_DATA_NAME_LIST,
                      WriteResponseAs<TableDataNameListResponse, TableDataNameListResponseToJson>);
    AddResponseWriter(CMD_TABLE_DATA_DETAIL, WriteResponseAs<TableDataDetailResponse, TableDataDetailResponseToJson>);
    AddResponseWriter(CMD_PARSE_CARDS, WriteResponseAs<ParseCardsResponse, ParseCardsResponseToJson>);
    AddResponseWriter(CMD_SYSTEM_VIEW_OVERALL,
                      WriteResponseAs<SystemViewOverallResponse, SystemViewOverallResponseToJson>);
    // The overview's details answer with the same-operator rows.
    AddResponseWriter(CMD_SYSTEM_VIEW_OVERALL_MORE_DETAILS,
                      WriteResponseAs<UnitThreadsOperatorsResponse, UnitThreadsOperatorsResponseToJson>);
    AddResponseWriter(CMD_SYSTEM_VIEW_FTRACE_STAT,
                      WriteResponseAs<SystemViewFtraceStatResponse, SystemViewFtraceStatResponseToJson>);
    AddResponseWriter(CMD_SYSTEM_VIEW_KERNEL_MFU_LIST,
                      WriteResponseAs<KernelMfuListResponse, KernelMfuListResponseToJson>);
    AddResponseWriter(CMD_CREATE_CURVE, WriteResponseAs<CreateCurveResponse, CreateCurveResponseToJson>);
    AddResponseWriter(CMD_MEMCPY_TOTAL_LIST, WriteResponseAs<MemcpyOverallResponse, MemcpyOverallResponseToJson>);
    AddResponseWriter(CMD_KERNEL_TOTAL_LIST, WriteResponseAs<KernelOverallResponse, KernelOverallResponseToJson>);
    // Has a class of its own although the request is read like the overview's details, so the
    // same-operator response would be rejected here.
    AddResponseWriter(CMD_MEMCPY_DETAIL_LIST, WriteResponseAs<MemcpyDetailResponse, MemcpyDetailResponseToJson>);
    AddResponseWriter(CMD_TIMELINE_RANK_OFFSET, WriteResponseAs<RankOffsetResponse, RankOffsetResponseToJson>);
}

void TimelineProtocol::RegisterEventWriters()
{
    // Events travel only outwards, so they have writers and no readers. The lock covers the whole
    // batch, as in the two methods above.
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_PARSE_SUCCESS, WriteEventAs<ParseSuccessEvent, ParseSuccessEventToJson>);
    AddEventWriter(EVENT_PARSE_FAIL, WriteEventAs<ParseFailEvent, ParseFailEventToJson>);
    AddEventWriter(EVENT_PARSE_CLUSTER_COMPLETED,
                   WriteEventAs<ParseClusterCompletedEvent, ParseClusterCompletedEventToJson>);
    AddEventWriter(EVENT_PARSE_CLUSTER_STEP2_COMPLETED,
                   WriteEventAs<ParseClusterStep2CompletedEvent, ParseClusterStep2CompletedEventToJson>);
    AddEventWriter(EVENT_PARSE_MEMORY_COMPLETED,
                   WriteEventAs<ParseMemoryCompletedEvent, ParseMemoryCompletedEventToJson>);
    // Uses the exported adapter, so this module and the others that file it produce the same JSON
    // for a reset. The remaining entries instantiate the template in place.
    AddEventWriter(EVENT_MODULE_RESET, ModuleResetEventAdapter);
    AddEventWriter(EVENT_PARSE_PROGRESS, WriteEventAs<ParseProgressEvent, ParseProgressEventToJson>);
    AddEventWriter(EVENT_PARSE_HEATMAP_COMPLETED,
                   WriteEventAs<ParseHeatmapCompletedEvent, ParseHeatmapCompletedEventToJson>);
    AddEventWriter(EVENT_PARSE_UNIT_COMPLETED, WriteEventAs<ParseUnitCompletedEvent, ParseUnitCompletedEventToJson>);
}

}  // namespace Vorn::Protocol
