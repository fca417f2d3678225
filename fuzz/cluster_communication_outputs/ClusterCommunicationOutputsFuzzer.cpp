// The cluster analysis's communication outputs read into a text cluster database: the first
// byte picks the reader (0 "communication_group.json", 1 the matrix file, 2 the communication
// file), the rest is the file.
// Beyond "no crash": every stored row names a stored group (or "-1" for a row without a hash),
// every size distribution is empty or valid JSON, and no stored number is NULL (a NaN).

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/ParseStatusManager.h"
#include "fuzz/FuzzSupport.h"
#include "modules/communication/CommunicationGroupParser.h"
#include "modules/communication/CommunicationInfoSaxHandler.h"
#include "modules/communication/CommunicationMatrixSaxHandler.h"

using namespace Vorn;
using namespace Vorn::Module;

namespace {

// The entry point registers this key as running and Stream hands the same key to each handler, so
// both sides must keep using one value.
constexpr const char* PARSE_KEY = "fuzz-cluster";

// Gives the first column of the first row, or -1 when the statement does not prepare or yields no
// row. No COUNT(*) can return -1, so a query that fails to run is not mistaken for a count of
// zero.
int64_t Count(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    int64_t count = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    // Also reached after a failed prepare, where the statement is still null and finalizing it
    // does nothing.
    sqlite3_finalize(statement);
    return count;
}

// Reads the stored rows through a second, read-only connection, so it sees only what the import
// has already written to the file. Rows still pending in the database object would escape the
// checks.
void Check(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, so it has to be closed on
        // this path too.
        sqlite3_close(db);
        Fuzz::Fail("the cluster database does not open");
    }
    // Group ids are cast because the other tables are compared by text. With group_id empty, NOT
    // IN holds for every row, so a single matrix row then counts as an orphan. Matrix rows get no
    // exception for '-1', unlike the time and bandwidth rows.
    const int64_t orphans =
        Count(db, "SELECT COUNT(*) FROM communication_matrix WHERE group_id NOT IN (SELECT CAST(id AS TEXT) FROM "
                  "group_id)") +
        Count(db, "SELECT COUNT(*) FROM communication_time_info WHERE stage_id != '-1' AND stage_id NOT IN (SELECT "
                  "CAST(id AS TEXT) FROM group_id)") +
        Count(db, "SELECT COUNT(*) FROM communication_bandwidth_info WHERE stage_id != '-1' AND stage_id NOT IN "
                  "(SELECT CAST(id AS TEXT) FROM group_id)");
    // An empty string is not valid JSON to json_valid, so it is let through before that test.
    const int64_t badTexts = Count(db, "SELECT COUNT(*) FROM communication_bandwidth_info WHERE size_distribution "
                                       "!= '' AND NOT json_valid(size_distribution)");
    // SQLite stores a NaN bound as a double as NULL, which is why IS NULL finds one.
    const int64_t nulls =
        Count(db, "SELECT COUNT(*) FROM communication_time_info WHERE elapse_time IS NULL OR transit_time IS NULL OR "
                  "wait_time IS NULL OR synchronization_time_ratio IS NULL OR wait_time_ratio IS NULL") +
        Count(db, "SELECT COUNT(*) FROM communication_bandwidth_info WHERE bandwidth_size IS NULL OR transit_size IS "
                  "NULL OR transit_time IS NULL") +
        Count(db, "SELECT COUNT(*) FROM communication_matrix WHERE bandwidth IS NULL OR transit_size IS NULL OR "
                  "transit_time IS NULL");
    sqlite3_close(db);
    if (orphans != 0) {
        Fuzz::Fail("a stored row names no stored group");
    }
    if (badTexts != 0) {
        Fuzz::Fail("a size distribution is no JSON");
    }
    if (nulls != 0) {
        Fuzz::Fail("a stored number is not finite");
    }
}

// Flags are RapidJSON's parse flags and must suit the way Handler takes numbers. The handler is
// built anew on each call, so no parse state passes from one input to the next, and it is
// destroyed before the caller flushes the database.
template <unsigned Flags, typename Handler>
void Stream(const std::string& path, const std::shared_ptr<TextClusterDatabase>& database)
{
    Handler handler(database, PARSE_KEY);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Fuzz::Fail("the scratch file does not open");
    }
    Timeline::StreamClusterJsonFile<Flags>(file, handler);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    static const Fuzz::ScratchFile file("cluster-communication");
    // A static initializer, so the key goes through QUEUED to RUNNING once per process and before
    // any handler is built with it.
    static const bool registered = [] {
        ParseStatusManager::Instance().UpdateClusterStatus(PARSE_KEY, ParseState::QUEUED);
        return ParseStatusManager::Instance().UpdateClusterStatus(PARSE_KEY, ParseState::RUNNING);
    }();
    (void)registered;
    // A first byte of 7 gives 7 % 3 = 1, the matrix reader. Empty input takes reader 0 with empty
    // text, and the size test also keeps size - 1 from wrapping around.
    const int reader = size > 0 ? data[0] % 3 : 0;
    const std::string text = size > 0 ? Fuzz::TextOf(data + 1, size - 1) : std::string();
    // Written for reader 0 as well, although that one parses the text directly, because the
    // database path is derived from the returned path.
    const std::string jsonPath = file.Write(text);
    // One database for the whole run (its 1000-row statements are costly to prepare), emptied
    // before every input.
    static const std::string databasePath = jsonPath + ".db";
    // A database file left by an earlier process is removed first, so the tables start out new.
    static const std::shared_ptr<TextClusterDatabase> database = [] {
        std::filesystem::remove(databasePath);
        auto made = std::make_shared<TextClusterDatabase>(std::make_shared<std::recursive_mutex>());
        bool reused = false;
        if (!made->CreateDb(databasePath) || !made->Open(databasePath) || !made->PrepareForImport(reused)) {
            Fuzz::Fail("the cluster database cannot be prepared");
        }
        return made;
    }();
    // Clearing sqlite_sequence restarts the AUTOINCREMENT counters, so generated ids do not depend
    // on how many inputs ran before.
    database->ExecSql("DELETE FROM communication_time_info; DELETE FROM communication_bandwidth_info; DELETE FROM "
                      "communication_matrix; DELETE FROM group_id; DELETE FROM sqlite_sequence;");
    if (reader == 0) {
        database->InsertGroups(Timeline::CommunicationGroupParser::ParseGroupJson(text));
    } else if (reader == 1) {
        Stream<rapidjson::kParseDefaultFlags, Timeline::CommunicationMatrixSaxHandler>(jsonPath, database);
    } else {
        // With this flag RapidJSON passes each number to the handler as its source text, not as a
        // converted integer or double.
        Stream<rapidjson::kParseNumbersAsStringsFlag, Timeline::CommunicationInfoSaxHandler>(jsonPath, database);
    }
    // Must come before Check, whose own connection cannot see rows that are still queued here.
    database->FlushPendingRows();
    Check(databasePath);
    return 0;
}
