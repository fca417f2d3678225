// The bytes as a per-process source database of an inference-service folder, merged into the
// folder's parsed database. A source that SQLite cannot attach is skipped, one whose rows cannot
// be copied fails the merge; every other table of the parsed database stays as it was.
//   input: a SQLite file with slice, counter and thread -> its rows are appended

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/ParseStatusManager.h"
#include "database/Database.h"
#include "fuzz/FuzzSupport.h"
#include "modules/inference/ServitizationContext.h"
#include "modules/inference/ServitizationOpenApi.h"

using namespace Vorn;

namespace {

namespace fs = std::filesystem;

const char* const PARSED_SCHEMA =
    "CREATE TABLE IF NOT EXISTS keep (v TEXT);"
    "DELETE FROM keep; INSERT INTO keep VALUES ('stays');";

fs::path Folder()
{
    static const Fuzz::ScratchFolder folder("service");
    return folder.Path();
}

bool KeepTableStays(const std::string& parsed)
{
    Module::Database database(std::make_shared<std::recursive_mutex>());
    if (!database.OpenDb(parsed, false)) {
        return false;
    }
    auto statement = database.CreatePreparedStatement("SELECT count(*) AS n FROM keep WHERE v = 'stays';");
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    return rows && rows->Next() && rows->GetInt64("n") == 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    Module::ParseStatusManager::Instance().SetImportResponded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path folder = Folder();
    const std::string parsed = (folder / "grevlo_service_parsed.db").string();
    auto api = Module::QLV::ServitizationOpenApi::Create();
    api->Reset();
    // A parsed database of this input only: merged rows of earlier inputs made every later
    // merge slower.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        fs::remove(parsed + suffix, ignored);
    }
    {
        Module::Database database(std::make_shared<std::recursive_mutex>());
        std::ofstream(parsed, std::ios::app).close();
        if (!database.OpenDb(parsed, false) || !database.ExecSql(PARSED_SCHEMA)) {
            Fuzz::Fail("the parsed database could not be prepared");
        }
    }
    std::ofstream(folder / "grevlo_service_1.db", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A source whose rows cannot be copied (a damaged file, a table missing) fails the merge,
    // which is reported; either way the tables the merge does not own stay.
    api->MergeFolder(folder.string(), "fuzz_0");
    if (!KeepTableStays(parsed)) {
        Fuzz::Fail("the merge changed a table it does not own");
    }
    return 0;
}
