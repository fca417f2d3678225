#include "modules/snapshot/SnapshotParser.h"

#include <mutex>

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "platform/Paths.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::MemSnapshot {

namespace {

constexpr size_t POOL_THREADS = 2;

std::string AbsolutePath(const std::string& path)
{
    const auto full = Platform::FullPath(path);
    return full.empty() ? path : full.string();
}

}  // namespace

SnapshotParser& SnapshotParser::Instance()
{
    static SnapshotParser instance;
    return instance;
}

SnapshotParser::SnapshotParser() : pool(std::make_unique<ThreadPool>(POOL_THREADS)) {}

SnapshotParser::~SnapshotParser()
{
    pool->ShutDown();
}

bool SnapshotParser::IsIdle() const
{
    const int32_t state = GetParseState();
    return state != 0 && state != STATE_RUNNING;
}

int32_t SnapshotParser::GetParseState() const
{
    std::shared_lock<std::shared_mutex> lock(stateMutex);
    return parseState;
}

void SnapshotParser::SetParseState(int32_t state)
{
    std::unique_lock<std::shared_mutex> lock(stateMutex);
    parseState = state;
}

void SnapshotParser::Parse(const std::string& path)
{
    const std::string picklePath = AbsolutePath(path);
    Server::ServerLog::Info("[Snapshot] Parsing pickle file: %.", picklePath);
    // Busy from now on, so that a second import cannot start before the task runs.
    SetParseState(STATE_RUNNING);
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    pool->AddTask([this, generation, picklePath] { ParseTask(generation, picklePath); }, TraceIdManager::GetTraceId());
}

void SnapshotParser::ParseTask(uint64_t generation, const std::string& picklePath)
{
    if (!WaitImportRespondedOf(generation)) {
        Server::ServerLog::Info("[Snapshot] A newer import has begun; snapshot parse dropped: %.", picklePath);
        SetParseState(STATE_FAILED);
        return;
    }
    Server::ServerLog::Error("[Snapshot] ", NOT_SUPPORTED, " Pickle file: ", picklePath);
    auto event = std::make_unique<Protocol::LodrinParseSuccessEvent>();
    event->result = false;
    event->dbPath = picklePath;
    event->module = Protocol::LodrinParseSuccessEvent::MODULE_SNAPSHOT_IMPORT;
    event->errMsg = NOT_SUPPORTED;
    SetParseState(STATE_FAILED);
    SendEvent(std::move(event));
}

void SnapshotParser::Reset()
{
    Server::ServerLog::Info("[Snapshot] Parser Reset.");
    pool->Reset();
    SetParseState(STATE_NONE);
}

void SnapshotParser::WaitForTasks()
{
    pool->WaitForAllTasks();
}

}  // namespace Vorn::Module::MemSnapshot
