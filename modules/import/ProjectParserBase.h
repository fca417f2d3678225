#pragma once
// Base of the project parsers. Placeholder until the import subsystem lands: it knows no
// project kind, so every path gets the base code 100.

#include <cstdint>
#include <memory>
#include <string>

#include "modules/import/ProjectTypeEnum.h"

namespace Vorn::Module {

class ProjectParserBase {
public:
    static constexpr int64_t BASE_PROJECT_TYPE = 100;

    virtual ~ProjectParserBase() = default;

    // The project type code the system database stores for `path`.
    virtual int64_t GetProjectType(const std::string& /*path*/) { return BASE_PROJECT_TYPE; }
};

// The kind of project `path` holds; nothing is recognised yet.
inline ProjectTypeEnum DetectProjectType(const std::string& /*path*/)
{
    return PROJECT_TYPE_NOT_RECOGNISED;
}

// A new parser for `kind`: the base parser for every kind without one of its own.
inline std::shared_ptr<ProjectParserBase> GetProjectParser(ProjectTypeEnum /*kind*/)
{
    return std::make_shared<ProjectParserBase>();
}

}  // namespace Vorn::Module
