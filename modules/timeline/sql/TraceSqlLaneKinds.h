#pragma once
// The lane kinds (meta types, see MetaTypeNames) the shared trace statements choose by.

#include <cstdint>

namespace Vorn::Module::Timeline::TraceSql::LaneKind {

inline constexpr int32_t ZORBEL_HARDWARE = 0;
inline constexpr int32_t TRELL = 1;
inline constexpr int32_t CCU = 2;
inline constexpr int32_t OVERLAP_ANALYSIS = 3;
inline constexpr int32_t VRAX_API = 4;
inline constexpr int32_t PYTORCH_API = 5;
inline constexpr int32_t OSRT_API = 25;
inline constexpr int32_t KVIX_EVENTS = 26;
inline constexpr int32_t PYTORCH_API_PYTHON_STACK = 31;
inline constexpr int32_t PROCESS = 32;
inline constexpr int32_t DPU = 33;

}  // namespace Vorn::Module::Timeline::TraceSql::LaneKind
