/*
 * Turns a stream of JSON events into matrix rows, one for each link object. Key remembers the
 * latest name at each nesting level and the scalar events gather the link's members. When that
 * object closes, EndObject builds a record from both, adds it to the running totals, then stores
 * it or, without a group name, only notes that one was met. The closing root object triggers
 * Finish, which may store the totals too. All of this hangs on the depth counter, which must rise
 * and fall with the objects.
 */
#include "modules/communication/CommunicationMatrixSaxHandler.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/NumberUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Vorn::Server::ServerLog;

namespace {

// The number of objects open when a key of that level is read. The root counts, so group keys are
// read at 1 and a link's own members at 5.
constexpr int32_t GROUP_DEPTH = 1;
constexpr int32_t STEP_DEPTH = 2;
constexpr int32_t OPERATOR_DEPTH = 3;
constexpr int32_t LINK_DEPTH = 4;

constexpr const char* MISSING_DATABASE = "Can't get cluster database.";
constexpr const char* SAVE_ERROR = "Fail to insert duplicate update group info when parse communication matrix data.";

// Splits at the last `separator` unless it is absent or the first character.
bool SplitAtLast(const std::string& text, char separator, std::string& before, std::string& after)
{
    const size_t at = text.rfind(separator);
    // A leading separator makes no split, so "@h1" stays whole and a lone "-1" is not cut. The
    // outputs are then left untouched.
    if (at == std::string::npos || at == 0) {
        return false;
    }
    before = text.substr(0, at);
    after = text.substr(at + 1);
    return true;
}

}  // namespace

double ParseNumberText(const std::string& text)
{
    try {
        const double value = std::stod(text);
        // stod accepts "inf" and "nan" as well; one of them in a sum would spoil the whole total,
        // so both read as 0.
        if (!std::isfinite(value)) {
            ServerLog::Error("Invalid argument: ", "stod");
            return 0;
        }
        return value;
    } catch (const std::invalid_argument& error) {
        ServerLog::Error("Invalid argument: ", error.what());
    } catch (const std::out_of_range& error) {
        ServerLog::Error("Out of range: ", error.what());
    }
    return 0;
}

CommunicationMatrixSaxHandler::CommunicationMatrixSaxHandler(std::shared_ptr<TextClusterDatabase> database,
                                                             std::string parseKey)
    : CommunicationSaxHandlerBase(std::move(database), std::move(parseKey))
{
    // A rapidjson Document starts as null, and AddMember needs an object.
    members.SetObject();
}

bool CommunicationMatrixSaxHandler::AddMember(rapidjson::Value value)
{
    auto& allocator = members.GetAllocator();
    // The name is copied into the pool because the next key overwrites currentKey.
    rapidjson::Value name(currentKey.data(), static_cast<rapidjson::SizeType>(currentKey.size()), allocator);
    members.AddMember(name, value, allocator);
    return true;
}

// rapidjson sends this event instead of Int, Double and the like when it parses numbers as
// strings.
bool CommunicationMatrixSaxHandler::RawNumber(const Ch* text, rapidjson::SizeType length, bool /*copy*/)
{
    return AddMember(rapidjson::Value(ParseNumberText(std::string(text, length))));
}

bool CommunicationMatrixSaxHandler::String(const Ch* text, rapidjson::SizeType length, bool /*copy*/)
{
    return AddMember(rapidjson::Value(text, length, members.GetAllocator()));
}

bool CommunicationMatrixSaxHandler::StartObject()
{
    // Only objects move the counter; StartArray leaves it alone, so an array stays on the level of
    // its key.
    ++depth;
    return Open();
}

bool CommunicationMatrixSaxHandler::Key(const Ch* text, rapidjson::SizeType length, bool /*copy*/)
{
    currentKey.assign(text, length);
    // Each name stands until the next key of its level, so a closing link still knows its group,
    // step and operator. Member names at depth 5 change only currentKey.
    switch (depth) {
        case GROUP_DEPTH:
            groupKey = GroupKeyOf(currentKey);
            break;
        case STEP_DEPTH:
            stepKey = currentKey;
            break;
        case OPERATOR_DEPTH:
            operatorKey = currentKey;
            break;
        case LINK_DEPTH:
            linkKey = currentKey;
            break;
        default:
            break;
    }
    return true;
}

bool CommunicationMatrixSaxHandler::EndObject(rapidjson::SizeType /*memberCount*/)
{
    Close();
    // Returning false makes the rapidjson reader stop with an error.
    if (!ContinueAtObjectEnd(MISSING_DATABASE)) {
        return false;
    }
    --depth;
    // Tested after the decrement: the link's member object was open at 5, so the counter reads 4
    // once it has closed.
    if (depth == LINK_DEPTH) {
        CommunicationMatrixInfo record = BuildRecord();
        AddToTotals(record);
        if (record.groupName.empty()) {
            noHashMet = true;
        } else {
            database->AddMatrix(std::move(record));
        }
        // The pool keeps every copied text until cleared: clear it with the members.
        members.SetObject();
        // Must follow SetObject, since the old members point into this pool.
        members.GetAllocator().Clear();
    } else if (depth == 0) {
        Finish();
    }
    return true;
}

// Scans in the order the members arrived, so the first of two equal names wins. The pointer is
// good only until the members are reset at the link's end.
const rapidjson::Value* CommunicationMatrixSaxHandler::FindMember(std::string_view name) const
{
    for (const auto& member : members.GetObject()) {
        if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == name) {
            return &member.value;
        }
    }
    return nullptr;
}

std::string CommunicationMatrixSaxHandler::GetTextMember(std::string_view name) const
{
    const rapidjson::Value* value = FindMember(name);
    if (value == nullptr) {
        return {};
    }
    if (value->IsString()) {
        return std::string(value->GetString(), value->GetStringLength());
    }
    // Other values come back as their JSON text: a boolean true gives "true".
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    value->Accept(writer);
    return std::string(text.GetString(), text.GetSize());
}

double CommunicationMatrixSaxHandler::GetNumberMember(std::string_view name) const
{
    const rapidjson::Value* value = FindMember(name);
    if (value == nullptr) {
        return 0;
    }
    if (value->IsNumber()) {
        const double number = value->GetDouble();
        return std::isfinite(number) ? number : 0;
    }
    if (value->IsString()) {
        return ParseNumberText(std::string(value->GetString(), value->GetStringLength()));
    }
    return 0;
}

CommunicationMatrixInfo CommunicationMatrixSaxHandler::BuildRecord()
{
    CommunicationMatrixInfo record;
    record.iterationId = IterationOf(stepKey);
    if (!SplitAtLast(operatorKey, '@', record.opSort, record.groupName)) {
        // Without a split the whole name is the sort name and groupName stays empty, which
        // EndObject and AddToTotals both test.
        record.opSort = operatorKey;
    }
    std::string source;
    std::string destination;
    if (SplitAtLast(linkKey, '-', source, destination)) {
        record.srcRank = StringUtil::StringToInt(source);
        record.dstRank = StringUtil::StringToInt(destination);
    } else {
        record.srcRank = StringUtil::StringToInt(linkKey);
    }
    record.transportType = GetTextMember("Transport Type");
    record.opName = GetTextMember("Op Name");
    record.transitTime = GetNumberMember("Transit Time(ms)");
    record.transitSize = GetNumberMember("Transit Size(MB)");
    record.bandwidth = GetNumberMember("Bandwidth(GB/s)");
    // Needs groupName filled in above, as the id is asked for by group key and hash together.
    record.groupId = GetGroupId(groupKey, record.groupName);
    return record;
}

// Keeps one running row per step, rank pair, transport type and group name. Rows that already are
// "Total Op Info" stay out of the sums, and the search for "total" is case-sensitive.
void CommunicationMatrixSaxHandler::AddToTotals(const CommunicationMatrixInfo& record)
{
    if (record.groupName.empty() || record.opSort == VirtualClusterDatabase::TOTAL_OP_INFO ||
        record.opSort.find("total") == std::string::npos) {
        return;
    }
    // The text FormatString("{}_{}_{}_{}_{}", ...) gives, without parsing a pattern per record.
    const std::string key = record.iterationId + "_" + std::to_string(record.srcRank) + "_" +
                            std::to_string(record.dstRank) + "_" + record.transportType + "_" + record.groupName;
    const auto found = totals.find(key);
    if (found == totals.end()) {
        // The first record supplies the starting sums and its own bandwidth, which stands until a
        // second one joins.
        CommunicationMatrixInfo total = record;
        total.opSort = VirtualClusterDatabase::TOTAL_OP_INFO;
        total.opName.clear();
        totals.emplace(key, std::move(total));
        return;
    }
    CommunicationMatrixInfo& total = found->second;
    total.transitSize += record.transitSize;
    total.transitTime += record.transitTime;
    // A total that took no time keeps the bandwidth it had: no infinite bandwidth is stored.
    if (total.transitTime != 0) {
        // Taken from the sums, not averaged: 3 MB in 1.5 ms and 1 MB in 2.5 ms give 4 / 4 = 1
        // GB/s, while the mean of 2 and 0.4 would be 1.2.
        total.bandwidth = RoundFour(total.transitSize / total.transitTime);
    }
}

void CommunicationMatrixSaxHandler::Finish()
{
    // If every link had a group name, the sums are dropped unstored.
    if (noHashMet) {
        for (const auto& entry : totals) {
            database->AddMatrix(entry.second);
        }
    }
    FinishGroups(SAVE_ERROR);
}

}  // namespace Vorn::Module::Timeline
