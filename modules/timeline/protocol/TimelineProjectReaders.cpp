// Readers of the commands that open, reload, reset, delete and relabel imported data, and
// of "create/curve" and "timeline/rankOffset".

#include "modules/timeline/protocol/TimelineProtocol.h"

namespace Vorn::Protocol {

namespace {

// The rank offset reader hands this text to NewRequest as a third argument; the other readers here
// call NewRequest without one.
constexpr char kRankOffsetFailure[] = "Failed to set request base info for rank offset command.";
constexpr char kProjectActionInvalid[] = "Project action invalid!";

// Accepts 0, 1 and 2, so -1 and 3 are refused. The field is signed, which is why the lower bound
// is tested too.
bool IsKnownProjectAction(int32_t action)
{
    return action >= 0 && action <= 2;
}

}  // namespace

std::unique_ptr<Request> TimelineProtocol::ReadImportActionRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<ImportActionRequest>(json, error);
    // Without the base fields there is no record to fill, so the null goes straight back with the
    // text NewRequest left in `error`.
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextList(params, "path", fields.path);
    ReadTextMember(params, "projectName", fields.projectName);
    ReadInt32Member(params, "projectAction", fields.projectAction);
    ReadFlagMember(params, "isConflict", fields.isConflict);
    // Tested after the read, so a missing or non-integer "projectAction" is judged by the default
    // the record holds. On refusal the half-filled request is freed with its unique_ptr and the
    // caller gets null plus the text.
    if (!IsKnownProjectAction(fields.projectAction)) {
        error = kProjectActionInvalid;
        return nullptr;
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadParseCardsRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<ParseCardsRequest>(json, error);
    // Only a base-field failure gives null here. A message without "cards" or "dbPaths" still
    // yields a request, with that list at its default.
    if (request != nullptr) {
        const auto& params = Json::ParamsOf(json);
        ReadTextList(params, "cards", request->params.cards);
        ReadTextList(params, "dbPaths", request->params.dbPaths);
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadResetWindowRequest(const rapidjson::Value& json, std::string& error)
{
    // The command has no parameters of its own, so the base fields are the whole request and
    // "params" is not looked at.
    return NewRequest<ResetWindowRequest>(json, error);
}

std::unique_ptr<Request> TimelineProtocol::ReadRemoteDeleteRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<RemoteDeleteRequest>(json, error);
    if (request != nullptr) {
        // The key is singular, the value a list of ranks.
        ReadTextList(Json::ParamsOf(json), "rankId", request->params.rankId);
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadSetCardAliasRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<SetCardAliasRequest>(json, error);
    if (request != nullptr) {
        const auto& params = Json::ParamsOf(json);
        // One text here, whereas "remote/delete" reads a list under the same key. An array sent to
        // this command leaves the field at its default.
        ReadTextMember(params, "rankId", request->params.rankId);
        ReadTextMember(params, "cardAlias", request->params.cardAlias);
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadCreateCurveRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<CreateCurveRequest>(json, error);
    if (request != nullptr) {
        const auto& params = Json::ParamsOf(json);
        auto& fields = request->params;
        // "y" is a list of texts while "x" is a single one; a "y" sent as a plain string is not
        // read.
        ReadTextList(params, "y", fields.y);
        ReadTextMember(params, "fileId", fields.fileId);
        ReadTextMember(params, "pid", fields.pid);
        ReadTextMember(params, "tid", fields.tid);
        ReadTextMember(params, "x", fields.x);
        ReadTextMember(params, "type", fields.type);
    }
    return request;
}

// "startTime" travels as decimal text: "120" -> 120, "12ab" -> 12, "-25" -> -25; no
// leading digits, a number beyond int64 or a JSON number give 0.
std::unique_ptr<Request> TimelineProtocol::ReadRankOffsetRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<RankOffsetRequest>(json, error, kRankOffsetFailure);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "sliceName", fields.sliceName);
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "fileId", fields.fileId);
    ReadTextMember(params, "pid", fields.pid);
    ReadTextMember(params, "metaType", fields.metaType);
    ReadTextMember(params, "alignType", fields.alignType);
    ReadTextMember(params, "id", fields.id);
    // Assigned on every call, unlike its neighbours: an absent key becomes "" and then 0, so a
    // default held by the record does not survive.
    fields.startTime = Json::LeadingDecimalInt64(TextMemberOrEmpty(params, "startTime"));
    // A JSON integer, not text as "startTime" is: 50 is read, "50" leaves the default. Values
    // above 2^63-1 keep their bits and look negative in the signed field, so 2^64-1 is stored as
    // -1.
    ReadUint64Member(params, "duration", fields.duration);
    return request;
}

}  // namespace Vorn::Protocol
