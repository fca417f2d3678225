#pragma once
// Texts every module shares: module names, event names, command strings, and the column
// titles and file names the importers look for. Constant arrays, so they hold their text
// before any static object is constructed.

namespace Vorn {

inline constexpr const char DEFAULT_NAME[] = "unknown";

// Module names: the "moduleName" of each module's requests, responses and events.
inline constexpr const char MODULE_GLOBAL[] = "global";
inline constexpr const char MODULE_TIMELINE[] = "timeline";
inline constexpr const char MODULE_SUMMARY[] = "summary";
inline constexpr const char MODULE_COMMUNICATION[] = "communication";
inline constexpr const char MODULE_MEMORY[] = "memory";
inline constexpr const char MODULE_OPERATOR[] = "operator";
inline constexpr const char MODULE_SOURCE[] = "source";
inline constexpr const char MODULE_RL[] = "rl";
inline constexpr const char MODULE_ADVISOR[] = "advisor";
inline constexpr const char MODULE_QLV[] = "QLV";
inline constexpr const char MODULE_LEAKS[] = "leaks";
inline constexpr const char MODULE_TRITON[] = "triton";
inline constexpr const char MODULE_NUMA[] = "numa";
inline constexpr const char MODULE_MEM_SNAPSHOT[] = "memsnapshot";  // no plug-in of its own

// The failure text of a compare view, or of a view of a baseline card, that finds no baseline:
// a baseline ends with every import, window reset and cancel while the front end may still
// show its card. Begins with the "Failed to get baseline id" of the modules' error tables.
inline constexpr const char NO_BASELINE_TEXT[] =
    "Failed to get baseline id: no baseline is set (an import, a window reset or a cancel ends it): set the "
    "baseline again";

// Flow-point kinds of trace events: start, finish, step.
inline constexpr const char FLOW_POINT_START[] = "s";
inline constexpr const char FLOW_POINT_FINISH[] = "f";
inline constexpr const char FLOW_POINT_STEP[] = "t";

// Events shared by several modules.
inline constexpr const char EVENT_PARSE_SUCCESS[] = "parse/success";
inline constexpr const char EVENT_PARSE_FAIL[] = "parse/fail";
inline constexpr const char EVENT_PARSE_CLUSTER_COMPLETED[] = "parse/clusterCompleted";
inline constexpr const char EVENT_ALL_PAGES_SUCCESS[] = "allPagesSuccess";
inline constexpr const char EVENT_PARSE_CLUSTER_STEP2_COMPLETED[] = "parse/clusterStep2Completed";
inline constexpr const char EVENT_PARSE_MEMORY_COMPLETED[] = "parse/memoryCompleted";
inline constexpr const char EVENT_PARSE_STATISTIC_COMPLETED[] = "parse/statisticCompleted";
inline constexpr const char EVENT_PARSE_LEAKS_MEMORY_COMPLETED[] = "parse/leaksMemoryCompleted";
inline constexpr const char EVENT_PARSE_TRITON_COMPLETED[] = "parse/tritonCompleted";
inline constexpr const char EVENT_MODULE_RESET[] = "module.reset";
inline constexpr const char EVENT_PARSE_PROGRESS[] = "parse/progress";
inline constexpr const char EVENT_PARSE_HEATMAP_COMPLETED[] = "parse/heatmapCompleted";
inline constexpr const char EVENT_PARSE_UNIT_COMPLETED[] = "parse/unitCompleted";

// Global module: commands and event.
inline constexpr const char CMD_HEART_CHECK[] = "heartCheck";
inline constexpr const char CMD_FILES_GET[] = "files/get";
inline constexpr const char CMD_MODULE_CONFIG_GET[] = "moduleConfig/get";
inline constexpr const char CMD_FILES_UPDATE_PROJECT_EXPLORER[] = "files/updateProjectExplorer";
inline constexpr const char CMD_FILES_GET_PROJECT_EXPLORER[] = "files/getProjectExplorer";
inline constexpr const char CMD_FILES_DELETE_PROJECT_EXPLORER[] = "files/deleteProjectExplorer";
inline constexpr const char CMD_FILES_CLEAR_PROJECT_EXPLORER[] = "files/clearProjectExplorer";
inline constexpr const char CMD_FILES_CHECK_PROJECT_VALID[] = "files/checkProjectValid";
inline constexpr const char CMD_GLOBAL_SET_BASELINE[] = "global/setBaseline";
inline constexpr const char CMD_GLOBAL_CANCEL_BASELINE[] = "global/cancelBaseline";
inline constexpr const char EVENT_FILES_READ_FAIL[] = "files/read/fail";

// Timeline module: commands.
inline constexpr const char CMD_IMPORT_ACTION[] = "import/action";
inline constexpr const char CMD_PARSE_CARDS[] = "parse/cards";
inline constexpr const char CMD_UNIT_THREAD_TRACES[] = "unit/threadTraces";
inline constexpr const char CMD_UNIT_THREAD_TRACES_SUMMARY[] = "unit/threadTracesSummary";
inline constexpr const char CMD_UNIT_THREADS[] = "unit/threads";
inline constexpr const char CMD_UNIT_THREAD_DETAIL[] = "unit/threadDetail";
inline constexpr const char CMD_UNIT_FLOWS[] = "unit/flows";
inline constexpr const char CMD_REMOTE_RESET[] = "remote/reset";
inline constexpr const char CMD_UNIT_SET_CARD_ALIAS[] = "unit/setCardAlias";
inline constexpr const char CMD_UNIT_SYSTEM_VIEW[] = "unit/systemView";
inline constexpr const char CMD_UNIT_SYSTEM_VIEW_TRACE[] = "unit/systemViewTrace";
inline constexpr const char CMD_UNIT_EVENT_VIEW[] = "unit/eventView";
inline constexpr const char CMD_UNIT_KERNEL_DETAILS[] = "unit/kernelDetails";
inline constexpr const char CMD_UNIT_KERNEL_E2E_TIME[] = "unit/kernelE2ETime";
inline constexpr const char CMD_UNIT_ONE_KERNEL_DETAIL[] = "unit/one/kernelDetail";
inline constexpr const char CMD_UNIT_KERNEL_DETAIL[] = "unit/kernelDetail";
inline constexpr const char CMD_SEARCH_COUNT[] = "search/count";
inline constexpr const char CMD_SEARCH_SLICE[] = "search/slice";
inline constexpr const char CMD_SEARCH_ALL_SLICES[] = "search/all/slices";
inline constexpr const char CMD_REMOTE_DELETE[] = "remote/delete";
inline constexpr const char CMD_FLOW_CATEGORY_LIST[] = "flow/categoryList";
inline constexpr const char CMD_FLOW_CATEGORY_EVENTS[] = "flow/categoryEvents";
inline constexpr const char CMD_UNIT_COUNTER[] = "unit/counter";
inline constexpr const char CMD_CREATE_CURVE[] = "create/curve";
inline constexpr const char CMD_QUERY_ALL_SAME_OPERATORS_DURATION[] = "query/all/same/operators/duration";
inline constexpr const char CMD_SYSTEM_VIEW_OVERALL[] = "systemView/overall";
inline constexpr const char CMD_SYSTEM_VIEW_OVERALL_MORE_DETAILS[] = "systemView/overall/more/details";
inline constexpr const char CMD_EXPERT_ANALYSIS_AICORE_FREQ[] = "expertAnalysis/AICoreFreq";
inline constexpr const char CMD_SYSTEM_VIEW_FTRACE_STAT[] = "systemView/systemViewFtraceStat";
inline constexpr const char CMD_SYSTEM_VIEW_KERNEL_MFU_LIST[] = "systemView/kernelMfu/list";
inline constexpr const char CMD_TABLE_DATA_NAME_LIST[] = "tableData/nameList";
inline constexpr const char CMD_TABLE_DATA_DETAIL[] = "tableData/detail";
inline constexpr const char CMD_MEMCPY_TOTAL_LIST[] = "memcpy/total/list";
inline constexpr const char CMD_MEMCPY_DETAIL_LIST[] = "memcpy/detail/list";
inline constexpr const char CMD_KERNEL_TOTAL_LIST[] = "kernel/total/list";
inline constexpr const char CMD_TIMELINE_RANK_OFFSET[] = "timeline/rankOffset";

// NUMA module: command.
inline constexpr const char CMD_NUMA_OVERVIEW[] = "numa/overview";

// Communication module: commands.
inline constexpr const char CMD_COMMUNICATION_OPERATOR_DETAILS[] = "communication/operatorDetails";
inline constexpr const char CMD_COMMUNICATION_OPERATOR_LISTS[] = "communication/operatorLists";
inline constexpr const char CMD_COMMUNICATION_BANDWIDTH[] = "communication/bandwidth";
inline constexpr const char CMD_COMMUNICATION_DISTRIBUTION[] = "communication/distribution";
inline constexpr const char CMD_COMMUNICATION_DURATION_ITERATIONS[] = "communication/duration/iterations";
inline constexpr const char CMD_COMMUNICATION_DURATION_OPERATOR_NAMES[] = "communication/duration/operatorNames";
inline constexpr const char CMD_COMMUNICATION_MATRIX_SORT_OP_NAMES[] = "communication/matrix/sortOpNames";
inline constexpr const char CMD_COMMUNICATION_DURATION_LIST[] = "communication/duration/list";
inline constexpr const char CMD_COMMUNICATION_ADVISOR[] = "communication/advisor";
inline constexpr const char CMD_COMMUNICATION_SLOW_RANK_LIST[] = "communication/duration/slow-rank/list";
inline constexpr const char CMD_COMMUNICATION_MATRIX_GROUP[] = "communication/matrix/group";
inline constexpr const char CMD_COMMUNICATION_MATRIX_BANDWIDTH_INFO[] = "communication/matrix/bandwidthInfo";

// Summary module: commands.
inline constexpr const char CMD_SUMMARY_QUERY_TOP_DATA[] = "summary/queryTopData";
inline constexpr const char CMD_PARALLELISM_ARRANGEMENT_ALL[] = "parallelism/arrangement/all";
inline constexpr const char CMD_PARALLELISM_PERFORMANCE_DATA[] = "parallelism/performance/data";
inline constexpr const char CMD_SUMMARY_STATISTIC[] = "summary/statistic";
inline constexpr const char CMD_SUMMARY_QUERY_PARALLEL_STRATEGY[] = "summary/query/parallelStrategy";
inline constexpr const char CMD_SUMMARY_SET_PARALLEL_STRATEGY[] = "summary/set/parallelStrategy";
inline constexpr const char CMD_SUMMARY_QUERY_COMPUTE_DETAIL[] = "summary/queryComputeDetail";
inline constexpr const char CMD_SUMMARY_QUERY_COMMUNICATION_DETAIL[] = "summary/queryCommunicationDetail";
inline constexpr const char CMD_SUMMARY_IMPORT_EXPERT_DATA[] = "summary/importExpertData";
inline constexpr const char CMD_SUMMARY_QUERY_EXPERT_HOTSPOT[] = "summary/queryExpertHotspot";
inline constexpr const char CMD_SUMMARY_QUERY_MODEL_INFO[] = "summary/queryModelInfo";
inline constexpr const char CMD_SUMMARY_SLOW_RANK_ADVISOR[] = "summary/slowRank/advisor";
inline constexpr const char CMD_PARALLELISM_PIPELINE_FWD_BWD_TIMELINE[] = "parallelism/pipeline/fwdBwdTimeline";

// Memory module: commands.
inline constexpr const char CMD_MEMORY_VIEW_TYPE[] = "Memory/view/type";
inline constexpr const char CMD_MEMORY_VIEW_RESOURCE_TYPE[] = "Memory/view/resourceType";
inline constexpr const char CMD_MEMORY_VIEW_OPERATOR[] = "Memory/view/operator";
inline constexpr const char CMD_MEMORY_VIEW_COMPONENT[] = "Memory/view/component";
inline constexpr const char CMD_MEMORY_VIEW_MEMORY_USAGE[] = "Memory/view/memoryUsage";
inline constexpr const char CMD_MEMORY_VIEW_OPERATOR_SIZE[] = "Memory/view/operatorSize";
inline constexpr const char CMD_MEMORY_VIEW_STATIC_OP_MEMORY_GRAPH[] = "Memory/view/staticOpMemoryGraph";
inline constexpr const char CMD_MEMORY_VIEW_STATIC_OP_MEMORY_LIST[] = "Memory/view/staticOpMemoryList";
inline constexpr const char CMD_MEMORY_VIEW_STATIC_OP_MEMORY_SIZE[] = "Memory/view/staticOpMemorySize";
inline constexpr const char CMD_MEMORY_FIND_SLICE[] = "Memory/find/slice";

// Leaks module: memory-leak commands.
inline constexpr const char CMD_MEMORY_LEAKS_BLOCKS[] = "Memory/leaks/blocks";
inline constexpr const char CMD_MEMORY_LEAKS_ALLOCATIONS[] = "Memory/leaks/allocations";
inline constexpr const char CMD_MEMORY_LEAKS_DETAILS[] = "Memory/leaks/details";
inline constexpr const char CMD_MEMORY_LEAKS_TRACES[] = "Memory/leaks/traces";
inline constexpr const char CMD_MEMORY_LEAKS_EVENTS[] = "Memory/leaks/events";

// Triton module: commands.
inline constexpr const char CMD_TRITON_MEMORY_BLOCKS[] = "Triton/memory/blocks";
inline constexpr const char CMD_TRITON_MEMORY_BASIC_INFO[] = "Triton/memory/basicInfo";
inline constexpr const char CMD_TRITON_MEMORY_USAGE[] = "Triton/memory/usage";

// Leaks module: memory-snapshot commands and events.
inline constexpr const char CMD_MEMORY_SNAPSHOT_BLOCKS[] = "Memory/snapshot/blocks";
inline constexpr const char CMD_MEMORY_SNAPSHOT_ALLOCATIONS[] = "Memory/snapshot/allocations";
inline constexpr const char CMD_MEMORY_SNAPSHOT_ALLOCATION_LINES[] = "Memory/snapshot/allocationLines";
inline constexpr const char CMD_MEMORY_SNAPSHOT_EVENTS[] = "Memory/snapshot/events";
inline constexpr const char CMD_MEMORY_SNAPSHOT_DETAIL[] = "Memory/snapshot/detail";
inline constexpr const char CMD_MEMORY_SNAPSHOT_STATE[] = "Memory/snapshot/state";
inline constexpr const char CMD_MEMORY_SNAPSHOT_LEAK_STATS[] = "Memory/snapshot/leakStats";
inline constexpr const char EVENT_PARSE_MEM_SNAPSHOT_PROGRESS[] = "parse/memSnapshotProgress";
inline constexpr const char EVENT_PARSE_MEM_SNAPSHOT_SLICE_READY[] = "parse/memSnapshotSliceReady";

// Operator module: commands and events.
inline constexpr const char CMD_OPERATOR_CATEGORY[] = "operator/category";
inline constexpr const char CMD_OPERATOR_COMPUTE_UNIT[] = "operator/compute_unit";
inline constexpr const char CMD_OPERATOR_STATISTIC[] = "operator/statistic";
inline constexpr const char CMD_OPERATOR_DETAILS[] = "operator/details";
inline constexpr const char CMD_OPERATOR_MORE_INFO[] = "operator/more_info";
inline constexpr const char CMD_OPERATOR_EXPORT_DETAILS[] = "operator/exportDetails";
inline constexpr const char EVENT_PARSE_OPERATOR_COMPLETED[] = "parse/operatorCompleted";
inline constexpr const char EVENT_PARSE_OPERATOR_CLEAR[] = "parse/operatorClear";

// Source module: commands.
inline constexpr const char CMD_SOURCE_CODE_FILE[] = "source/code/file";
inline constexpr const char CMD_SOURCE_API_LINE[] = "source/api/line";
inline constexpr const char CMD_SOURCE_API_LINE_DYNAMIC[] = "source/api/line/dynamic";
inline constexpr const char CMD_SOURCE_API_INSTRUCTIONS[] = "source/api/instructions";
inline constexpr const char CMD_SOURCE_API_INSTRUCTIONS_DYNAMIC[] = "source/api/instructions/dynamic";
inline constexpr const char CMD_SOURCE_DETAILS_BASE_INFO[] = "source/details/baseInfo";
inline constexpr const char CMD_SOURCE_DETAILS_COMPUTE_WORKLOAD[] = "source/details/computeworkload";
inline constexpr const char CMD_SOURCE_DETAILS_MEMORY_GRAPH[] = "source/details/memoryGraph";
inline constexpr const char CMD_SOURCE_DETAILS_MEMORY_TABLE[] = "source/details/memoryTable";
inline constexpr const char CMD_SOURCE_DETAILS_INTER_CORE_LOAD_ANALYSIS[] = "source/details/interCoreLoadAnalysis";
inline constexpr const char CMD_SOURCE_DETAILS_ROOFLINE[] = "source/details/roofline";
inline constexpr const char CMD_SOURCE_CACHELINE_RECORDS[] = "source/cache/cachelineRecords";
inline constexpr const char CMD_SOURCE_TOP_WARP_STALL_REASON[] = "source/queryTopWarpStallReason";

// Advisor module: commands.
inline constexpr const char CMD_ADVISOR_AFFINITY_OPTIMIZER[] = "advisor/affinity_optimizer";
inline constexpr const char CMD_ADVISOR_AFFINITY_API[] = "advisor/affinity_api";
inline constexpr const char CMD_ADVISOR_OPERATOR_FUSION[] = "advisor/operator_fusion";
inline constexpr const char CMD_ADVISOR_AICPU_OPERATOR[] = "advisor/aicpu_operator";
inline constexpr const char CMD_ADVISOR_BRQNN_OPERATOR[] = "advisor/brqnn_operator";
inline constexpr const char CMD_ADVISOR_OPERATOR_DISPATCH[] = "advisor/operatorDispatch";
inline constexpr const char CMD_ADVISOR_EXPORT_AFFINITY_API[] = "advisor/exportAffinityAPI";

// Inference-service curve (QLV) module: commands.
inline constexpr const char CMD_QLV_USAGE_VIEW[] = "QLV/usage/view";
inline constexpr const char CMD_QLV_TABLE_VIEW[] = "QLV/table/view";
inline constexpr const char CMD_QLV_GROUP[] = "QLV/group";

// Reinforcement-learning module: command.
inline constexpr const char CMD_RL_PIPELINE[] = "RL/pipeline";

// JSON key of response bodies.
inline constexpr const char JSON_KEY_BODY[] = "body";

// Digits padded onto time texts by the number conversions.
inline constexpr const char ZERO_DIGITS[] = "000";

// Column titles of the CSV files the modules read or write.
inline constexpr const char CSV_COLUMN_NAME[] = "Name";
inline constexpr const char CSV_COLUMN_SIZE_KB[] = "Size(KB)";
inline constexpr const char CSV_COLUMN_DURATION_US[] = "Duration(us)";
inline constexpr const char CSV_COLUMN_COMPONENT[] = "Component";
inline constexpr const char CSV_COLUMN_TIMESTAMP_US[] = "Timestamp(us)";
inline constexpr const char CSV_COLUMN_DEVICE_TYPE[] = "Device Type";
inline constexpr const char CSV_COLUMN_DEVICE_ID[] = "Device_id";
inline constexpr const char CSV_COLUMN_DEVICE[] = "Device";
inline constexpr const char CSV_COLUMN_STEP_ID[] = "Step Id";
inline constexpr const char CSV_COLUMN_OPERATOR_TYPE[] = "Operator Type";
inline constexpr const char CSV_COLUMN_OPERATOR[] = "Operator";

// Folder names, file names and patterns the importers look for.
inline constexpr const char PROFILER_OUTPUT_FOLDER[] = "ZORBEL_PROFILER_OUTPUT";
inline constexpr const char MORVENIC_PROFILER_OUTPUT_FOLDER[] = "morvenic_profiler_output";
inline constexpr const char CLUSTER_ANALYSIS_OUTPUT_FOLDER[] = "cluster_analysis_output";
inline constexpr const char PROFILER_INFO_FILE_PATTERN[] = "^profiler_info_[0-9]{1,5}.json$";
inline constexpr const char PROFILER_METADATA_FILE[] = "profiler_metadata.json";
inline constexpr const char JSON_FILE_SUFFIX[] = ".json";
inline constexpr const char PT_TRACE_JSON_FILE_SUFFIX[] = ".pt.trace.json";
inline constexpr const char DB_FILE_SUFFIX[] = ".db";
inline constexpr const char PLIMSET_DATA_DB_FILE[] = "morvenic_plimset_data.db";
inline constexpr const char SLICE_SUFFIX[] = "_slice";
inline constexpr const char PROFILER_DB_FILE_PATTERN[] =
    R"(((dravik_[0-9]{1,16}|((zorbel_pytorch_profiler)(_[0-9]{1,16}){0,1})|((zorbel_ferrow_profiler)(_[0-9]{1,16}){0,1})|cluster_analysis|leaks_dump_\d+)\.db$))";

}  // namespace Vorn
