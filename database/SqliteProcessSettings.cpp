/*
 * Passes one option to sqlite3_config and reduces the answer to success or failure.
 */
#include "database/SqliteProcessSettings.h"

#include <sqlite3.h>

namespace Vorn::Module {

bool DisableSqliteMemoryStatistics()
{
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

}  // namespace Vorn::Module
