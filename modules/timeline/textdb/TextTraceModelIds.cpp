// The model id each hardware stream of an imported trace runs, read from the arguments of its
// slices; VirtualTraceDatabase::QueryGroupedHardwareThreads judges the ids.
#include <optional>
#include <string_view>

#include "common/JsonUtil.h"
#include "modules/timeline/textdb/TextLaneSummarySql.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn::Module::Timeline {

namespace {

// One row per "Stream..." thread with a slice whose arguments mention a model id (in any case).
constexpr const char* STREAM_MODEL_ID_SQL =
    "select thread.tid, thread.track_id, slice.args from slice join thread on slice.track_id = thread.track_id "
    "where INSTR(LOWER(slice.args), 'model id') > 0 and thread.thread_name like 'Stream%' group by "
    "thread.track_id;";

// A member that is present and not null gives its text when it is a string, else the empty text.
void ReadModelIdMember(const rapidjson::Value& args, std::string_view member, std::string& modelId)
{
    if (!args.IsObject()) {
        return;
    }
    const auto found = args.FindMember(rapidjson::StringRef(member.data(), member.size()));
    if (found == args.MemberEnd() || found->value.IsNull()) {
        return;
    }
    modelId = found->value.IsString() ? std::string(found->value.GetString(), found->value.GetStringLength()) : "";
}

}  // namespace

std::string TextTraceDatabase::StreamModelIdSql()
{
    return STREAM_MODEL_ID_SQL;
}

std::map<std::string, std::string> TextTraceDatabase::QueryHardwareThreadModelIds()
{
    std::map<std::string, std::string> modelIds;
    // The rank's stored summary holds the rows of the statement, in its order.
    auto lock = LockPath();
    const bool stored = HasCurrentLaneSummary();
    if (!stored) {
        lock.unlock();
    }
    ForEachModelIdRow(stored ? LaneSummarySql::MODEL_ID_SQL : STREAM_MODEL_ID_SQL, [&modelIds](SqliteResultSet& row) {
        std::string error;
        const std::optional<rapidjson::Document> args = JsonUtil::TryParse(row.GetStringByName("args"), error);
        if (!args) {
            return;
        }
        std::string modelId;
        // "model id" wins over "Model Id" when both are set.
        ReadModelIdMember(*args, "Model Id", modelId);
        ReadModelIdMember(*args, "model id", modelId);
        modelIds[row.GetStringByName("tid")] = std::move(modelId);
    });
    return modelIds;
}

}  // namespace Vorn::Module::Timeline
