/*
 * Turns a rank's JSON file into a SQLite cache and hands back the path to query.
 * BuildCommunicationDetailCache takes a fingerprint of the source, returns the existing cache if
 * its metadata row carries the same one, and otherwise builds a temporary database and renames it
 * over the cache path. The fingerprint ties the steps together: it is taken before the parse,
 * compared with a second one after it, and stored last of the rows, so a metadata row vouches for
 * the rows beside it. Rows reach the database through CommunicationDetailSaxHandler during the
 * parse, all in one transaction. A failure at any stage ends in an empty result.
 */
#include "modules/communication/CommunicationDetailCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include "common/JsonBlockStream.h"
#include "common/JsonUtil.h"
#include "common/SafeFile.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/communication/CommunicationDetailSaxHandler.h"
#include "modules/communication/DbClusterDataBase.h"
#include "platform/Paths.h"

namespace Vorn::Module::Communication {

using Vorn::Server::ServerLog;

namespace {

// These names must match the ones spelled out in CREATE_TABLES, because IsValidCache looks the
// tables up by them and rejects a cache where one is absent.
constexpr const char* META_TABLE = "TimelineCommunicationDetailMeta";
constexpr const char* TIME_TABLE = "CommAnalyzerTime";
constexpr const char* BANDWIDTH_TABLE = "CommAnalyzerBandwidth";

// A change to these columns needs a higher COMMUNICATION_DETAIL_SCHEMA_VERSION as well. Without it
// an existing cache with the old columns would still pass IsValidCache and be queried.
constexpr const char* CREATE_TABLES =
    "CREATE TABLE CommAnalyzerTime(step TEXT, trell_op_name TEXT, group_name TEXT, transit_time REAL, wait_time "
    "REAL);"
    "CREATE TABLE CommAnalyzerBandwidth(step TEXT, trell_op_name TEXT, group_name TEXT, transport_type TEXT, "
    "transit_size REAL, transit_time REAL, bandwidth REAL);"
    "CREATE TABLE TimelineCommunicationDetailMeta(source_path TEXT NOT NULL, source_size INTEGER NOT NULL, "
    "source_mtime INTEGER NOT NULL, schema_version INTEGER NOT NULL);";
constexpr const char* CREATE_INDEXES =
    "CREATE INDEX idx_comm_detail_time_op ON CommAnalyzerTime(trell_op_name);"
    "CREATE INDEX idx_comm_detail_bandwidth_op ON CommAnalyzerBandwidth(step, group_name, trell_op_name, "
    "transport_type);";
constexpr const char* INSERT_TIME =
    "INSERT INTO CommAnalyzerTime(step, trell_op_name, group_name, transit_time, wait_time) VALUES (?, ?, ?, ?, ?)";
constexpr const char* INSERT_BANDWIDTH =
    "INSERT INTO CommAnalyzerBandwidth(step, trell_op_name, group_name, transport_type, transit_size, "
    "transit_time, bandwidth) VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr const char* INSERT_META =
    "INSERT INTO TimelineCommunicationDetailMeta(source_path, source_size, source_mtime, schema_version) VALUES "
    "(?, ?, ?, ?)";
// Two rows are enough to tell a single metadata row from several, which is what IsValidCache
// checks.
constexpr const char* SELECT_META =
    "SELECT source_path, source_size, source_mtime, schema_version FROM TimelineCommunicationDetailMeta LIMIT 2";

// Seconds from 1601-01-01 to 1970-01-01, and 100-nanosecond units per second.
constexpr int64_t FILE_TIME_EPOCH_SECONDS = 11644473600LL;
constexpr int64_t FILE_TIME_UNITS_PER_SECOND = 10000000LL;
constexpr int64_t NANOSECONDS_PER_FILE_TIME_UNIT = 100;

// The last-write time as a count of 100-nanosecond units since 1601, or nothing outside the
// signed 64-bit range.
std::optional<int64_t> FileTimeOf(const struct timespec& written)
{
    const int64_t seconds = static_cast<int64_t>(written.tv_sec);
    // The extra 1 taken off leaves a whole second of room for the nanosecond part added below. The
    // limit comes to 922337203684 seconds since 1601.
    constexpr int64_t maxSeconds = std::numeric_limits<int64_t>::max() / FILE_TIME_UNITS_PER_SECOND - 1;
    // The epoch offset is subtracted from the limit, not added to the seconds, so the test itself
    // cannot overflow for a huge tv_sec.
    if (seconds < -FILE_TIME_EPOCH_SECONDS || seconds > maxSeconds - FILE_TIME_EPOCH_SECONDS) {
        return std::nullopt;
    }
    // For example, 0 seconds and 500 nanoseconds after 1970 give 11644473600 * 10000000 + 5 =
    // 116444736000000005. Anything below 100 nanoseconds is cut off.
    return (seconds + FILE_TIME_EPOCH_SECONDS) * FILE_TIME_UNITS_PER_SECOND +
           static_cast<int64_t>(written.tv_nsec) / NANOSECONDS_PER_FILE_TIME_UNIT;
}

// True for "/data/rank0", false for "rank0" and for "/rank0", whose only separator is at position
// 0. PublishCache later flushes the parent folder, so a base path without one is refused early.
bool HasFolderPart(const std::string& path)
{
    const size_t separator = Platform::FindLastSeparator(path);
    return separator != std::string::npos && separator != 0;
}

// A missing path, or one that is a folder or another special file, counts as success and is left
// alone. Only a regular file that cannot be deleted gives false.
bool RemoveRegularFile(const std::string& path)
{
    if (!FileUtil::IsRegularFile(path)) {
        return true;
    }
    std::error_code error;
    return std::filesystem::remove(FileUtil::ConvertToLongPathW(path), error) && !error;
}

// A private connection to the cache or temporary file, closed when it goes.
class CacheConnection {
public:
    CacheConnection() : database(std::make_shared<std::recursive_mutex>()) {}
    // Runs on every way out of a scope. The failure paths in BuildCommunicationDetailDatabase
    // close the database themselves first, so Close has to accept being called twice.
    ~CacheConnection() { database.Close(); }

    CacheConnection(const CacheConnection&) = delete;
    CacheConnection& operator=(const CacheConnection&) = delete;

    FullDb::DbClusterDataBase& Get() { return database; }

private:
    FullDb::DbClusterDataBase database;
};

// A cache is reused only if it opens, has all three tables and holds exactly one metadata row
// equal to the fingerprint and the current schema version. Any doubt gives false, which costs a
// rebuild but never serves rows of another source.
bool IsValidCache(const std::string& cachePath, const CommunicationJsonFingerprint& fingerprint)
{
    CacheConnection connection;
    FullDb::DbClusterDataBase& cache = connection.Get();
    if (!cache.OpenDb(cachePath, false) || !cache.CheckTableExist(META_TABLE) || !cache.CheckTableExist(TIME_TABLE) ||
        !cache.CheckTableExist(BANDWIDTH_TABLE)) {
        return false;
    }
    auto statement = cache.CreatePreparedStatement(SELECT_META);
    auto result = statement ? statement->ExecuteQuery() : nullptr;
    if (!result || !result->Next()) {
        return false;
    }
    const bool matches = result->GetStringByName("source_path") == fingerprint.path &&
                         result->GetInt64("source_size") == fingerprint.size &&
                         result->GetInt64("source_mtime") == fingerprint.mtime &&
                         result->GetInt64("schema_version") == COMMUNICATION_DETAIL_SCHEMA_VERSION;
    // The second Next must find no row, and the result code must be SQLITE_DONE, since Next alone
    // would not tell the end of the rows from a read error.
    return matches && !result->Next() && result->GetResultCode() == SQLITE_DONE;
}

// Streams the JSON file into the prepared inserts; false on a parse or insert failure.
bool StreamRows(FullDb::DbClusterDataBase& database, const std::string& jsonPath)
{
    // Preparing needs the tables to exist already, so FillCache creates them first. The handler
    // keeps references to both statements, which therefore have to outlive the parse.
    auto timeInsert = database.CreatePreparedStatement(INSERT_TIME);
    auto bandwidthInsert = database.CreatePreparedStatement(INSERT_BANDWIDTH);
    if (!timeInsert || !bandwidthInsert) {
        return false;
    }
    std::ifstream file = OpenReadFileSafely(jsonPath, std::ios_base::in | std::ios_base::binary);
    if (!file.is_open()) {
        return false;
    }
    JsonUtil::BlockIStream stream(file);
    // Iterative and depth-limited like every outside JSON text: a deeply nested file is a
    // parse error, not a stack overflow.
    JsonUtil::DepthLimitedStream<JsonUtil::BlockIStream> limited(stream, JsonUtil::MAX_JSON_DEPTH);
    CommunicationDetailSaxHandler handler(*timeInsert, *bandwidthInsert);
    rapidjson::Reader reader;
    // The reader stops as soon as a handler method returns false and reports that as a parse error
    // too. A failed insert therefore takes the same branch below as malformed JSON.
    const rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseIterativeFlag>(limited, handler);
    file.close();
    if (parsed.IsError()) {
        ServerLog::Error("Failed to parse single-rank communication.json. error offset:",
                         std::to_string(parsed.Offset()), "error code:", std::to_string(parsed.Code()));
        return false;
    }
    return true;
}

// Values are bound by position, so the order of the calls must stay the column order of
// INSERT_META.
bool InsertMetaRow(FullDb::DbClusterDataBase& database, const CommunicationJsonFingerprint& fingerprint)
{
    auto statement = database.CreatePreparedStatement(INSERT_META);
    if (!statement) {
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), fingerprint.path);
    statement->BindInt64(statement->TakeNextParamIndex(), fingerprint.size);
    statement->BindInt64(statement->TakeNextParamIndex(), fingerprint.mtime);
    statement->BindInt64(statement->TakeNextParamIndex(), COMMUNICATION_DETAIL_SCHEMA_VERSION);
    return statement->Execute();
}

// Tables, rows, the unchanged-source check and the metadata row, inside the open transaction.
bool FillCache(FullDb::DbClusterDataBase& database, const std::string& jsonPath,
               const CommunicationJsonFingerprint& fingerprint, const std::function<void()>& afterParse)
{
    if (!database.ExecSql(CREATE_TABLES) || !StreamRows(database, jsonPath)) {
        return false;
    }
    // Calling an empty std::function throws, and the default argument is an empty one.
    if (afterParse) {
        afterParse();
    }
    // A file that changed while it was read would leave a cache that claims its new state.
    const std::optional<CommunicationJsonFingerprint> after = GetCommunicationJsonFingerprint(jsonPath);
    // The chain stops at the first failure, and the caller then rolls everything back. The
    // metadata row is written only once the source is known to be unchanged, and the indexes come
    // last so that the bulk inserts do not have to maintain them.
    return after && *after == fingerprint && InsertMetaRow(database, fingerprint) && database.ExecSql(CREATE_INDEXES);
}

// Flushes a file or folder to the disk; false with errno set when it cannot.
bool SyncToDisk(const std::string& path, int flags)
{
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool synced = ::fsync(descriptor) == 0;
    // close may overwrite errno, so the value left by fsync is kept and put back for the caller's
    // log message.
    const int syncError = errno;
    ::close(descriptor);
    errno = syncError;
    return synced;
}

// Replaces the cache by a rename, which swaps the file in one step. If it fails, the previous
// cache file is still in place and the caller deletes the temporary one.
bool PublishCache(const std::string& tmpPath, const std::string& cachePath)
{
    // A journal left over from the previous cache would sit beside the new file under the matching
    // name, and SQLite could try to apply it to a database it does not belong to.
    if (!RemoveSqliteSidecarFiles(cachePath)) {
        return false;
    }
    const std::string from = FileUtil::ConvertToLongPathW(tmpPath);
    const std::string to = FileUtil::ConvertToLongPathW(cachePath);
    // The data reaches the disk before the name does: after a power cut the cache is the old
    // file or the complete new one, never a renamed empty one that looks valid.
    if (!SyncToDisk(from, O_RDONLY) || std::rename(from.c_str(), to.c_str()) != 0) {
        ServerLog::Error("Failed to publish communication detail cache. error code:", std::to_string(errno));
        return false;
    }
    const std::string folder = std::filesystem::path(to).parent_path().string();
    // Flushing the folder makes the rename itself durable. A failure is only logged, because the
    // complete file already stands under its final name.
    if (!SyncToDisk(folder, O_RDONLY | O_DIRECTORY)) {
        ServerLog::Warn("Failed to flush the communication detail cache folder. error code:", std::to_string(errno));
    }
    return true;
}

}  // namespace

std::optional<std::string> BuildCommunicationDetailCache(const std::string& basePath, const std::string& jsonPath)
{
    if (basePath.empty() || jsonPath.empty() || !HasFolderPart(basePath) ||
        !FileUtil::CheckPathSecurity(jsonPath, FileUtil::MODE_READ).passed) {
        return std::nullopt;
    }
    // Taken before any reading, so that a write to the source during the build shows up as a
    // difference in FillCache.
    const std::optional<CommunicationJsonFingerprint> fingerprint = GetCommunicationJsonFingerprint(jsonPath);
    if (!fingerprint) {
        return std::nullopt;
    }
    const std::string cachePath = basePath + COMMUNICATION_DETAIL_CACHE_SUFFIX;
    if (FileUtil::IsRegularFile(cachePath) && IsValidCache(cachePath, *fingerprint)) {
        return cachePath;
    }
    // With the base path "/data/rank0" this is "/data/rank0.communication_detail.db.tmp". It lies
    // in the same folder as the cache, so the rename stays within one file system.
    const std::string tmpPath = cachePath + ".tmp";
    if (!BuildCommunicationDetailDatabase(tmpPath, jsonPath, *fingerprint)) {
        return std::nullopt;
    }
    if (PublishCache(tmpPath, cachePath)) {
        return cachePath;
    }
    // The build succeeded but could not be moved into place, so the temporary database is dropped
    // and the rank has no detail this time, even if an outdated cache file remains.
    RemoveSqliteDatabaseFile(tmpPath);
    return std::nullopt;
}

std::optional<CommunicationJsonFingerprint> GetCommunicationJsonFingerprint(const std::string& path)
{
    try {
        // The absolute form is what gets stored and compared, so the match does not depend on how
        // the caller spelled a relative path.
        const std::string absolute = Platform::FullPath(path).string();
        if (absolute.empty()) {
            ServerLog::Warn("Failed to resolve communication.json path. path:", path);
            return std::nullopt;
        }
        struct stat attributes {};
        // stat follows symbolic links, so size and time are those of the file the link points to.
        if (::stat(FileUtil::ConvertToLongPathW(absolute).c_str(), &attributes) != 0) {
            ServerLog::Warn("Failed to get communication.json attributes. error code:", std::to_string(errno),
                            ", path:", absolute);
            return std::nullopt;
        }
        if (S_ISDIR(attributes.st_mode)) {
            ServerLog::Warn("The communication.json path is not a regular file. path:", absolute);
            return std::nullopt;
        }
        const std::optional<int64_t> mtime = FileTimeOf(attributes.st_mtim);
        if (!mtime || attributes.st_size < 0) {
            ServerLog::Warn("The communication.json metadata exceeds the supported range. path:", absolute);
            return std::nullopt;
        }
        return CommunicationJsonFingerprint{absolute, static_cast<int64_t>(attributes.st_size), *mtime};
    } catch (const std::exception& error) {
        ServerLog::Warn("Failed to get communication.json fingerprint. error:", error.what());
        return std::nullopt;
    }
}

bool BuildCommunicationDetailDatabase(const std::string& tmpPath, const std::string& jsonPath,
                                      const CommunicationJsonFingerprint& fingerprint,
                                      const std::function<void()>& afterParse)
{
    // An interrupted run can leave a temporary database behind. Its tables would make CREATE TABLE
    // fail, and its journal could be applied to the new file.
    if (!RemoveSqliteSidecarFiles(tmpPath) || !RemoveFileIfExists(tmpPath)) {
        ServerLog::Error("Failed to remove stale temporary communication detail cache.");
        return false;
    }
    // Declared outside the block so that the connection is closed at the closing brace, before the
    // sidecar files are removed and the result is judged.
    bool committed = false;
    {
        CacheConnection connection;
        FullDb::DbClusterDataBase& database = connection.Get();
        // With the rollback journal in DELETE mode, the committed data sits in the one database
        // file, which is all that PublishCache moves.
        if (!database.OpenDb(tmpPath, false) || !database.ExecSql("PRAGMA journal_mode=DELETE") ||
            !database.BeginTransaction()) {
            database.Close();
            RemoveSqliteDatabaseFile(tmpPath);
            return false;
        }
        if (!FillCache(database, jsonPath, fingerprint, afterParse)) {
            database.Rollback();
            // The connection is closed by hand here, because the file is deleted before the
            // destructor would run.
            database.Close();
            RemoveSqliteDatabaseFile(tmpPath);
            return false;
        }
        committed = database.Commit();
    }
    if (!committed || !RemoveSqliteSidecarFiles(tmpPath)) {
        RemoveSqliteDatabaseFile(tmpPath);
        return false;
    }
    return true;
}

bool RemoveFileIfExists(const std::string& path)
{
    return RemoveRegularFile(path);
}

bool RemoveSqliteSidecarFiles(const std::string& path)
{
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (!RemoveRegularFile(path + suffix)) {
            return false;
        }
    }
    return true;
}

// Stops at a sidecar that cannot be deleted and then leaves the database file where it is.
bool RemoveSqliteDatabaseFile(const std::string& path)
{
    return RemoveSqliteSidecarFiles(path) && RemoveRegularFile(path);
}

}  // namespace Vorn::Module::Communication
