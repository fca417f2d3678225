#pragma once
// Texts every module shares: module names, event names and command strings. Constant
// arrays, so they hold their text before any static object is constructed.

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

}  // namespace Vorn
