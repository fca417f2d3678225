#pragma once
// The Summary module's error codes and their texts, and the recording of a failure for the
// request handled on this thread. A failed response sent afterwards carries that code and
// message.
//
//   SetRequestError(3702, "abc") -> {3702, "Failed to clear old expert deployment data:abc"}
//   SetRequestError(1)           -> {1, "Unknown error code"}

#include <cstdint>
#include <map>
#include <string>

namespace Vorn::Module::Summary {

inline constexpr int32_t REQUEST_PARAMS_ERROR = 1101;
inline constexpr int32_t GET_ALGORITHM_FAILED = 2101;
inline constexpr int32_t GET_CONNECTIONS_FAILED = 2102;
inline constexpr int32_t GET_RANK_GROUPS_MASK_FAILED = 2103;
inline constexpr int32_t GET_RANK_IDS_FAILED = 2104;
inline constexpr int32_t GET_REAL_PATH_FAILED = 2105;
inline constexpr int32_t NO_PARSABLE_FILES = 2106;
inline constexpr int32_t GENERATE_RANK_GROUPS_FAILED = 2301;
inline constexpr int32_t CONNECT_DATABASE_FAILED = 3001;
inline constexpr int32_t QUERY_COMPUTE_STATISTICS_FAILED = 3101;
inline constexpr int32_t QUERY_COMMUNICATION_STATISTICS_FAILED = 3102;
inline constexpr int32_t QUERY_PARALLEL_STRATEGY_FAILED = 3103;
inline constexpr int32_t QUERY_PARALLELISM_PERFORMANCE_FAILED = 3104;
inline constexpr int32_t QUERY_COMPUTE_DETAIL_FAILED = 3105;
inline constexpr int32_t QUERY_COMMUNICATION_DETAIL_FAILED = 3106;
inline constexpr int32_t UPDATE_PARALLEL_STRATEGY_FAILED = 3301;
inline constexpr int32_t UPDATE_SHOW_MAP_FAILED = 3302;
inline constexpr int32_t UPDATE_PARALLEL_VIEW_FAILED = 3303;
inline constexpr int32_t UPDATE_MODEL_INFO_EXPERT_NUMBER_FAILED = 3304;
inline constexpr int32_t UPDATE_MODEL_INFO_LAYERS_FAILED = 3305;
inline constexpr int32_t ADD_ALGORITHM_FAILED = 3501;
inline constexpr int32_t CLEAR_EXPERT_HOTSPOT_FAILED = 3701;
inline constexpr int32_t CLEAR_EXPERT_DEPLOYMENT_FAILED = 3702;
inline constexpr int32_t PARSE_CONFIG_FILE_FAILED = 4101;
inline constexpr int32_t PARSE_META_DATA_FAILED = 4102;
inline constexpr int32_t READ_MODEL_GEN_CONFIG_FAILED = 4301;

// Code -> text, built once at start-up and never changed.
const std::map<int32_t, std::string>& SummaryErrorMessages();

// The text of `code`, or "Unknown error code" when the table lacks it.
const std::string& GetErrorMessage(int32_t code);

// Records {code, text} (or {code, text + ":" + detail}) as the failure of the request
// handled on this thread.
void SetRequestError(int32_t code, const std::string& detail = "");

}  // namespace Vorn::Module::Summary
