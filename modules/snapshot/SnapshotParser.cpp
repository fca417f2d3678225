#include "modules/snapshot/SnapshotParser.h"

#include "framework/ServerLog.h"

namespace Vorn::Module::MemSnapshot {

SnapshotParser& SnapshotParser::Instance()
{
    static SnapshotParser instance;
    return instance;
}

void SnapshotParser::Reset()
{
    Server::ServerLog::Info("[Snapshot] Parser Reset.");
}

}  // namespace Vorn::Module::MemSnapshot
