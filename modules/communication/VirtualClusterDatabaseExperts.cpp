// The expert tables of a cluster database (both storages): hotspot and deployment rows of a
// mixture-of-experts model, per model stage and data version.

#include <utility>

#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module {

using Vorn::Server::ServerLog;

namespace {

// Writes, deletes and reads two SQLite tables that hold expert statistics per model stage and
// version. Rows added one at a time collect in a buffer for each table; a full buffer, or a flush,
// passes through WriteBuffer to the multi-row insert, which gets its statement from
// ExpertInsertStatement and binds the rows in order. Inserts and deletes hold the path lock from
// before preparing until after executing, while the queries take no lock here. Deletes and queries
// see the tables only, so rows still waiting in a buffer are neither removed nor returned until a
// flush has written them.
constexpr const char* HOTSPOT_INSERT_HEAD =
    "INSERT INTO ExpertHotspotInfo (localExpertId, modelStage, rankId, visits, layer, version) VALUES (?,?,?,?,?,?)";
// Appended once for each row after the first. Its six placeholders must stay equal in number to
// the columns in the head above and to the binds per row in InsertExpertHotspotRows.
constexpr const char* HOTSPOT_INSERT_ROW = ",(?,?,?,?,?,?)";
constexpr const char* DEPLOYMENT_INSERT_HEAD =
    "INSERT INTO ExpertDeploymentInfo (modelStage, rankId, layer, expertList,  version) VALUES (?,?,?,?,?)";
constexpr const char* DEPLOYMENT_INSERT_ROW = ",(?,?,?,?,?)";

// Builds the text kept in the expertList column, for example {3, 0, 12} becomes "3,0,12". An empty
// list becomes "", which SplitExperts turns back into an empty list.
std::string JoinExperts(const std::vector<int32_t>& experts)
{
    std::string text;
    for (const int32_t expert : experts) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(expert);
    }
    return text;
}

// "3,x,12" -> 3, 0, 12; "" -> none.
std::vector<int32_t> SplitExperts(const std::string& text)
{
    std::vector<int32_t> experts;
    // Without this return the loop would still push one element for the empty piece, and a row
    // stored with no experts would come back with one.
    if (text.empty()) {
        return experts;
    }
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // For the last piece `comma` is npos, so the count is larger than what remains and substr
        // stops at the end of the text. After a trailing comma `start` equals the text's length,
        // which substr still accepts, giving an empty piece.
        experts.push_back(StringUtil::StringToInt<int32_t>(text.substr(start, comma - start)));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return experts;
}

// Writes the buffer when it is full (`force`: whenever it holds rows) and empties it.
// A failed write is remembered in `failed` until the next flush reports it.
template <typename Row, typename Insert>
void WriteBuffer(std::vector<Row>& buffer, bool force, bool& failed, Insert&& insert)
{
    // The adders call this after each single push, so an unforced write happens at exactly
    // EXPERT_BATCH_ROWS rows, the one size for which the prepared statement is kept.
    if (buffer.empty() || (!force && buffer.size() < VirtualClusterDatabase::EXPERT_BATCH_ROWS)) {
        return;
    }
    if (!insert(buffer)) {
        failed = true;
    }
    // The rows are dropped after a failed write too, so they are not tried again. Keeping them
    // would let the next batch grow past the size of the cached statement.
    buffer.clear();
}

}  // namespace

// Four statements in one text, so it has to be run by something that executes a whole script; an
// SQLite prepare compiles just the first. IF NOT EXISTS makes a repeated run harmless, but it also
// leaves an existing table with its old columns. Both indexes cover the modelStage and version
// pair that the queries filter on.
const std::string& VirtualClusterDatabase::ExpertTablesSql()
{
    static const std::string sql =
        std::string("CREATE TABLE IF NOT EXISTS ") + EXPERT_HOTSPOT_TABLE +
        " (id INTEGER PRIMARY KEY AUTOINCREMENT, localExpertId INTEGER, modelStage TEXT, rankId INTEGER, visits "
        "INTEGER, layer INTEGER, version TEXT); CREATE INDEX IF NOT EXISTS idx_ms ON " +
        EXPERT_HOTSPOT_TABLE + " (modelStage, version); CREATE TABLE IF NOT EXISTS " + EXPERT_DEPLOYMENT_TABLE +
        " (id INTEGER PRIMARY KEY AUTOINCREMENT, modelStage TEXT, rankId INTEGER, layer INTEGER, expertList TEXT, "
        "version TEXT); CREATE INDEX IF NOT EXISTS idx_deployment_ms ON " +
        EXPERT_DEPLOYMENT_TABLE + " (modelStage, version);";
    return sql;
}

void VirtualClusterDatabase::AddExpertHotspot(const Summary::ExpertHotspotRow& row)
{
    hotspotBuffer_.push_back(row);
    WriteBuffer(hotspotBuffer_, false, hotspotWriteFailed_,
                [this](const auto& rows) { return InsertExpertHotspotRows(rows); });
}

void VirtualClusterDatabase::AddExpertDeployment(const Summary::ExpertDeploymentRow& row)
{
    deploymentBuffer_.push_back(row);
    WriteBuffer(deploymentBuffer_, false, deploymentWriteFailed_,
                [this](const auto& rows) { return InsertExpertDeploymentRows(rows); });
}

bool VirtualClusterDatabase::FlushExpertHotspot()
{
    WriteBuffer(hotspotBuffer_, true, hotspotWriteFailed_,
                [this](const auto& rows) { return InsertExpertHotspotRows(rows); });
    // Reads the flag and clears it in one step, so a failure is reported once. With 1500 rows
    // added, the first 1024 are written by AddExpertHotspot and the other 476 here; if the first
    // batch failed, this returns false even though the second succeeded, and the next flush starts
    // afresh.
    return !std::exchange(hotspotWriteFailed_, false);
}

bool VirtualClusterDatabase::FlushExpertDeployment()
{
    WriteBuffer(deploymentBuffer_, true, deploymentWriteFailed_,
                [this](const auto& rows) { return InsertExpertDeploymentRows(rows); });
    return !std::exchange(deploymentWriteFailed_, false);
}

// The returned pointer is not owned by the caller: it points into the member cache for a full
// batch and into `owned` otherwise, so `owned` must outlive its use. Null means no rows or a
// failed prepare.
SqliteStatement* VirtualClusterDatabase::ExpertInsertStatement(bool hotspot, size_t count,
                                                               std::unique_ptr<SqliteStatement>& owned)
{
    // The head already contains one group of placeholders, so a count of 0 would otherwise insert
    // one row with nothing bound. The insert methods therefore return false for an empty vector.
    if (count == 0) {
        return nullptr;
    }
    const char* head = hotspot ? HOTSPOT_INSERT_HEAD : DEPLOYMENT_INSERT_HEAD;
    const char* row = hotspot ? HOTSPOT_INSERT_ROW : DEPLOYMENT_INSERT_ROW;
    std::unique_ptr<SqliteStatement>& cached = hotspot ? hotspotInsertStmt_ : deploymentInsertStmt_;
    if (count == EXPERT_BATCH_ROWS && cached) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        cached->Reset();
        return cached.get();
    }
    std::string sql = head;
    // Starts at 1 because the head brings the first group: 3 hotspot rows give the head plus 2
    // groups, 18 placeholders in all.
    for (size_t index = 1; index < count; ++index) {
        sql += row;
    }
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error(hotspot ? "Failed to prepare insert expert hotspot statement. error:"
                                 : "Failed to prepare insert expert deployment statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return nullptr;
    }
    // Stored only once prepared, so a failed prepare leaves the cache empty and the next full
    // batch tries again.
    std::unique_ptr<SqliteStatement>& slot = count == EXPERT_BATCH_ROWS ? cached : owned;
    slot = std::move(statement);
    return slot.get();
}

bool VirtualClusterDatabase::InsertExpertHotspotRows(const std::vector<Summary::ExpertHotspotRow>& rows)
{
    const auto lock = LockPath();
    std::unique_ptr<SqliteStatement> owned;
    SqliteStatement* statement = ExpertInsertStatement(true, rows.size(), owned);
    if (statement == nullptr) {
        ServerLog::Error("Failed to get insert expert hotspot statement.");
        return false;
    }
    // Runs on across the rows instead of restarting: the first row takes six positions, the second
    // the next six. The binds must follow the column order of HOTSPOT_INSERT_HEAD, where layer
    // comes before version.
    int32_t index = firstParamIndex;
    for (const Summary::ExpertHotspotRow& row : rows) {
        statement->BindInt(index++, row.localExpertId);
        statement->BindText(index++, row.modelStage);
        statement->BindInt(index++, row.rankId);
        statement->BindUint64(index++, row.visits);
        statement->BindInt(index++, row.layer);
        statement->BindText(index++, row.version);
    }
    return statement->Execute();
}

bool VirtualClusterDatabase::InsertExpertDeploymentRows(const std::vector<Summary::ExpertDeploymentRow>& rows)
{
    const auto lock = LockPath();
    std::unique_ptr<SqliteStatement> owned;
    SqliteStatement* statement = ExpertInsertStatement(false, rows.size(), owned);
    if (statement == nullptr) {
        ServerLog::Error("Failed to get insert expert deployment statement.");
        return false;
    }
    // Five positions per row here, in the column order of DEPLOYMENT_INSERT_HEAD.
    int32_t index = firstParamIndex;
    for (const Summary::ExpertDeploymentRow& row : rows) {
        statement->BindText(index++, row.modelStage);
        statement->BindInt(index++, row.rankId);
        statement->BindInt(index++, row.layer);
        statement->BindText(index++, JoinExperts(row.expertList));
        statement->BindText(index++, row.version);
    }
    return statement->Execute();
}

bool VirtualClusterDatabase::DeleteExpertRows(const char* table, const char* prepareError,
                                              const std::string& modelStage, const std::string& version)
{
    const auto lock = LockPath();
    // The always-true condition lets each filter be added with AND, whichever of them are present.
    // With both texts empty it stands alone and the whole table is emptied.
    std::string sql = std::string("DELETE FROM ") + table + " WHERE 1 = 1";
    if (!modelStage.empty()) {
        sql += " AND modelStage = ? ";
    }
    if (!version.empty()) {
        sql += " AND version = ? ";
    }
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error(prepareError, statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    // Visits the texts in the order their conditions were added and skips the same empty ones, so
    // indexes and placeholders stay in step. With an empty stage and version "v1" the SQL has one
    // placeholder, and "v1" is bound to it.
    for (const std::string* text : {&modelStage, &version}) {
        if (!text->empty()) {
            statement->BindText(statement->TakeNextParamIndex(), *text);
        }
    }
    return statement->Execute();
}

bool VirtualClusterDatabase::DeleteExpertHotspot(const std::string& modelStage, const std::string& version)
{
    return DeleteExpertRows(EXPERT_HOTSPOT_TABLE, "Failed to prepare delete expert hotspot statement. error:",
                            modelStage, version);
}

bool VirtualClusterDatabase::DeleteExpertDeployment(const std::string& modelStage, const std::string& version)
{
    return DeleteExpertRows(EXPERT_DEPLOYMENT_TABLE, "Failed to prepare delete expert deployment statement. error:",
                            modelStage, version);
}

// Both filters apply here, unlike in the delete: an empty text matches only rows that store an
// empty text. A failed prepare gives the same empty list as no match, apart from the log line.
std::vector<Summary::ExpertHotspotRow> VirtualClusterDatabase::QueryExpertHotspot(const std::string& modelStage,
                                                                                 const std::string& version)
{
    std::vector<Summary::ExpertHotspotRow> rows;
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(std::string("SELECT localExpertId, modelStage, rankId, visits, version, "
                                                      "layer FROM ") +
                                          EXPERT_HOTSPOT_TABLE + " WHERE modelStage = ? and version = ?")) {
        ServerLog::Error("Failed to prepare query expert hotspot statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return rows;
    }
    statement->BindText(statement->TakeNextParamIndex(), modelStage);
    statement->BindText(statement->TakeNextParamIndex(), version);
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        Summary::ExpertHotspotRow row;
        // Columns are read by name, so the order in the SELECT may differ from the insert's, but
        // the names must match. The narrowing fits the values written here, which were bound from
        // 32-bit fields.
        row.localExpertId = static_cast<int32_t>(result->GetInt64("localExpertId"));
        row.modelStage = result->GetStringByName("modelStage");
        row.rankId = static_cast<int32_t>(result->GetInt64("rankId"));
        row.visits = result->GetUint64("visits");
        row.version = result->GetStringByName("version");
        row.layer = static_cast<int32_t>(result->GetInt64("layer"));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Summary::ExpertDeploymentRow> VirtualClusterDatabase::QueryExpertDeployment(
    const std::string& modelStage, const std::string& version)
{
    std::vector<Summary::ExpertDeploymentRow> rows;
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(std::string("SELECT modelStage, rankId, layer, expertList, version FROM ") +
                                          EXPERT_DEPLOYMENT_TABLE + " WHERE modelStage = ? and version = ?")) {
        ServerLog::Error("Failed to prepare query expert deployment statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return rows;
    }
    statement->BindText(statement->TakeNextParamIndex(), modelStage);
    statement->BindText(statement->TakeNextParamIndex(), version);
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    // A null result skips the loop, so a query that could not run returns an empty list.
    while (result && result->Next()) {
        Summary::ExpertDeploymentRow row;
        row.modelStage = result->GetStringByName("modelStage");
        row.rankId = static_cast<int32_t>(result->GetInt64("rankId"));
        row.layer = static_cast<int32_t>(result->GetInt64("layer"));
        row.expertList = SplitExperts(result->GetStringByName("expertList"));
        row.version = result->GetStringByName("version");
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace Vorn::Module
