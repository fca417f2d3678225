#pragma once
// Base of the project parsers. Placeholder until the import subsystem lands: it knows no
// project kind, so every path gets the base code 100, a baseline parse does nothing, and
// there is no import state to reset or wait for.

#include <cstdint>
#include <memory>
#include <string>

#include "modules/global/BaselineInfo.h"
#include "modules/global/ProjectExplorerInfo.h"
#include "modules/import/ProjectTypeEnum.h"

namespace Vorn::Module {

class ProjectParserBase {
public:
    static constexpr int64_t BASE_PROJECT_TYPE = 100;

    virtual ~ProjectParserBase() = default;

    // The project type code the system database stores for `path`.
    virtual int64_t GetProjectType(const std::string& /*path*/) { return BASE_PROJECT_TYPE; }

    // Parses the baseline project `project` for the choice `baseline` under file ids of its
    // own and writes back what it found; the base parser has nothing to parse.
    virtual void ParseBaseline(const Global::ProjectExplorerInfo& /*project*/, Global::BaselineInfo& /*baseline*/) {}

    // Waits until every known parse has ended, then tells the front end.
    static void SendAllParseSuccessEvent() {}

    // Puts the backend's whole import state back to what it is before a first import.
    static void ResetImportState() {}

    // Sends "parse/unitCompleted" (module "timeline") for one post-import unit run.
    static void SendParseUnitCompletedEvent(const std::string& dbId, bool result, const std::string& unitName,
                                            const std::string& errorMsg);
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
