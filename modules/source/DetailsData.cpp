#include "modules/source/DetailsData.h"

#include <exception>
#include <fstream>
#include <map>
#include <set>

#include "common/JsonUtil.h"
#include "common/SafeFile.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "platform/CodePage.h"

namespace Vorn::Module::Source {

using namespace Vorn::Protocol;
using JsonUtil::GetStringArrayByKey;
using JsonUtil::GetStringByKey;
using Server::ServerLog;
using rapidjson::Value;

namespace {

const std::map<int64_t, std::string> UNIT_NAMES = {
    {0, "Duration(\xCE\xBCs)"}, {1, "Instructions"}, {2, "Data Volume(byte)"}, {3, "PRE"}};

const Value* MemberOf(const Value& object, const char* key)
{
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() ? &member->value : nullptr;
}

const Value* ArrayMember(const Value& object, const char* key)
{
    const Value* member = MemberOf(object, key);
    return member != nullptr && member->IsArray() ? member : nullptr;
}

const Value* ObjectMember(const Value& object, const char* key)
{
    const Value* member = MemberOf(object, key);
    return member != nullptr && member->IsObject() ? member : nullptr;
}

void SetReason(std::string* reason, std::string text)
{
    if (reason != nullptr) {
        *reason = std::move(text);
    }
}

// True when the index has no block of `type`: the file lacks the data. A block the index has that
// gave no text is a failure, with its reason.
bool UnreadBlockIsMissing(const BlockIndex& index, int type, const std::string& what, const std::string& path,
                          bool opened, std::string* reason)
{
    if (FirstBlockOf(index, type) == nullptr) {
        return true;
    }
    SetReason(reason, opened ? DescribeUnreadBlock(index, type, what, path) : DescribeUnopenedFile(path));
    return false;
}

// The log texts of one block-id array's reader, and the words the user reads.
struct MatchingTexts {
    const char* parseError;
    const char* shapeError;
    const char* notUnique;
    const char* caught;
    const char* blockName;  // "memory graph"
};

// The elements of one block-id array that match, each parsed; the read's result.
template <typename Record, typename Parse>
bool ReadMatching(const std::string& text, const char* arrayKey, const char* idKey, const std::string& blockId,
                  std::vector<Record>& out, Parse parse, const MatchingTexts& texts, const std::string& path,
                  std::string* reason)
{
    const std::string block = std::string("The ") + texts.blockName + " block of " + path;
    try {
        std::string error;
        const auto document = JsonUtil::TryParse(text, error);
        if (!document.has_value()) {
            ServerLog::Error(texts.parseError, error);
            SetReason(reason, block + " is not valid JSON: " + error);
            return false;
        }
        const Value* elements = ArrayMember(*document, arrayKey);
        if (elements == nullptr) {
            ServerLog::Error(texts.shapeError);
            SetReason(reason, block + " has no \"" + arrayKey + "\" array.");
            return false;
        }
        size_t matched = 0;
        for (const Value& element : elements->GetArray()) {
            if (GetStringByKey(element, idKey) == blockId) {
                out.push_back(parse(element));
                ++matched;
            }
        }
        if (matched > 1) {
            ServerLog::Warn(texts.notUnique, blockId);
        }
        return true;
    } catch (const std::exception& failure) {
        ServerLog::Error(texts.caught, failure.what());
        SetReason(reason, block + " cannot be read: " + failure.what());
        return false;
    }
}

}  // namespace

std::string ReadFirstBlockText(const std::string& path, const BlockIndex& index, int type, bool* opened)
{
    std::ifstream stream = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (opened != nullptr) {
        *opened = !stream.fail();
    }
    return stream.fail() ? std::string() : GetBlockContentString(stream, type, index);
}

std::string GetLoadInfoUnitName(int64_t code)
{
    const auto found = UNIT_NAMES.find(code);
    if (found == UNIT_NAMES.end()) {
        ServerLog::Error("Unknown data block type: ", std::to_string(code));
        return {};
    }
    if (Platform::GetACP() == Platform::CP_GBK_CODE_PAGE) {
        return StringUtil::Utf8ToAnsi(found->second.c_str());
    }
    return found->second;
}

// ---- Base information ----

DetailsBaseInfo ParseDetailsBaseInfo(const Value& object)
{
    DetailsBaseInfo info;
    info.name = GetStringByKey(object, "name");
    info.soc = GetStringByKey(object, "soc");
    info.opType = GetStringByKey(object, "op_type");
    info.blockDim = GetStringByKey(object, "block_dim");
    info.mixBlockDim = GetStringByKey(object, "mix_block_dim");
    info.duration = GetStringByKey(object, "duration");
    info.deviceId = GetStringByKey(object, "device_id");
    info.pid = GetStringByKey(object, "pid");
    const bool hasMix = MemberOf(object, "mix_block_detail") != nullptr;
    const char* key = info.opType == "mix" && hasMix ? "mix_block_detail" : "block_detail";
    const Value* table = ObjectMember(object, key);
    if (table == nullptr) {
        return info;
    }
    info.blockDetail.size = GetStringArrayByKey(*table, "size");
    info.blockDetail.headerName = GetStringArrayByKey(*table, "head_name");
    if (const Value* rows = ArrayMember(*table, "row")) {
        for (const Value& row : rows->GetArray()) {
            info.blockDetail.row.push_back({"", GetStringArrayByKey(row, "value")});
        }
    }
    return info;
}

bool ReadDetailsBaseInfo(const std::string& path, const BlockIndex& index, DetailsBaseInfo& out,
                         std::string* reason)
{
    bool opened = false;
    const std::string text = ReadFirstBlockText(path, index, DETAILS_BASE_INFO, &opened);
    if (!opened) {
        ServerLog::Error("Open file failed when get details base info.");
        SetReason(reason, DescribeUnopenedFile(path));
        return false;
    }
    if (text.empty()) {
        ServerLog::Info("Details base info data does not exist.");
        // A block the file lists but cannot give is no missing block.
        return UnreadBlockIsMissing(index, DETAILS_BASE_INFO, "base information", path, opened, reason);
    }
    const std::string block = "The base information block of " + path;
    try {
        std::string error;
        const auto document = JsonUtil::TryParse(text, error);
        if (!document.has_value()) {
            ServerLog::Error("Get base info error:", error);
            SetReason(reason, block + " is not valid JSON: " + error);
            return false;
        }
        out = ParseDetailsBaseInfo(*document);
        return true;
    } catch (const std::exception& failure) {
        ServerLog::Error("Can't parse details base info,not json.Error is ", failure.what());
        SetReason(reason, block + " cannot be read: " + failure.what());
        return false;
    }
}

// ---- Compute workload ----

CompareItem<DetailsLoadInfoItem> ParseLoadInfoItem(const Value& object)
{
    CompareItem<DetailsLoadInfoItem> item;
    item.compare.blockId = GetStringByKey(object, "block_id");
    item.compare.blockType = GetStringByKey(object, "block_type");
    item.compare.name = GetStringByKey(object, "name");
    item.compare.value = GetStringByKey(object, "value");
    item.compare.originValue = GetStringByKey(object, "origin_value");
    item.compare.unit = GetLoadInfoUnitName(JsonUtil::GetInt64ByKey(object, "unit"));
    return item;
}

std::optional<DetailsLoadInfoData> ParseLoadInfoData(const std::string& text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    try {
        std::string error;
        const auto document = JsonUtil::TryParse(text, error);
        if (!document.has_value()) {
            ServerLog::Error("Failed to parse sub block data, error: ", error);
            return std::nullopt;
        }
        DetailsLoadInfoData data;
        data.advice = GetStringArrayByKey(*document, "advice");
        const Value* entries = ArrayMember(*document, "subblock_detail");
        if (entries == nullptr) {
            ServerLog::Error(
                "Error encountered while converting string to sub-block datain the sub-block detail conversion.");
            return std::nullopt;
        }
        for (const Value& entry : entries->GetArray()) {
            data.detailDataList.push_back(ParseLoadInfoItem(entry));
        }
        return data;
    } catch (const std::exception& failure) {
        ServerLog::Error("Can't convert string to sub block data.Error is ", failure.what());
        return std::nullopt;
    }
}

bool ReadDetailsLoadInfo(const std::string& path, const BlockIndex& index, DetailsLoadInfo& out,
                         std::string* reason)
{
    std::ifstream stream = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (stream.fail()) {
        ServerLog::Error("Open file failed when get details load info.");
        SetReason(reason, DescribeUnopenedFile(path));
        return false;
    }
    const std::string chart = GetBlockContentString(stream, DETAILS_LOAD_CHART, index);
    const std::string table = GetBlockContentString(stream, DETAILS_LOAD_TABLE, index);
    stream.close();
    if (chart.empty() && table.empty()) {
        ServerLog::Info("Details load data does not exist.");
        std::string why = DescribeUnreadBlock(index, DETAILS_LOAD_CHART, "compute workload chart", path);
        if (why.empty()) {
            why = DescribeUnreadBlock(index, DETAILS_LOAD_TABLE, "compute workload table", path);
        }
        SetReason(reason, why.empty() ? "The bin file " + path + " holds no compute workload data." : why);
        return false;
    }
    if (auto data = ParseLoadInfoData(chart)) {
        out.chartData = std::move(*data);
    }
    if (auto data = ParseLoadInfoData(table)) {
        out.tableData = std::move(*data);
    }
    std::set<std::string> seen;
    for (const auto* list : {&out.chartData.detailDataList, &out.tableData.detailDataList}) {
        for (const auto& item : *list) {
            if (seen.insert(item.compare.blockId).second) {
                out.blockIdList.push_back(item.compare.blockId);
            }
        }
    }
    return true;
}

// ---- Memory graph and table ----

ComputeUnitCycles ParseComputeUnitCycles(const Value& object)
{
    return {GetStringByKey(object, "cycle"), GetStringByKey(object, "total_cycles"), GetStringByKey(object, "ratio")};
}

DetailsMemoryGraph ParseDetailsMemoryGraph(const Value& object)
{
    DetailsMemoryGraph graph;
    graph.blockId = GetStringByKey(object, "core_no");
    graph.blockType = GetStringByKey(object, "op_type");
    graph.chipType = GetStringByKey(object, "soc");
    graph.advice = GetStringArrayByKey(object, "advice");
    if (const Value* units = ArrayMember(object, "memory_unit")) {
        for (const Value& unit : units->GetArray()) {
            CompareItem<MemoryUnitInfo> item;
            item.compare = {GetStringByKey(unit, "memory_path"),     GetStringByKey(unit, "request"),
                            GetStringByKey(unit, "request_suffix"),  GetStringByKey(unit, "bandwidth"),
                            GetStringByKey(unit, "bandwidth_suffix"), GetStringByKey(unit, "peak_ratio"),
                            JsonUtil::GetInt64ByKey(unit, "display") == 1};
            graph.memoryUnit.push_back(std::move(item));
        }
    }
    if (const Value* cache = ObjectMember(object, "L2cache")) {
        graph.l2Cache.compare = {GetStringByKey(*cache, "hit"), GetStringByKey(*cache, "miss"),
                                 GetStringByKey(*cache, "total_request"), GetStringByKey(*cache, "hit_ratio")};
    }
    const std::pair<const char*, CompareItem<ComputeUnitCycles>*> units[] = {
        {"Vector", &graph.vector}, {"Vector1", &graph.vector1}, {"Cube", &graph.cube}};
    for (const auto& [key, target] : units) {
        if (const Value* cycles = ObjectMember(object, key)) {
            target->compare = ParseComputeUnitCycles(*cycles);
        }
    }
    return graph;
}

DetailsMemoryTable ParseDetailsMemoryTable(const Value& object)
{
    DetailsMemoryTable block;
    block.blockId = GetStringByKey(object, "block_id");
    block.tableOpType = GetStringByKey(object, "table_op_type");
    block.advice = GetStringArrayByKey(object, "advice");
    const Value* tables = MemberOf(object, "table_detail");
    if (tables == nullptr) {
        ServerLog::Error("Memory table data invalid, table per block lacks table detail member.");
        return block;
    }
    if (!tables->IsArray()) {
        return block;
    }
    for (const Value& table : tables->GetArray()) {
        const Value* rows = ArrayMember(table, "row");
        if (rows == nullptr) {
            continue;
        }
        MemoryTableDetail detail;
        detail.tableName = GetStringByKey(table, "table_name");
        detail.size = GetStringArrayByKey(table, "size");
        detail.headerName = GetStringArrayByKey(table, "header_name");
        for (const Value& row : rows->GetArray()) {
            CompareItem<DetailsTableRow> item;
            item.compare = {GetStringByKey(row, "name"), GetStringArrayByKey(row, "value")};
            detail.row.push_back(std::move(item));
        }
        block.tableDetail.push_back(std::move(detail));
    }
    return block;
}

bool ReadDetailsMemoryGraph(const std::string& blockId, const std::string& path, const BlockIndex& index,
                            std::vector<DetailsMemoryGraph>& out, std::string* reason)
{
    if (blockId.empty()) {
        ServerLog::Error("Block id is empty when get details memory graph.");
        return true;
    }
    bool opened = false;
    const std::string text = ReadFirstBlockText(path, index, DETAILS_MEMORY_GRAPH, &opened);
    if (text.empty()) {
        ServerLog::Info("Details memory graph data does not exist.");
        return UnreadBlockIsMissing(index, DETAILS_MEMORY_GRAPH, "memory graph", path, opened, reason);
    }
    return ReadMatching(text, "core_memory_map", "core_no", blockId, out, ParseDetailsMemoryGraph,
                        MatchingTexts{"Parse memory graph data error:", "Memory graph data invalid.",
                                      "Details memory graph data is not unique, block id:",
                                      "Can't parse details memory graph data,not json.Error is ", "memory graph"},
                        path, reason);
}

bool ReadDetailsMemoryTable(const std::string& blockId, const std::string& path, const BlockIndex& index,
                            std::vector<DetailsMemoryTable>& out, std::string* reason)
{
    if (blockId.empty()) {
        ServerLog::Info("Block id is empty when get details memory table.");
        return true;
    }
    bool opened = false;
    const std::string text = ReadFirstBlockText(path, index, DETAILS_MEMORY_TABLE, &opened);
    if (text.empty()) {
        ServerLog::Info("Details memory table data does not exist.");
        return UnreadBlockIsMissing(index, DETAILS_MEMORY_TABLE, "memory table", path, opened, reason);
    }
    return ReadMatching(text, "table_per_block", "block_id", blockId, out, ParseDetailsMemoryTable,
                        MatchingTexts{"Parse memory table data error:",
                                      "Memory table data invalid, can not find array member table per block.",
                                      "Details memory table data is not unique, block id:",
                                      "Can't parse details memory table data,not json.Error is ", "memory table"},
                        path, reason);
}

}  // namespace Vorn::Module::Source
