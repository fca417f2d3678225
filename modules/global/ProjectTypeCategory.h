#pragma once
// Which project type codes may be compared with or joined to each other: codes of one
// category go together. Shared by the project compatibility check and the baseline choice.
//   code      0  3  4  5  6  8  13  14
//   category  1  2  3  2  1  1   1   4

#include <cstdint>
#include <optional>

namespace Vorn::Module::Global {

// The category of a project type code; nothing for a code outside the table.
inline std::optional<int32_t> ProjectTypeCategory(int64_t code)
{
    struct Row {
        int64_t code;
        int32_t category;
    };
    static constexpr Row kRows[] = {{0, 1}, {3, 2}, {4, 3}, {5, 2}, {6, 1}, {8, 1}, {13, 1}, {14, 4}};
    for (const Row& row : kRows) {
        if (row.code == code) {
            return row.category;
        }
    }
    return std::nullopt;
}

// Largest valid project type code; anything above it, or below 0, is invalid.
inline constexpr int64_t MAX_PROJECT_TYPE = 100;

inline bool IsValidProjectType(int64_t code)
{
    return code >= 0 && code <= MAX_PROJECT_TYPE;
}

// The cluster project types: 3 (text trace cluster) and 6 (database cluster).
inline bool IsClusterProjectType(int64_t code)
{
    return code == 3 || code == 6;
}

}  // namespace Vorn::Module::Global
