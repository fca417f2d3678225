// The analysis database's base information as the profiler or an earlier import left it: the
// bytes are the distributed_args text of ClusterBaseInfo (the first byte picks its form) and
// also the stored "ranks" and "steps" values, read through ReadDistributedArgs, QueryRanks,
// QuerySteps and QueryBaseInfo.
// Beyond "no crash": a configuration that is read is whole (the default algorithm, MoE-TP 1,
// level "collected"); a failed read leaves the caller's record as it was.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "modules/communication/DbClusterDataBase.h"

using namespace Vorn;

namespace {

void WriteDatabase(const std::string& path, bool keyValueForm, const std::string& text)
{
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        Fuzz::Fail("the scratch database does not open");
    }
    // A scratch file: no journal and no syncs, and one transaction for the whole file.
    sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 keyValueForm ? "CREATE TABLE ClusterBaseInfo(key TEXT PRIMARY KEY, value TEXT);"
                              : "CREATE TABLE ClusterBaseInfo(distributed_args TEXT);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE ClusterStepTraceTime(\"index\" TEXT, type TEXT, step TEXT);", nullptr, nullptr,
                 nullptr);
    const char* insert = keyValueForm ? "INSERT INTO ClusterBaseInfo VALUES ('distributed_args', ?1), ('ranks', ?1), "
                                        "('steps', ?1), ('collect_start_time', ?1), ('collect_duration', ?1);"
                                      : "INSERT INTO ClusterBaseInfo VALUES (?1);";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, insert, -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    static const Fuzz::ScratchFile file("cluster-base-info");
    const std::string path = file.Write("") + ".db";
    const bool keyValueForm = size > 0 && (data[0] & 1) != 0;
    const std::string text = size > 0 ? Fuzz::TextOf(data + 1, size - 1) : std::string();
    WriteDatabase(path, keyValueForm, text);

    Module::FullDb::DbClusterDataBase database(std::make_shared<std::recursive_mutex>());
    if (!database.Open(path)) {
        Fuzz::Fail("the scratch database does not open for the cluster class");
    }
    Protocol::ParallelStrategyConfig config;
    config.algorithm = "before";
    config.moeTpSize = 7;
    std::string level = "before";
    if (database.ReadDistributedArgs(config, level)) {
        if (level != "collected" || config.algorithm != Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP ||
            config.moeTpSize != 1) {
            Fuzz::Fail("a configuration read is not whole");
        }
    } else if (level != "before" || config.algorithm != "before" || config.moeTpSize != 7) {
        Fuzz::Fail("a failed read changed the caller's record");
    }
    std::vector<std::string> ids;
    database.QueryRanks(ids);
    database.QuerySteps(ids);
    if (keyValueForm) {
        Protocol::SummaryBaseInfo info;
        database.QueryBaseInfo(info);
        if (info.rankCount != info.rankList.size() || info.stepNum != info.stepList.size()) {
            Fuzz::Fail("the base information counts differ from its lists");
        }
    }
    database.Close();
    std::filesystem::remove(path);
    return 0;
}
