#pragma once
// The seven memory-snapshot commands, which the leaks module files. Each handler sets its
// log tag in its constructor.

#include <memory>
#include <string>

#include "modules/snapshot/MemSnapshotRequestHandler.h"

namespace Vorn::Module::MemSnapshot {

// A handler still without its view: answers its command once, failed with the not-supported
// text.
class UnbuiltSnapshotHandler : public MemSnapshotRequestHandler {
protected:
    static bool AnswerNotSupported(const Protocol::Request& request, std::unique_ptr<Protocol::Response> response);
};

class QueryMemSnapshotBlockHandler : public UnbuiltSnapshotHandler {
public:
    QueryMemSnapshotBlockHandler() { logTag = "[MemSnapshotHandler] "; }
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

class QueryMemSnapshotEventHandler : public UnbuiltSnapshotHandler {
public:
    QueryMemSnapshotEventHandler() { logTag = "[MemSnapshotHandler] "; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    std::string logTag;
};

class QueryMemSnapshotDetailHandler : public UnbuiltSnapshotHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryMemSnapshotStateHandler : public UnbuiltSnapshotHandler {
public:
    QueryMemSnapshotStateHandler() { logTag = "[MemSnapshotStateHandler] "; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    std::string logTag;
};

class QueryMemSnapshotLeakStatsHandler : public UnbuiltSnapshotHandler {
public:
    QueryMemSnapshotLeakStatsHandler() { logTag = "[MemSnapshotLeakStatsHandler] "; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    std::string logTag;
};

}  // namespace Vorn::Module::MemSnapshot
