/*
 * Maps a project type to a newly made parser, returned through the common base so that callers
 * need not know the concrete class. Text and graph-debug JSON share one project parser class and
 * differ only in the trace file parser they are given from the task pool.
 */
#include "modules/import/project/ProjectParsers.h"
#include "modules/import/trace/BRQGraphDebugJsonFileParser.h"
#include "modules/import/trace/FileReader.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"

namespace Vorn::Module {

std::shared_ptr<ProjectParserBase> GetProjectParser(ProjectTypeEnum kind)
{
    auto& pool = Timeline::ParseTaskPool::Instance();
    switch (kind) {
        case PROJECT_TYPE_DB:
            return std::make_shared<ProjectParserDb>();
        case PROJECT_TYPE_BIN:
            return std::make_shared<ProjectParserBin>();
        case PROJECT_TYPE_JSON:
            return std::make_shared<ProjectParserJson>(pool.GetParser<Timeline::TraceFileParser>());
        case PROJECT_TYPE_QLV: {
            auto parser = std::make_shared<ParserQLV>();
            // This parser needs a second step: its open API is set before it is handed out, so
            // callers receive it already equipped.
            parser->SetOpenApi(QLV::ServitizationOpenApi::Create());
            return parser;
        }
        case PROJECT_TYPE_NPU_MONITOR:
            return std::make_shared<ProjectParserDbNPUMonitor>();
        case PROJECT_TYPE_GRAPH_DEBUG_JSON:
            return std::make_shared<ProjectParserJson>(pool.GetParser<Timeline::BRQGraphDebugJsonFileParser>());
        case PROJECT_TYPE_LODRIN:
            return std::make_shared<ProjectParserLodrin>();
        case PROJECT_TYPE_MEM_SNAPSHOT:
            return std::make_shared<ProjectParserMemSnapshot>();
        case PROJECT_TYPE_TRITON:
            return std::make_shared<ProjectParserTriton>();
        case PROJECT_TYPE_FTRACE:
            return std::make_shared<ProjectParserFtrace>();
        case PROJECT_TYPE_PYTORCH_TRACE:
            return std::make_shared<ProjectParserPytorchTrace>();
        default:
            // A type without a case of its own gets a plain base parser, so the result is never
            // null and callers fall back on the base class's behaviour.
            return std::make_shared<ProjectParserBase>();
    }
}

}  // namespace Vorn::Module
