#pragma once
// The text-profiling (JSON trace) parser. Placeholder until the import subsystem lands:
// only the ftrace-candidate question, which recognises nothing yet.

#include <string>

#include "modules/import/ProjectParserBase.h"

namespace Vorn::Module {

class ProjectParserJson : public ProjectParserBase {
public:
    // True when `path` is a JSON trace that qualifies as an ftrace trace.
    static bool IsFtraceJsonCandidate(const std::string& /*path*/) { return false; }
};

}  // namespace Vorn::Module
