/*
 * Stamps files as text from path, size and last write time, without reading their contents.
 */
#include "common/SourceStamps.h"

#include <filesystem>
#include <system_error>

#include "framework/FileUtil.h"

namespace Vorn::Module {

std::string SourceStamp(const std::string& file)
{
    const std::filesystem::path path = FileUtil::ConvertToLongPathW(file);
    std::error_code sizeError;
    std::error_code timeError;
    const auto size = std::filesystem::file_size(path, sizeError);
    const auto written = std::filesystem::last_write_time(path, timeError);
    // A missing file gives "?" for both values, so its stamp changes once it exists.
    return file + "\t" + (sizeError ? std::string("?") : std::to_string(size)) + "\t" +
           (timeError ? std::string("?") : std::to_string(written.time_since_epoch().count()));
}

std::string SourceStamps(const std::vector<std::string>& files)
{
    std::string stamps;
    for (const std::string& file : files) {
        // Order counts: the same files listed differently give another text.
        stamps += SourceStamp(file) + "\n";
    }
    return stamps;
}

}  // namespace Vorn::Module
