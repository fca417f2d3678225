#include "modules/leaks/LodrinDumpParser.h"

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "modules/leaks/LodrinDatabase.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::Lodrin {

namespace {

const char* const LEAKS_DUMP_TABLE = "leaks_dump";
const char* const LODRIN_DUMP_TABLE = "lodrin_dump";

// The file's leak database, opened; null when there is none. A missing file is never
// created: the import reads a dump the user chose.
std::shared_ptr<FullDb::LodrinDatabase> OpenLeakDatabase(const std::string& path)
{
    if (!FileUtil::IsRegularFile(path)) {
        return nullptr;
    }
    auto database = Timeline::DataBaseManager::Instance().CreateLodrinDatabase(path);
    // A file imported before is still open: the manager keeps one object per path.
    // The plain connection only: the dump is not upgraded until its blocks are computed.
    if (!database || (!database->IsOpen() && !database->SharedDatabase::OpenDb(path, false))) {
        return nullptr;
    }
    return database;
}

}  // namespace

void LodrinDumpParser::Parse(const std::shared_ptr<ThreadPool>& pool, const std::string& path)
{
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    pool->AddTask([generation, path] { ParseTask(generation, path); }, TraceIdManager::GetTraceId());
}

void LodrinDumpParser::ParseTask(uint64_t generation, const std::string& path)
{
    if (!WaitImportRespondedOf(generation)) {
        Server::ServerLog::Info("[Lodrin] A newer import has begun; leak database parse dropped: ", path);
        return;
    }
    const auto database = OpenLeakDatabase(path);
    if (!database) {
        Server::ServerLog::Error(OPEN_FAILED);
        LogParseEnd(path, false);
        SendParseCompletedEvent(path, false, OPEN_FAILED);
        return;
    }
    if (!database->CheckTableExist(LEAKS_DUMP_TABLE) && !database->CheckTableExist(LODRIN_DUMP_TABLE)) {
        Server::ServerLog::Error(NO_DUMP_TABLE);
        LogParseEnd(path, false);
        SendParseCompletedEvent(path, false, NO_DUMP_TABLE);
        return;
    }
    LogParseEnd(path, true);
    SendParseCompletedEvent(path, true, "");
    // The end state of every leak parse that got as far as its dump table, whatever the
    // outcome: it only tells that nothing of the file is queued or running any more.
    ParseStatusManager::Instance().SetStatus(path, ParseState::FAILED);
}

void LodrinDumpParser::LogParseEnd(const std::string& path, bool ok)
{
    if (ok) {
        Server::ServerLog::Info("[Lodrin]lodrin Dumps Parser ends, filepath: ", path);
    } else {
        Server::ServerLog::Error("[Lodrin]lodrin database parser failed, filepath: ", path);
    }
}

void LodrinDumpParser::SendParseCompletedEvent(const std::string& path, bool ok, const std::string& message)
{
    auto event = std::make_unique<Protocol::LodrinParseSuccessEvent>();
    event->result = ok;
    event->dbPath = path;
    event->module = Protocol::LodrinParseSuccessEvent::MODULE_LEAKS_IMPORT;
    if (!ok) {
        event->errMsg = message;
    }
    SendEvent(std::move(event));
}

}  // namespace Vorn::Module::Lodrin
