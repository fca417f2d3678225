#pragma once
// The kind of an imported project, which picks the project parser. Placeholder until the
// import subsystem lands: only the "nothing recognised" value is named here.

#include <cstdint>

namespace Vorn {

enum ProjectTypeEnum : int32_t {};

// What project-type detection answers when nothing matched.
inline constexpr ProjectTypeEnum PROJECT_TYPE_NOT_RECOGNISED = static_cast<ProjectTypeEnum>(20);

}  // namespace Vorn
