#include "modules/timeline/sql/PrepareStatementOrThrow.h"

#include "database/DatabaseException.h"

namespace Vorn::Module::FullDb {

void PrepareStatementOrThrow(SqliteStatement* statement, std::string_view sql)
{
    // Text without a statement (empty, or only a comment) prepares to nothing: nothing to run.
    if (statement == nullptr || !statement->Prepare(sql) || statement->GetRawStatement() == nullptr) {
        throw DatabaseException("Failed to prepare sql.");
    }
    statement->Reset();
}

}  // namespace Vorn::Module::FullDb
