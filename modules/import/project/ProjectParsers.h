#pragma once
// The project parser of each kind that the factory builds. Each kind's own import steps come
// with its parser; until then a class holds only the base members and answers as the base.

#include <memory>

#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ModuleProjectParsers.h"
#include "modules/inference/ServitizationOpenApi.h"

namespace Vorn::Module {

class ProjectParserDb : public ProjectParserBase {};
class ProjectParserDbNPUMonitor : public ProjectParserBase {};
class ProjectParserFtrace : public ProjectParserBase {};

class ParserQLV : public ProjectParserBase {
public:
    void SetOpenApi(std::shared_ptr<QLV::ServitizationOpenApi> api) { openApi = std::move(api); }
    const std::shared_ptr<QLV::ServitizationOpenApi>& GetOpenApi() const { return openApi; }

private:
    std::shared_ptr<QLV::ServitizationOpenApi> openApi;
};

class ProjectParserPytorchTrace : public ProjectParserBase {
public:
    ProjectParserPytorchTrace();
    const ProjectParserJson& GetInnerParser() const { return *inner; }

private:
    std::unique_ptr<ProjectParserJson> inner;
};

}  // namespace Vorn::Module
