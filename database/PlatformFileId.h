#pragma once
// File ids of platform (NUMA metrics) databases: the file id of a profiler database followed
// by "#platform". The suffix alone is a platform file id too (of the empty file id).
//   MakePlatformFileId("host 0") -> "host 0#platform"
//   StripPlatformFileId("host 0#platform") -> "host 0";  StripPlatformFileId("a#platfor") -> "a#platfor"

#include <string>
#include <string_view>

namespace Vorn::Module::Platform {

inline constexpr std::string_view PLATFORM_FILE_ID_SUFFIX = "#platform";

inline std::string MakePlatformFileId(const std::string& fileId)
{
    return fileId + std::string(PLATFORM_FILE_ID_SUFFIX);
}

inline bool IsPlatformFileId(const std::string& fileId)
{
    return std::string_view(fileId).ends_with(PLATFORM_FILE_ID_SUFFIX);
}

inline std::string StripPlatformFileId(const std::string& fileId)
{
    return IsPlatformFileId(fileId) ? fileId.substr(0, fileId.size() - PLATFORM_FILE_ID_SUFFIX.size()) : fileId;
}

}  // namespace Vorn::Module::Platform
