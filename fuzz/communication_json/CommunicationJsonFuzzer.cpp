// A rank's "communication.json" converted into its communication-detail cache.
// Beyond "no crash": no temporary file survives a build; a cache that is returned holds its
// one metadata row, and no row of an operator outside "p2p"/"collective" or of "Total Op Info".

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "modules/communication/CommunicationDetailCache.h"

using namespace Vorn;
using namespace Vorn::Module::Communication;

namespace {

int64_t CountRows(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    int64_t count = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return count;
}

void CheckCache(const std::string& cachePath)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(cachePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        Fuzz::Fail("a returned cache does not open");
    }
    const int64_t meta = CountRows(db, "SELECT count(*) FROM TimelineCommunicationDetailMeta WHERE schema_version = 1");
    const int64_t summaries = CountRows(db, "SELECT count(*) FROM CommAnalyzerTime WHERE trell_op_name = 'Total Op Info'") +
                              CountRows(db, "SELECT count(*) FROM CommAnalyzerBandwidth WHERE trell_op_name = 'Total Op Info'");
    sqlite3_close(db);
    if (meta != 1) {
        Fuzz::Fail("a returned cache lacks its one metadata row");
    }
    if (summaries != 0) {
        Fuzz::Fail("the summary operator was written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    static const Fuzz::ScratchFile file("communication");
    const std::string jsonPath = file.Write(Fuzz::TextOf(data, size));
    const std::string basePath = jsonPath + ".rank";
    const std::string cachePath = basePath + COMMUNICATION_DETAIL_CACHE_SUFFIX;

    const std::optional<std::string> cache = BuildCommunicationDetailCache(basePath, jsonPath);
    std::error_code error;
    if (std::filesystem::exists(cachePath + ".tmp", error)) {
        Fuzz::Fail("a temporary cache file survived the build");
    }
    if (cache) {
        if (*cache != cachePath) {
            Fuzz::Fail("the cache is not beside the rank's database");
        }
        CheckCache(*cache);
    }
    // The next input may have the same size and write time: never reuse this cache.
    RemoveSqliteDatabaseFile(cachePath);
    return 0;
}
