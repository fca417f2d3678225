#pragma once
// The timeline module's error codes and their texts. A handler names the code of a failure;
// the request then carries the code with its text when its response is sent as failed.

#include <cstdint>

namespace Vorn::Module::Timeline {

inline constexpr int32_t NO_ERROR_CODE = 0;
inline constexpr int32_t REQUEST_PARAMS_ERROR = 1101;
inline constexpr int32_t GET_DEVICE_ID_FAILED = 2001;
// A view of a baseline card whose baseline has ended.
inline constexpr int32_t BASELINE_NOT_SET = 2002;
inline constexpr int32_t PROJECT_EXPLORER_NOT_EXIST = 2101;
inline constexpr int32_t PROJECT_TYPE_INVALID = 2102;
inline constexpr int32_t PROJECT_NOT_CLUSTER = 2103;
inline constexpr int32_t CONNECT_DATABASE_FAILED = 3001;
inline constexpr int32_t QUERY_COMMUNICATION_KERNEL_FAILED = 3101;
inline constexpr int32_t GET_EVENTS_VIEW_FAILED = 9102;
inline constexpr int32_t GET_AICORE_FREQ_FAILED = 9103;
inline constexpr int32_t QUERY_FLOW_EVENTS_FAILED = 3104;
inline constexpr int32_t FLOW_CATEGORY_NOT_FINISHED = 3105;
inline constexpr int32_t QUERY_FLOW_CATEGORY_FAILED = 3106;
inline constexpr int32_t QUERY_UNIT_FLOWS_FAILED = 3107;
inline constexpr int32_t QUERY_KERNEL_DETAIL_FAILED = 9108;
inline constexpr int32_t QUERY_KERNEL_DEPTH_FAILED = 3109;
inline constexpr int32_t GET_OVERALL_DETAILS_FAILED = 9110;
inline constexpr int32_t QUERY_SYSTEM_VIEW_FAILED = 9111;
inline constexpr int32_t OVERLAP_NOT_FINISHED = 3112;
inline constexpr int32_t QUERY_SYSTEM_VIEW_OVERALL_FAILED = 9113;
inline constexpr int32_t QUERY_THREAD_DETAIL_FAILED = 3114;
inline constexpr int32_t QUERY_THREAD_FAILED = 3115;
inline constexpr int32_t QUERY_SAME_OPERATORS_FAILED = 3116;
inline constexpr int32_t QUERY_THREAD_TRACES_FAILED = 3117;
inline constexpr int32_t QUERY_THREAD_TRACES_SUMMARY_FAILED = 3118;
inline constexpr int32_t SEARCH_SLICE_DETAILS_FAILED = 3119;
inline constexpr int32_t SEARCH_SLICE_NAME_FAILED = 3120;
inline constexpr int32_t SET_CARD_ALIAS_FAILED = 3301;
inline constexpr int32_t QUERY_MEMCPY_OVERALL_FAILED = 3302;
inline constexpr int32_t QUERY_MEMCPY_DETAIL_FAILED = 3303;
inline constexpr int32_t QUERY_KERNEL_OVERALL_FAILED = 3304;
inline constexpr int32_t QUERY_KERNEL_MFU_FAILED = 3305;
inline constexpr int32_t IMPORT_FILE_PATH_EMPTY = 4101;
inline constexpr int32_t IMPORT_PATH_EMPTY_FOLDER = 4102;
inline constexpr int32_t PATH_WRITEABLE_BY_OTHERS = 4110;
inline constexpr int32_t FILE_NOT_EXIST = 4103;

// Code 3118 has two entries; the unit-counter failure names its own.
enum class ErrorEntryChoice { FIRST, UNIT_COUNTER };

// The text of a code: "Unknown error code" for a code the table lacks.
const char* GetErrorText(int32_t code, ErrorEntryChoice choice = ErrorEntryChoice::FIRST);

// Records {code, text} as the error of the request handled on this thread.
void SetRequestError(int32_t code);
// Records the unit-counter failure: code 3118 with its own text.
void SetUnitCounterError();

}  // namespace Vorn::Module::Timeline
