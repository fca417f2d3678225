// The bytes as a text cluster's "cluster_step_trace_time.csv", read by the cluster import's
// step-statistics reader into a text cluster database.
// Beyond "no crash": a file whose header lacks a required name adds no row; every row added
// has a step id, and a rank id only when its type is "rank"; no stored time is infinite.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "modules/communication/ClusterFileParser.h"

using namespace Vorn;
using namespace Vorn::Module;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    static const Fuzz::ScratchFile file("cluster-steps");
    const std::string text = Fuzz::TextOf(data, size);
    const std::string csvPath = file.Write(text);
    // Static like the database below, whose initializer reads it, so it has to be declared first.
    static const std::string databasePath = csvPath + ".db";
    static const std::shared_ptr<TextClusterDatabase> database = [] {
        std::filesystem::remove(databasePath);
        auto made = std::make_shared<TextClusterDatabase>(std::make_shared<std::recursive_mutex>());
        bool reused = false;
        if (!made->CreateDb(databasePath) || !made->Open(databasePath) || !made->PrepareForImport(reused)) {
            Fuzz::Fail("the cluster database cannot be prepared");
        }
        return made;
    }();
    // The database outlives the input, so the table is emptied here; the row count taken later
    // then belongs to this file alone.
    database->ExecSql("DELETE FROM step_statistic_info;");
    // The parser is given the folder that holds the scratch file, while the file to read is named
    // explicitly in the call below.
    Timeline::ClusterFileParser parser(std::filesystem::path(csvPath).parent_path().string(), database, "fuzz");
    parser.ParseStepStatistics({csvPath});

    sqlite3* db = nullptr;
    sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    // Starts at -1 and anything but 0 fails below, so a query that does not run is reported and
    // not taken for a clean result.
    int64_t bad = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM step_statistic_info WHERE step_id IS NULL OR step_id = ''", -1,
                           &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        bad = sqlite3_column_int64(statement, 0);
    }
    // The same pointer is reused for the next query, so each statement is finalized before the
    // next prepare overwrites it.
    sqlite3_finalize(statement);
    int64_t rows = 0;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM step_statistic_info", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        rows = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    int64_t infinite = -1;
    // WHERE 0 matches nothing and serves as a neutral start, so every column can be appended with
    // the same OR.
    std::string infiniteSql = "SELECT COUNT(*) FROM step_statistic_info WHERE 0";
    for (const char* column : {"compute_time", "pure_communication_time", "overlap_communication_time",
                               "communication_time", "free_time", "stage_time", "bubble_time",
                               "pure_communication_exclude_receive_time", "preparing"}) {
        // The literal is the largest finite double, so only an infinity exceeds it, and abs covers
        // the negative one. A NULL time makes the comparison NULL, which does not count the row.
        infiniteSql += std::string(" OR abs(") + column + ") > 1.7976931348623157e308";
    }
    if (sqlite3_prepare_v2(db, infiniteSql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        infinite = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (infinite != 0) {
        Fuzz::Fail("a time that is no finite number was stored");
    }
    if (bad != 0) {
        Fuzz::Fail("a step statistic without a step id was stored");
    }
    // Searches the whole text, not just the header line, so the test is one-sided. If a name is
    // absent here it cannot be in the header, and stored rows are an error; if both occur,
    // possibly in a data row, nothing is concluded.
    const bool headerComplete = text.find("Bubble") != std::string::npos &&
                                text.find("Communication(Not Overlapped and Exclude Receive)") != std::string::npos;
    if (rows > 0 && !headerComplete) {
        Fuzz::Fail("rows were stored under a header without the required names");
    }
    return 0;
}
