#pragma once
// The two numberings of an imported project. The kind (ProjectTypeEnum) picks the parser and
// orders the candidate kinds of a path; the project-type code is what a parser reports and
// what the system database stores. Detection answers PROJECT_TYPE_NOT_RECOGNISED (20, not an
// enumerator) when nothing matched.

#include <cstdint>

namespace Vorn {

enum ProjectTypeEnum : int32_t {
    PROJECT_TYPE_DB = 0,
    PROJECT_TYPE_BIN = 1,
    PROJECT_TYPE_JSON = 2,
    PROJECT_TYPE_BASE = 3,
    PROJECT_TYPE_QLV = 4,
    PROJECT_TYPE_NPU_MONITOR = 5,
    PROJECT_TYPE_GRAPH_DEBUG_JSON = 6,
    PROJECT_TYPE_LODRIN = 7,
    PROJECT_TYPE_MEM_SNAPSHOT = 8,
    PROJECT_TYPE_TRITON = 9,
    PROJECT_TYPE_FTRACE = 10,
    PROJECT_TYPE_PYTORCH_TRACE = 11,
};

inline constexpr ProjectTypeEnum PROJECT_TYPE_NOT_RECOGNISED = static_cast<ProjectTypeEnum>(20);

// Project-type codes, as parsers report them.
namespace ProjectCode {
inline constexpr int64_t DB = 0;
inline constexpr int64_t BIN = 1;
inline constexpr int64_t TEXT_CLUSTER = 3;
inline constexpr int64_t TEXT_SIMULATION = 4;
inline constexpr int64_t TEXT_SINGLE = 5;
inline constexpr int64_t DB_CLUSTER = 6;
inline constexpr int64_t QLV = 7;
inline constexpr int64_t NPU_MONITOR = 8;
inline constexpr int64_t GRAPH_DEBUG_JSON = 9;
inline constexpr int64_t LODRIN = 10;
inline constexpr int64_t MEM_SNAPSHOT = 11;
inline constexpr int64_t TRITON = 12;
inline constexpr int64_t FTRACE = 13;
inline constexpr int64_t PYTORCH_TRACE = 14;
inline constexpr int64_t BASE = 100;
}  // namespace ProjectCode

// The two cluster codes.
inline constexpr bool IsClusterProjectCode(int64_t code)
{
    return code == ProjectCode::TEXT_CLUSTER || code == ProjectCode::DB_CLUSTER;
}

// The kind a stored code re-opens as; codes outside 0..14 (100 included) give the text kind.
inline constexpr ProjectTypeEnum KindOfStoredCode(int64_t code)
{
    constexpr int32_t kinds[] = {0, 1, 2, 2, 2, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11};
    constexpr int64_t count = static_cast<int64_t>(sizeof(kinds) / sizeof(kinds[0]));
    return static_cast<ProjectTypeEnum>(code >= 0 && code < count ? kinds[code] : PROJECT_TYPE_JSON);
}

}  // namespace Vorn
