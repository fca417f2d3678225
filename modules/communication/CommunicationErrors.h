#pragma once
// The communication module's error codes and the messages the front end receives with them.

#include <cstdint>
#include <string>

namespace Vorn::Module::Communication {

inline constexpr int32_t REQUEST_PARAMETER_ERROR = 1101;
inline constexpr int32_t GET_DEVICE_ID_FAILED = 2001;
inline constexpr int32_t CONNECT_DATABASE_FAILED = 3001;
inline constexpr int32_t CLUSTER_ANALYSIS_FAILED = 3107;
inline constexpr int32_t QUERY_BANDWIDTH_FAILED = 3101;
inline constexpr int32_t QUERY_OPERATOR_FAILED = 3102;
inline constexpr int32_t QUERY_SLOW_OPERATOR_FAILED = 3103;
inline constexpr int32_t QUERY_DISTRIBUTION_FAILED = 3104;
inline constexpr int32_t QUERY_SORT_OP_NAMES_FAILED = 3105;
inline constexpr int32_t QUERY_OPERATOR_NAMES_FAILED = 3106;

// The code's message; "Unknown error code" for a code outside the table.
const std::string& ErrorMessageOf(int32_t code);
// Records the code and its message as the error of the request handled on this thread.
void SetRequestError(int32_t code);

}  // namespace Vorn::Module::Communication
