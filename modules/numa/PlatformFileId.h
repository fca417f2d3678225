#pragma once
// File ids of platform (NUMA) databases: the rank id followed by "#platform".

#include <string>
#include <string_view>

namespace Vorn::Module::Platform {

inline constexpr std::string_view PLATFORM_FILE_ID_SUFFIX = "#platform";

inline bool IsPlatformFileId(const std::string& fileId)
{
    return fileId.size() >= PLATFORM_FILE_ID_SUFFIX.size() &&
           fileId.compare(fileId.size() - PLATFORM_FILE_ID_SUFFIX.size(), PLATFORM_FILE_ID_SUFFIX.size(),
                          PLATFORM_FILE_ID_SUFFIX) == 0;
}

}  // namespace Vorn::Module::Platform
