#pragma once
// "source/code/file", "source/api/line" and "source/api/line/dynamic": the text of one source
// file and the per-line counters of one core, always of the opened bin file. A missing file,
// core or block is no failure (empty data); a parameter that fails its text check is.

#include <memory>

#include "modules/source/SourceRequestHandler.h"

namespace Vorn::Module::Source {

class QueryCodeFileHandler : public SourceRequestHandler {
public:
    QueryCodeFileHandler() { command = CMD_SOURCE_CODE_FILE; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryApiLineHandler : public SourceRequestHandler {
public:
    QueryApiLineHandler() { command = CMD_SOURCE_API_LINE; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Declared columns when the file declares them, else the fixed columns of "source/api/line".
class QueryApiLineDynamicHandler : public SourceRequestHandler {
public:
    QueryApiLineDynamicHandler() { command = CMD_SOURCE_API_LINE_DYNAMIC; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Source
