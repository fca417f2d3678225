/*
 * Gives the table names as inline constants, so every including source shares one definition and a
 * name is spelled in one place. They are joined into SQL text as they stand and passed to table
 * checks, so each value has to name the table as the database does.
 */
#pragma once
// Names of the profiler database's tables that the trace database reads.

namespace Vorn::Module::FullDb::TableName {

inline constexpr const char* TASK = "TASK";
inline constexpr const char* VRAX_API = "VRAX_API";
// The wait time pass writes waitNs into this table, and a deviceId column is added when it has
// none.
inline constexpr const char* COMMUNICATION_OP = "COMMUNICATION_OP";
inline constexpr const char* CCU = "CCU";
inline constexpr const char* DPU_TASK = "DPU_TASK";
// Links an operator's opId to the globalTaskId of its tasks in TASK.
inline constexpr const char* COMMUNICATION_TASK_INFO = "COMMUNICATION_TASK_INFO";
inline constexpr const char* COMPUTE_TASK_INFO = "COMPUTE_TASK_INFO";
inline constexpr const char* MEMCPY_INFO = "MEMCPY_INFO";
inline constexpr const char* ENUM_MEMCPY_OPERATION = "ENUM_MEMCPY_OPERATION";
inline constexpr const char* CONNECTION_IDS = "CONNECTION_IDS";
inline constexpr const char* ENUM_API_TYPE = "ENUM_API_TYPE";
inline constexpr const char* PYTORCH_API = "PYTORCH_API";
inline constexpr const char* KVIX_EVENTS = "KVIX_EVENTS";
inline constexpr const char* OSRT_API = "OSRT_API";
inline constexpr const char* PYTORCH_CALLCHAINS = "PYTORCH_CALLCHAINS";
inline constexpr const char* COMMUNICATION_SCHEDULE_TASK_INFO = "COMMUNICATION_SCHEDULE_TASK_INFO";
inline constexpr const char* NPU_INFO = "NPU_INFO";
inline constexpr const char* STRING_IDS = "STRING_IDS";

inline constexpr const char* META_DATA = "META_DATA";
inline constexpr const char* HOST_INFO = "HOST_INFO";
inline constexpr const char* SESSION_TIME_INFO = "SESSION_TIME_INFO";
inline constexpr const char* RANK_DEVICE_MAP = "RANK_DEVICE_MAP";
inline constexpr const char* MEMORY_RECORD = "MEMORY_RECORD";
inline constexpr const char* OVERLAP_ANALYSIS = "OVERLAP_ANALYSIS";
// The only constant here whose value differs from its own name.
inline constexpr const char* STEP_TRACE_TIME = "StepTraceTime";

inline constexpr const char* HOST_CORE_PROCESS = "HOST_CORE_PROCESS";
inline constexpr const char* HOST_CORE_THREAD = "HOST_CORE_THREAD";
inline constexpr const char* HOST_CORE_METRIC = "HOST_CORE_METRIC";
// The profiler writes the description table under either spelling.
inline constexpr const char* HOST_CORE_METIRC_DESC = "HOST_CORE_METIRC_DESC";
// A separate constant from the one above, so code that needs the description table has to consider
// both.
inline constexpr const char* HOST_CORE_METRIC_DESC = "HOST_CORE_METRIC_DESC";

}  // namespace Vorn::Module::FullDb::TableName
