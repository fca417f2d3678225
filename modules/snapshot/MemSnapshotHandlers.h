#pragma once
// The seven memory-snapshot commands, which the leaks module files. Snapshots cannot be
// imported yet, so each handler answers its command once, failed with
// SnapshotParser::NOT_SUPPORTED.

#include <memory>
#include <string>

#include "framework/BaseModule.h"

namespace Vorn::Module::MemSnapshot {

class MemSnapshotRequestHandler : public ModuleRequestHandler {
public:
    MemSnapshotRequestHandler();

protected:
    // Sends the command's (empty) response, failed with the not-supported text.
    static bool AnswerNotSupported(const Protocol::Request& request, std::unique_ptr<Protocol::Response> response);
};

class QueryMemSnapshotBlockHandler : public MemSnapshotRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    std::string logTag;
};

class QueryMemSnapshotAllocationHandler : public MemSnapshotRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryMemSnapshotAllocationLinesHandler : public MemSnapshotRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryMemSnapshotEventHandler : public MemSnapshotRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    std::string logTag;
};

class QueryMemSnapshotDetailHandler : public MemSnapshotRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryMemSnapshotStateHandler : public MemSnapshotRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    std::string logTag;
};

class QueryMemSnapshotLeakStatsHandler : public MemSnapshotRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    std::string logTag;
};

}  // namespace Vorn::Module::MemSnapshot
