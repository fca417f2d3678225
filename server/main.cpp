#include <iostream>

#include "database/SqliteProcessSettings.h"
#include "server/ProcessMemorySettings.h"
#include "server/ServerMain.h"

int main(int argc, char* argv[])
{
    // Before anything opens a database: SQLite takes these settings only before it starts.
    if (!Vorn::Module::DisableSqliteMemoryStatistics()) {
        std::cerr << "SQLite memory statistics stay on: SQLite was already in use" << std::endl;
    }
    if (!Vorn::Server::ReturnLargeBlocksToTheSystem()) {
        std::cerr << "Large freed blocks may stay in the process: the allocator refused its setting" << std::endl;
    }
    return Vorn::Server::RunMain(argc, argv);
}
