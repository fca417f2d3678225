#pragma once
// The project parser of each kind that the factory builds. Each kind's own import steps come
// with its parser; until then a class holds only the base members and answers as the base.

#include <memory>

#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ProjectParserFtrace.h"
#include "modules/import/project/ProjectParserPytorchTrace.h"
#include "modules/import/parsers/ParserQLV.h"
#include "modules/import/parsers/ProjectParserDb.h"
#include "modules/inference/ServitizationOpenApi.h"

namespace Vorn::Module {

class ProjectParserBin : public ProjectParserBase {};
class ProjectParserLodrin : public ProjectParserBase {};
class ProjectParserMemSnapshot : public ProjectParserBase {};
class ProjectParserTriton : public ProjectParserBase {};

}  // namespace Vorn::Module
