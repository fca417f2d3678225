#pragma once
// The Advisor error codes the advice computations report to their handlers.

#include <cstdint>

namespace Vorn::Module::Advisor {

inline constexpr int32_t ADVISOR_ERROR_PARAMETER = 1101;
inline constexpr int32_t ADVISOR_ERROR_DEVICE_ID = 2001;
inline constexpr int32_t ADVISOR_ERROR_CONNECT_DATABASE = 3001;
inline constexpr int32_t ADVISOR_ERROR_END_BEFORE_START = 3103;
inline constexpr int32_t ADVISOR_ERROR_QUERY_AFFINITY_API = 9102;
inline constexpr int32_t ADVISOR_ERROR_QUERY_FUSED_OPERATOR = 9107;

}  // namespace Vorn::Module::Advisor
