// The JSON of the source module's detail responses.
#include <set>

#include "framework/ProtocolUtil.h"
#include "protocol/JsonFields.h"
#include "protocol/SourceMessages.h"

namespace Vorn::Protocol {

using Json::Allocator;
using rapidjson::Value;

namespace {

// Lists that go through here are handed over whole, with no filter for repeats in this function; a
// list whose repeats must go takes DistinctTexts instead.
Value Texts(const std::vector<std::string>& texts, Allocator& allocator)
{
    return Json::ToValue(texts, allocator);
}

// Each distinct text once, where it first occurs.
Value DistinctTexts(const std::vector<std::string>& texts, Allocator& allocator)
{
    // The set serves as the memory of what was already written, not as the source of the output.
    // It sorts its texts, so writing from it would lose the order of the list: {"b", "a", "b"} has
    // to give ["b", "a"], while the set would yield a before b.
    std::set<std::string> seen;
    Value array(rapidjson::kArrayType);
    for (const auto& text : texts) {
        // insert both looks up and records: its second is false when an equal text is already in
        // the set, and the repeat is skipped. Equality is exact, so texts that differ in case or
        // in a space both stay. An empty list leaves an empty array.
        if (seen.insert(text).second) {
            array.PushBack(Json::Text(text, allocator), allocator);
        }
    }
    return array;
}

// {"compare": ..., "baseline": ..., "diff": ...}, each written by `write`.
template <typename T, typename Write>
Value CompareObject(const CompareItem<T>& item, Write write, Allocator& allocator, bool withDiff = true)
{
    // rapidjson keeps members in the order they are added, so the order of the calls is the order
    // of the keys in the text. The same holds for the other objects built here.
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "compare", write(item.compare, allocator), allocator);
    Json::AddFixed(object, "baseline", write(item.baseline, allocator), allocator);
    // Without the difference the key is absent altogether, not null. The default is to write it,
    // which is what CompareArray relies on.
    if (withDiff) {
        Json::AddFixed(object, "diff", write(item.diff, allocator), allocator);
    }
    return object;
}

// Turns a list of compared items into an array of the same length and order. `write` is called
// with a record and the allocator, three times per item, so a writer passed in has to keep that
// signature, as LoadItemObject, MemoryUnitObject and TableRowObject do.
template <typename T, typename Write>
Value CompareArray(const std::vector<CompareItem<T>>& items, Write write, Allocator& allocator)
{
    Value array(rapidjson::kArrayType);
    for (const auto& item : items) {
        array.PushBack(CompareObject(item, write, allocator), allocator);
    }
    return array;
}

// Builds one side of the base info; the response calls it once for each side. The nested
// "blockDetail" is a small table whose rows are objects holding just a "value" list, e.g.
// {"value": ["0", "12"]}. The number of cells is not compared with the number of headers here, so
// whoever fills the table has to keep the two in step.
Value BaseInfoObject(const DetailsBaseInfo& info, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "name", info.name, allocator);
    Json::AddFixed(object, "soc", info.soc, allocator);
    Json::AddFixed(object, "opType", info.opType, allocator);
    Json::AddFixed(object, "blockDim", info.blockDim, allocator);
    Json::AddFixed(object, "mixBlockDim", info.mixBlockDim, allocator);
    Json::AddFixed(object, "duration", info.duration, allocator);
    Json::AddFixed(object, "deviceId", info.deviceId, allocator);
    Json::AddFixed(object, "pid", info.pid, allocator);
    Value table(rapidjson::kObjectType);
    Json::AddFixed(table, "headerName", Texts(info.blockDetail.headerName, allocator), allocator);
    Json::AddFixed(table, "size", Texts(info.blockDetail.size, allocator), allocator);
    Value rows(rapidjson::kArrayType);
    for (const auto& row : info.blockDetail.row) {
        // A new object per row is needed because PushBack moves its argument: after the push,
        // rowObject is a null value and could not take another member.
        Value rowObject(rapidjson::kObjectType);
        Json::AddFixed(rowObject, "value", Texts(row.value, allocator), allocator);
        rows.PushBack(rowObject, allocator);
    }
    // rapidjson values cannot be copied, so a named value is handed on with std::move. That makes
    // this the last use of rows, which must be complete by now; the same goes for table below.
    Json::AddFixed(table, "row", std::move(rows), allocator);
    Json::AddFixed(object, "blockDetail", std::move(table), allocator);
    Json::AddFixed(object, "advice", Texts(info.advice, allocator), allocator);
    return object;
}

// Serves as the writer for all three parts of a compared item. The "diff" is therefore a full
// record too, with its own blockId, name and unit, not a bare number.
Value LoadItemObject(const DetailsLoadInfoItem& item, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "blockId", item.blockId, allocator);
    Json::AddFixed(object, "blockType", item.blockType, allocator);
    Json::AddFixed(object, "name", item.name, allocator);
    Json::AddFixed(object, "unit", item.unit, allocator);
    Json::AddFixed(object, "value", item.value, allocator);
    Json::AddFixed(object, "originValue", item.originValue, allocator);
    return object;
}

// The chart and the table of the load response share this shape, each with its own advice. Unlike
// the advice of the memory responses, it does not pass through DistinctTexts.
Value LoadDataObject(const DetailsLoadInfoData& data, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "detailDataList", CompareArray(data.detailDataList, LoadItemObject, allocator), allocator);
    Json::AddFixed(object, "advice", Texts(data.advice, allocator), allocator);
    return object;
}

// The ratio is written as stored, not worked out from hit and totalRequest, so the code that fills
// the record has to keep the numbers consistent.
Value L2CacheObject(const L2CacheInfo& cache, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "hitRatio", cache.hitRatio, allocator);
    Json::AddFixed(object, "hit", cache.hit, allocator);
    Json::AddFixed(object, "totalRequest", cache.totalRequest, allocator);
    Json::AddFixed(object, "miss", cache.miss, allocator);
    return object;
}

// Amounts and their suffixes go out as separate members and are not joined into one text.
Value MemoryUnitObject(const MemoryUnitInfo& unit, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "request", unit.request, allocator);
    Json::AddFixed(object, "requestSuffix", unit.requestSuffix, allocator);
    Json::AddFixed(object, "display", unit.display, allocator);
    Json::AddFixed(object, "peakRatio", unit.peakRatio, allocator);
    Json::AddFixed(object, "bandwidth", unit.bandwidth, allocator);
    Json::AddFixed(object, "bandwidthSuffix", unit.bandwidthSuffix, allocator);
    Json::AddFixed(object, "memoryPath", unit.memoryPath, allocator);
    return object;
}

// One writer for the "vector", "vector1" and "cube" entries of a core. As with the cache figures,
// the ratio comes from the record and is not derived from the two cycle values.
Value CyclesObject(const ComputeUnitCycles& cycles, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "cycle", cycles.cycle, allocator);
    Json::AddFixed(object, "totalCycles", cycles.totalCycles, allocator);
    Json::AddFixed(object, "ratio", cycles.ratio, allocator);
    return object;
}

// These rows carry a name beside their cells, unlike the rows of "blockDetail", which have cells
// alone.
Value TableRowObject(const DetailsTableRow& row, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "name", row.name, allocator);
    Json::AddFixed(object, "value", Texts(row.value, allocator), allocator);
    return object;
}

// Nests the three figures one level deeper than CompareObject does, because the level belongs to
// the metric as a whole and not to one side. With compare 12, baseline 10 and diff 2, the result
// is {"value": {"compare": 12, "baseline": 10, "diff": 2}, "level": ...}. The diff is taken from
// the metric, not subtracted here.
template <typename T>
Value MetricObject(const Module::Source::LoadMetric<T>& metric, Allocator& allocator)
{
    Value value(rapidjson::kObjectType);
    Json::AddFixed(value, "compare", metric.compare, allocator);
    Json::AddFixed(value, "baseline", metric.baseline, allocator);
    Json::AddFixed(value, "diff", metric.diff, allocator);
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "value", std::move(value), allocator);
    Json::AddFixed(object, "level", metric.level, allocator);
    return object;
}

// T is deduced separately for each metric, so they may hold different number types and still come
// out in one shape, each with its own level.
Value SubCoreObject(const Module::Source::SubCoreLoadDetail& subCore, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "subCoreName", subCore.subCoreName, allocator);
    Json::AddFixed(object, "cycles", MetricObject(subCore.cycles, allocator), allocator);
    Json::AddFixed(object, "throughput", MetricObject(subCore.throughput, allocator), allocator);
    Json::AddFixed(object, "cacheHitRate", MetricObject(subCore.cacheHitRate, allocator), allocator);
    Json::AddFixed(object, "simtVfInstructions", MetricObject(subCore.simtVfInstructions, allocator), allocator);
    Json::AddFixed(object, "simtVfInstructionPerCycle", MetricObject(subCore.simtVfInstructionPerCycle, allocator),
                   allocator);
    return object;
}

// The point is a list of texts, so its coordinates appear as JSON strings and not as numbers.
Value RooflineLineObject(const Module::Source::RooflineLine& line, Allocator& allocator)
{
    Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "bw", line.bw, allocator);
    Json::AddFixed(object, "bwName", line.bwName, allocator);
    Json::AddFixed(object, "computility", line.computility, allocator);
    Json::AddFixed(object, "computilityName", line.computilityName, allocator);
    Json::AddFixed(object, "point", Texts(line.point, allocator), allocator);
    Json::AddFixed(object, "ratio", line.ratio, allocator);
    return object;
}

}  // namespace

// WithBody passes in the body to fill and the allocator to use for it. Whatever is added to the
// body must be built with that allocator, since it owns the memory behind the values; this is why
// the helpers take it as a parameter. The two sides are written directly because this body has no
// "diff".
std::optional<rapidjson::Document> DetailsBaseInfoResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Json::AddFixed(body, "compare", BaseInfoObject(baseInfo.compare, allocator), allocator);
        Json::AddFixed(body, "baseline", BaseInfoObject(baseInfo.baseline, allocator), allocator);
    });
}

std::optional<rapidjson::Document> DetailsLoadInfoResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Json::AddFixed(body, "blockIdList", Texts(blockIdList, allocator), allocator);
        Json::AddFixed(body, "chartData", LoadDataObject(chartData, allocator), allocator);
        Json::AddFixed(body, "tableData", LoadDataObject(tableData, allocator), allocator);
    });
}

// Writes one object per entry of coreMemory, in list order. The members do not depend on
// blockType: an entry gets the vector, vector1 and cube figures whatever its type is.
std::optional<rapidjson::Document> DetailsMemoryGraphResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Value cores(rapidjson::kArrayType);
        for (const auto& graph : coreMemory) {
            Value object(rapidjson::kObjectType);
            Json::AddFixed(object, "advice", DistinctTexts(graph.advice, allocator), allocator);
            Json::AddFixed(object, "blockId", graph.blockId, allocator);
            // The cache is a single compared record, so it becomes one object, while the memory
            // units below are a list of compared records and become an array.
            Json::AddFixed(object, "l2Cache", CompareObject(graph.l2Cache, L2CacheObject, allocator), allocator);
            Json::AddFixed(object, "blockType", graph.blockType, allocator);
            Json::AddFixed(object, "chipType", graph.chipType, allocator);
            Json::AddFixed(object, "memoryUnit", CompareArray(graph.memoryUnit, MemoryUnitObject, allocator), allocator);
            Json::AddFixed(object, "vector", CompareObject(graph.vector, CyclesObject, allocator), allocator);
            Json::AddFixed(object, "vector1", CompareObject(graph.vector1, CyclesObject, allocator), allocator);
            Json::AddFixed(object, "cube", CompareObject(graph.cube, CyclesObject, allocator), allocator);
            // The push has to come last, as it moves the object away and leaves it null.
            cores.PushBack(object, allocator);
        }
        Json::AddFixed(body, "coreMemory", std::move(cores), allocator);
    });
}

// Builds from the inside out, blocks holding tables and tables holding compared rows, since a
// value is moved into its parent once it is finished. A block without tables still gets
// "tableDetail" as an empty array.
std::optional<rapidjson::Document> DetailsMemoryTableResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Value blocks(rapidjson::kArrayType);
        for (const auto& block : memoryTable) {
            Value object(rapidjson::kObjectType);
            Json::AddFixed(object, "advice", DistinctTexts(block.advice, allocator), allocator);
            Json::AddFixed(object, "blockId", block.blockId, allocator);
            Json::AddFixed(object, "tableOpType", block.tableOpType, allocator);
            Value tables(rapidjson::kArrayType);
            for (const auto& table : block.tableDetail) {
                Value tableObject(rapidjson::kObjectType);
                Json::AddFixed(tableObject, "headerName", Texts(table.headerName, allocator), allocator);
                Json::AddFixed(tableObject, "tableName", table.tableName, allocator);
                Json::AddFixed(tableObject, "size", Texts(table.size, allocator), allocator);
                // The comparison is made per row: an entry holds three complete rows, one each for
                // compare, baseline and diff, each with its name and cells.
                Json::AddFixed(tableObject, "row", CompareArray(table.row, TableRowObject, allocator), allocator);
                tables.PushBack(tableObject, allocator);
            }
            Json::AddFixed(object, "tableDetail", std::move(tables), allocator);
            blocks.PushBack(object, allocator);
        }
        Json::AddFixed(body, "memoryTable", std::move(blocks), allocator);
    });
}

}  // namespace Vorn::Protocol

namespace Vorn::Protocol {

// There is no compare and baseline pair at the level of the cores here; the comparison sits inside
// each metric of a sub-core, as MetricObject writes it.
std::optional<rapidjson::Document> DetailsInterCoreLoadGraphResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Json::AddFixed(body, "soc", graph.soc, allocator);
        Json::AddFixed(body, "opType", graph.opType, allocator);
        Json::AddFixed(body, "advice", graph.advice, allocator);
        Value cores(rapidjson::kArrayType);
        for (const auto& core : graph.opDetails) {
            Value object(rapidjson::kObjectType);
            Json::AddFixed(object, "coreId", core.coreId, allocator);
            // Declared inside the loop so that each core starts with an empty list; a core without
            // sub-cores keeps that empty array.
            Value subCores(rapidjson::kArrayType);
            for (const auto& subCore : core.subCoreDetails) {
                subCores.PushBack(SubCoreObject(subCore, allocator), allocator);
            }
            Json::AddFixed(object, "subCoreDetails", std::move(subCores), allocator);
            cores.PushBack(object, allocator);
        }
        Json::AddFixed(body, "opDetails", std::move(cores), allocator);
    });
}

// One chart object per entry of the data list, with its title and its own lines, both in stored
// order. The advice belongs to the whole response and not to a chart.
std::optional<rapidjson::Document> DetailsRooflineResponse::ToJson() const
{
    return WithBody(*this, [this](Value& body, Allocator& allocator) {
        Json::AddFixed(body, "soc", roofline.soc, allocator);
        Json::AddFixed(body, "advice", roofline.advice, allocator);
        Value charts(rapidjson::kArrayType);
        for (const auto& chart : roofline.data) {
            Value object(rapidjson::kObjectType);
            Json::AddFixed(object, "title", chart.title, allocator);
            Value lines(rapidjson::kArrayType);
            for (const auto& line : chart.rooflines) {
                lines.PushBack(RooflineLineObject(line, allocator), allocator);
            }
            Json::AddFixed(object, "rooflines", std::move(lines), allocator);
            charts.PushBack(object, allocator);
        }
        Json::AddFixed(body, "data", std::move(charts), allocator);
    });
}

}  // namespace Vorn::Protocol
