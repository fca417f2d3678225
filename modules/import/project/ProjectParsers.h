#pragma once
// The project parser of each kind that the factory builds.

#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ModuleProjectParsers.h"
#include "modules/import/project/ParserQLV.h"
#include "modules/import/project/ProjectParserDb.h"
#include "modules/import/project/ProjectParserFtrace.h"
#include "modules/import/project/ProjectParserPytorchTrace.h"
#include "modules/inference/ServitizationOpenApi.h"
