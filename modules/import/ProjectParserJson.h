#pragma once
// The text-profiling (JSON trace) project parser, over the process-wide trace file parser it
// works with (the trace parser for kind 2, the graph-debug parser for kind 6) and a file
// reader of its own. Its import steps come with the text-profiling parser; until then it
// answers like the base parser and recognises no ftrace candidate.

#include <string>

#include "modules/import/ProjectParserBase.h"

namespace Vorn::Module {

namespace Timeline {
class TraceFileParser;
}

class ProjectParserJson : public ProjectParserBase {
public:
    explicit ProjectParserJson(Timeline::TraceFileParser& fileParser);

    // True when `path` is a JSON trace that qualifies as an ftrace trace.
    static bool IsFtraceJsonCandidate(const std::string& /*path*/) { return false; }

    Timeline::TraceFileParser& GetFileParser() const { return fileParser; }
    const IFileReader* GetFileReader() const { return fileReader.get(); }

private:
    Timeline::TraceFileParser& fileParser;
};

}  // namespace Vorn::Module
