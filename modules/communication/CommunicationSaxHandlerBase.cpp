/*
 * Keeps the group map that turns a rank set and a hash into a group id, and the checks that let a
 * streamed reading go on or end it. The map is filled from the database at the first object end
 * that passes the checks; GetGroupId then matches, adopts or adds entries in memory, and
 * SaveGroupInfo writes them together. That write comes from FinishGroups when the root closes, or
 * from the destructor when the reading broke off earlier. The flags rootClosed, stopped and
 * groupsChanged tell the destructor whether anything is left to write.
 */
#include "modules/communication/CommunicationSaxHandlerBase.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"
#include "modules/communication/CommunicationGroupParser.h"

namespace Vorn::Module::Timeline {

using Vorn::Server::ServerLog;

namespace {

constexpr const char* P2P = "p2p";
constexpr size_t STEP_PREFIX_LENGTH = 4;

}  // namespace

CommunicationSaxHandlerBase::CommunicationSaxHandlerBase(std::shared_ptr<TextClusterDatabase> database,
                                                         std::string parseKey)
    : database(std::move(database)), parseKey(std::move(parseKey))
{
}

CommunicationSaxHandlerBase::~CommunicationSaxHandlerBase()
{
    // A reading that ended before the root closed keeps the groups its buffered rows name.
    if (rootClosed || stopped || !database || !groupsChanged) {
        return;
    }
    try {
        SaveGroupInfo();
    } catch (const std::exception&) {
        // A destructor must not throw; the groups are then lost like on any failed write.
    }
}

std::string CommunicationSaxHandlerBase::KeyOf(const CommunicationGroupInfo& group)
{
    // Without a hash the rank set alone is the key, which is where GetGroupId looks for a group to
    // adopt.
    if (group.groupIdHash.empty()) {
        return group.rankSet;
    }
    return group.rankSet == P2P ? std::string(P2P) : group.rankSet + group.groupIdHash;
}

void CommunicationSaxHandlerBase::LoadGroupInfo()
{
    if (!database) {
        return;
    }
    for (CommunicationGroupInfo& group : database->GetGroups()) {
        maxGroupId = std::max(maxGroupId, static_cast<uint64_t>(group.id));
        // The key is built before the group is moved into the map, because the move may empty the
        // strings it is made from.
        std::string key = KeyOf(group);
        groups.insert_or_assign(std::move(key), std::move(group));
    }
}

std::string CommunicationSaxHandlerBase::GetGroupId(const std::string& rankSet, const std::string& hash)
{
    if (hash.empty()) {
        return "-1";
    }
    // The p2p group has one key whatever the hash, so its operators share one id.
    std::string key = rankSet == P2P ? std::string(P2P) : rankSet + hash;
    if (const auto found = groups.find(key); found != groups.end()) {
        return std::to_string(found->second.id);
    }
    if (const auto unhashed = groups.find(rankSet); unhashed != groups.end()) {
        CommunicationGroupInfo adopted = std::move(unhashed->second);
        groups.erase(unhashed);
        adopted.groupIdHash = hash;
        const int64_t id = adopted.id;
        groups.emplace(std::move(key), std::move(adopted));
        groupsChanged = true;
        return std::to_string(id);
    }
    CommunicationGroupInfo group;
    // The counter holds the largest id loaded: with stored ids 4 and 9 the first new group gets
    // 10.
    group.id = static_cast<int64_t>(++maxGroupId);
    group.type = "unknown";
    group.groupIdHash = rankSet == P2P ? std::string(P2P) : hash;
    group.rankSet = rankSet;
    groups.emplace(std::move(key), std::move(group));
    groupsChanged = true;
    return std::to_string(maxGroupId);
}

bool CommunicationSaxHandlerBase::SaveGroupInfo()
{
    if (groups.empty() || !database) {
        return false;
    }
    std::vector<CommunicationGroupInfo> rows;
    rows.reserve(groups.size());
    for (const auto& entry : groups) {
        rows.push_back(entry.second);
    }
    // The hash map has no defined order; sorting gives the statement its rows by ascending id.
    std::sort(rows.begin(), rows.end(), [](const auto& left, const auto& right) { return left.id < right.id; });
    // Cleared before the write, so the destructor does not repeat an upsert that failed.
    groupsChanged = false;
    return database->UpsertGroups(rows);
}

bool CommunicationSaxHandlerBase::ContinueAtObjectEnd(const char* missingDatabase)
{
    if (ParseStatusManager::Instance().IsClusterFinished(parseKey)) {
        stopped = true;
        return false;
    }
    if (!database) {
        ServerLog::Error(missingDatabase);
        return false;
    }
    if (!groupsLoaded) {
        // Set before loading, so the stored groups are read once and cannot later overwrite
        // entries changed in memory.
        groupsLoaded = true;
        LoadGroupInfo();
    }
    return true;
}

bool CommunicationSaxHandlerBase::Open()
{
    if (++nesting > static_cast<int64_t>(JsonUtil::MAX_JSON_DEPTH)) {
        ServerLog::Error("Cluster communication file nests deeper than % levels, parse stopped. key: %",
                         std::to_string(JsonUtil::MAX_JSON_DEPTH), parseKey);
        return false;
    }
    return true;
}

void CommunicationSaxHandlerBase::FinishGroups(const char* saveError)
{
    rootClosed = true;
    if (!SaveGroupInfo()) {
        ServerLog::Error(saveError);
    }
}

std::string CommunicationSaxHandlerBase::GroupKeyOf(const std::string& key)
{
    return key == P2P ? key : CommunicationGroupParser::NormaliseRankSet(key);
}

std::string CommunicationSaxHandlerBase::IterationOf(const std::string& stepKey)
{
    // The length alone decides: "step12" has six characters and yields "12".
    if (stepKey.size() > STEP_PREFIX_LENGTH) {
        return stepKey.substr(STEP_PREFIX_LENGTH);
    }
    return stepKey == "step" ? "0" : stepKey;
}

double CommunicationSaxHandlerBase::RoundFour(double value)
{
    return std::round(value * 10000.0) / 10000.0;
}

}  // namespace Vorn::Module::Timeline
