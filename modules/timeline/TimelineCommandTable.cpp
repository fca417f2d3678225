/*
 * Binds each timeline command to a function that makes its handler and to two flags that
 * registration applies. TimelineModule::RegisterHandlers walks the table, calls make for each row
 * and sets the lane and render engine from the flags, so no handler exists before that. Beside the
 * table stand the process-wide repository factory and data engine, created on first request, the
 * engine pulling in the factory. Registration gives that engine to the render engine, so drawing
 * handlers read through the same object that GetSharedDataEngine returns elsewhere.
 */
#include "modules/timeline/TimelineCommandTable.h"

#include "modules/timeline/handler/CreateCurveHandler.h"
#include "modules/timeline/handler/ImportActionHandler.h"
#include "modules/timeline/handler/ParseCardsHandler.h"
#include "modules/timeline/handler/QueryEventsViewHandler.h"
#include "modules/timeline/handler/QueryExpAnaAICoreFreqHandler.h"
#include "modules/timeline/handler/QueryCommunicationKernelHandler.h"
#include "modules/timeline/handler/QueryFlowCategoryEventsHandler.h"
#include "modules/timeline/handler/QueryFlowCategoryListHandler.h"
#include "modules/timeline/handler/QueryFlowsBySliceInfoHandler.h"
#include "modules/timeline/handler/QueryKernelDetailHandler.h"
#include "modules/timeline/handler/QueryKernelE2ETimeHandler.h"
#include "modules/timeline/handler/QueryKernelMfuListHandler.h"
#include "modules/timeline/handler/QueryKernelOverallHandler.h"
#include "modules/timeline/handler/QueryMemcpyDetailHandler.h"
#include "modules/timeline/handler/QueryMemcpyOverallHandler.h"
#include "modules/timeline/handler/QueryOneKernelHandler.h"
#include "modules/timeline/handler/QueryOverallMoreDetailsHandler.h"
#include "modules/timeline/handler/QuerySystemViewFtraceStatHandler.h"
#include "modules/timeline/handler/QuerySystemViewOverallHandler.h"
#include "modules/timeline/handler/QueryThreadDetailHandler.h"
#include "modules/timeline/handler/QueryThreadTracesHandler.h"
#include "modules/timeline/handler/QueryThreadTracesSummaryHandler.h"
#include "modules/timeline/handler/QueryThreadsHandler.h"
#include "modules/timeline/handler/QueryThreadsSameOperatorHandler.h"
#include "modules/timeline/handler/QueryUnitCounterHandler.h"
#include "modules/timeline/handler/RankOffsetHandler.h"
#include "modules/timeline/handler/RemoteDeleteHandler.h"
#include "modules/timeline/handler/ResetWindowHandler.h"
#include "modules/timeline/handler/SearchAllSlicesHandler.h"
#include "modules/timeline/handler/SearchCountHandler.h"
#include "modules/timeline/handler/SearchSliceHandler.h"
#include "modules/timeline/handler/SetCardAliasHandler.h"
#include "modules/timeline/handler/SystemViewHandlers.h"
#include "modules/timeline/handler/TableDataHandlers.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Timeline {

namespace {

// Registration turns this into isAsync = false and changesState = EVERY_STATE. A command that
// changes what later requests read needs it, as the reset, import, card-parsing and remote-delete
// rows do.
constexpr bool SYNC = true;
// Registration writes nothing for this value: the handler keeps the isAsync and changesState it
// was constructed with.
constexpr bool ASYNC = false;
// The handler receives RenderEngine::Instance(), already linked to the shared data engine, before
// it is added to the module.
constexpr bool RENDER = true;
// Registration leaves renderEngine alone, so a handler that dereferences the pointer needs RENDER
// in its row.
constexpr bool NO_RENDER = false;

// Gives every handler type the same plain function signature, so its address fits the HandlerMaker
// field and the table can be constexpr. The type must derive from TimelineRequestHandler and have
// a default constructor.
template <typename Handler>
std::unique_ptr<TimelineRequestHandler> Make()
{
    return std::make_unique<Handler>();
}

// The commands in registration order, each with its handler.
constexpr std::array<TimelineCommandRow, TIMELINE_COMMAND_COUNT> COMMAND_TABLE = {{
    {CMD_UNIT_THREAD_TRACES, Make<QueryThreadTracesHandler>, ASYNC, RENDER},
    {CMD_UNIT_THREAD_TRACES_SUMMARY, Make<QueryThreadTracesSummaryHandler>, ASYNC, NO_RENDER},
    {CMD_UNIT_THREADS, Make<QueryThreadsHandler>, ASYNC, NO_RENDER},
    {CMD_UNIT_THREAD_DETAIL, Make<QueryThreadDetailHandler>, ASYNC, RENDER},
    {CMD_UNIT_FLOWS, Make<QueryFlowsBySliceInfoHandler>, ASYNC, NO_RENDER},
    {CMD_REMOTE_RESET, Make<ResetWindowHandler>, SYNC, NO_RENDER},
    {CMD_UNIT_SET_CARD_ALIAS, Make<SetCardAliasHandler>, ASYNC, NO_RENDER},
    {CMD_IMPORT_ACTION, Make<ImportActionHandler>, SYNC, NO_RENDER},
    {CMD_PARSE_CARDS, Make<ParseCardsHandler>, SYNC, NO_RENDER},
    {CMD_SEARCH_COUNT, Make<SearchCountHandler>, ASYNC, NO_RENDER},
    {CMD_SEARCH_SLICE, Make<SearchSliceHandler>, ASYNC, NO_RENDER},
    {CMD_REMOTE_DELETE, Make<RemoteDeleteHandler>, SYNC, NO_RENDER},
    {CMD_FLOW_CATEGORY_LIST, Make<QueryFlowCategoryListHandler>, ASYNC, NO_RENDER},
    {CMD_FLOW_CATEGORY_EVENTS, Make<QueryFlowCategoryEventsHandler>, ASYNC, RENDER},
    {CMD_UNIT_COUNTER, Make<QueryUnitCounterHandler>, ASYNC, NO_RENDER},
    {CMD_UNIT_SYSTEM_VIEW, Make<QuerySystemViewHandler>, ASYNC, NO_RENDER},
    {CMD_UNIT_SYSTEM_VIEW_TRACE, Make<QuerySystemViewTraceHandler>, ASYNC, NO_RENDER},
    {CMD_UNIT_KERNEL_DETAILS, Make<QueryKernelDetailHandler>, ASYNC, NO_RENDER},
    {CMD_UNIT_KERNEL_E2E_TIME, Make<QueryKernelE2ETimeHandler>, ASYNC, NO_RENDER},
    {CMD_UNIT_ONE_KERNEL_DETAIL, Make<QueryOneKernelHandler>, ASYNC, NO_RENDER},
    {CMD_TABLE_DATA_NAME_LIST, Make<QueryTableDataNameListHandler>, ASYNC, NO_RENDER},
    {CMD_TABLE_DATA_DETAIL, Make<QueryTableDataDetailHandler>, ASYNC, NO_RENDER},
    {CMD_UNIT_KERNEL_DETAIL, Make<QueryCommunicationKernelHandler>, ASYNC, NO_RENDER},
    {CMD_QUERY_ALL_SAME_OPERATORS_DURATION, Make<QueryThreadsSameOperatorHandler>, ASYNC, NO_RENDER},
    {CMD_SEARCH_ALL_SLICES, Make<SearchAllSlicesHandler>, ASYNC, NO_RENDER},
    {CMD_UNIT_EVENT_VIEW, Make<QueryEventsViewHandler>, ASYNC, NO_RENDER},
    {CMD_SYSTEM_VIEW_OVERALL, Make<QuerySystemViewOverallHandler>, ASYNC, NO_RENDER},
    {CMD_SYSTEM_VIEW_OVERALL_MORE_DETAILS, Make<QueryOverallMoreDetailsHandler>, ASYNC, NO_RENDER},
    {CMD_EXPERT_ANALYSIS_AICORE_FREQ, Make<QueryExpAnaAICoreFreqHandler>, ASYNC, NO_RENDER},
    {CMD_CREATE_CURVE, Make<CreateCurveHandler>, ASYNC, NO_RENDER},
    {CMD_MEMCPY_TOTAL_LIST, Make<QueryMemcpyOverallHandler>, ASYNC, NO_RENDER},
    {CMD_KERNEL_TOTAL_LIST, Make<QueryKernelOverallHandler>, ASYNC, NO_RENDER},
    {CMD_MEMCPY_DETAIL_LIST, Make<QueryMemcpyDetailHandler>, ASYNC, NO_RENDER},
    {CMD_SYSTEM_VIEW_FTRACE_STAT, Make<QuerySystemViewFtraceStatHandler>, ASYNC, NO_RENDER},
    {CMD_SYSTEM_VIEW_KERNEL_MFU_LIST, Make<QueryKernelMfuListHandler>, ASYNC, NO_RENDER},
    {CMD_TIMELINE_RANK_OFFSET, Make<RankOffsetHandler>, ASYNC, NO_RENDER},
}};

}  // namespace

// The reference stays valid for the whole run, as the table has static storage. The array has
// TIMELINE_COMMAND_COUNT rows, 36: a 37th row without raising the count does not compile, while a
// count raised without a row leaves a null make, which registration skips.
const std::array<TimelineCommandRow, TIMELINE_COMMAND_COUNT>& GetTimelineCommandTable()
{
    return COMMAND_TABLE;
}

// The first call creates the factory, and C++ makes concurrent first callers wait for that. Each
// caller gets its own shared_ptr to the same object.
std::shared_ptr<RepositoryFactory> GetSharedRepositoryFactory()
{
    static const std::shared_ptr<RepositoryFactory> factory = std::make_shared<RepositoryFactory>();
    return factory;
}

// Creation and linking run inside the one static initialiser, so a thread arriving meanwhile waits
// and never sees an engine without its factory.
std::shared_ptr<DataEngine> GetSharedDataEngine()
{
    // The factory is linked once, at creation: the data engine reads it without a lock.
    static const std::shared_ptr<DataEngine> engine = [] {
        auto created = std::make_shared<DataEngine>();
        // This call finishes the factory's static before the engine's, so at exit the engine's
        // pointer is released first.
        created->SetRepositoryFactory(GetSharedRepositoryFactory());
        return created;
    }();
    return engine;
}

}  // namespace Vorn::Module::Timeline
