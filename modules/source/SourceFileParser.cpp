#include "modules/source/SourceFileParser.h"

namespace Vorn::Module::Source {

SourceFileParser& SourceFileParser::Instance()
{
    static SourceFileParser instance;
    return instance;
}

void SourceFileParser::SetBaselineFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    baselineFilePath = path;
}

std::string SourceFileParser::GetBaselineFile()
{
    std::lock_guard<std::mutex> lock(mutex);
    return baselineFilePath;
}

void SourceFileParser::ResetBaseline()
{
    std::lock_guard<std::mutex> lock(mutex);
    baselineFilePath.clear();
}

}  // namespace Vorn::Module::Source
