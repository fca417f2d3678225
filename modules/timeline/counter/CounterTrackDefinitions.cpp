/*
 * Describes counter lanes for a registry and later turns a displayed lane name back into the
 * column it was drawn from. RegisterCounterTrackDefinitions fills metricDefinitions and
 * BuildCpuUsageCounterTrack fills hostDefinitions; the lookups read metricDefinitions alone, so
 * registration must have run before them. Both directions share one rule: the label cut out of a
 * lane name has to lead to the value column its family was registered with, either through
 * CounterMetricColumns or by being the column name itself.
 */
#include "modules/timeline/counter/CounterTrackDefinitions.h"

#include <utility>
#include <vector>

#include "modules/timeline/tracedb/MetaTypeNames.h"

namespace Vorn::Module::Timeline {

using Protocol::MetaType;
using Protocol::MetaTypeValue;

// Serves as the lane name of the AicoreFreq family, and that name is looked up in
// CounterMetricColumns, so it must stay equal to the "AI Core Freq" key there.
const std::string AiCoreFreqTrackName = "AI Core Freq";
// The trailing space is part of the prefix that ChooseCounterValueColumn tests; the plain "AI Core
// Freq" lane does not match it.
const std::string AiCoreFreqDieTrackPrefix = "AI Core Freq Die ";

// Keys are the labels MetricLabelOf returns, matched case-sensitively. A label without a row is
// taken as the column name, so "PLOVEX/txThroughput" needs none. A new family whose label differs
// from its column needs a row here, otherwise the lookup yields the label and finds no definition.
const std::map<std::string, std::string> CounterMetricColumns = {
    {"AI Core Freq", "freq"},
    {"Read", "read"},
    {"Write", "write"},
    {"L2 Buffer Bw Level", "l2BufferBwLevel"},
    {"Mata Bw Level", "mataBwLevel"},
    {"DDR", "ddr"},
    {"HBM", "hbm"},
    {"Bandwidth", "bandwidth"},
    {"Hit Rate", "hitRate"},
    {"Throughput", "throughput"},
    {"Freq", "freq"},
    {"Usage", "usage"},
    {"Total Cycle", "totalCycle"},
    {"dat_rx", "rxDat"},
    {"dat_tx", "txDat"},
    {"req_rx", "rxReq"},
    {"req_tx", "txReq"},
    {"rsp_rx", "rxRsp"},
    {"rsp_tx", "txRsp"},
    {"snp_rx", "rxSnp"},
    {"snp_tx", "txSnp"},
};

namespace {

// One lane family of a block: value column, name template, value labels.
struct LaneFamily {
    // Empty for the UB family, which is chosen without comparing columns.
    std::string valueColumn;
    // The braces are placeholders. The fixed text after the last "/" (for SIO, before the first)
    // is what the reverse lookup relies on.
    std::string nameTemplate;
    // Shown with the unit in parentheses; a lane with several values joins its labels with a
    // comma, as UB does.
    std::string types;
};

// Registers the families of one table, in order, under its meta type.
void RegisterBlock(CounterTrackRegistry& registry, MetaType type, const std::string& groupName,
                   const std::vector<LaneFamily>& families)
{
    const int32_t key = MetaTypeValue(type);
    // at() throws for a type that has no entry in MetaTypeNames, so a new meta type needs its
    // table name there first. This happens before the loop, so no family of the block is
    // registered then.
    const std::string& tableName = Protocol::MetaTypeNames.at(key);
    for (const LaneFamily& family : families) {
        // The families of a type share one key and differ by value column, which is why
        // ChooseCounterValueColumn walks an equal_range.
        registry.metricDefinitions.emplace(
            key, CounterTrackDefinition{groupName, tableName, family.valueColumn, family.nameTemplate, family.types});
    }
}

// Families whose lane name is the column's own name.
std::vector<LaneFamily> NamedByColumn(const std::vector<std::pair<std::string, std::string>>& columnsAndTypes,
                                      const std::string& namePrefix = "")
{
    std::vector<LaneFamily> families;
    for (const auto& [column, types] : columnsAndTypes) {
        // Because the name ends in the column, its label is the column: "PCIE/" + "txPostMin"
        // gives the label "txPostMin". A prefix must therefore end in "/" or be empty, or it would
        // become part of the label.
        families.push_back({column, namePrefix + column, types});
    }
    return families;
}

// Shared by the NIC and RoCE blocks, so a change here alters the lanes of both. The list is built
// on the first call and handed out by reference.
const std::vector<std::pair<std::string, std::string>>& NetworkPortColumns()
{
    static const std::vector<std::pair<std::string, std::string>> columns{
        {"bandwidth", "Bandwidth(Byte/s)"}, {"rxPacketRate", "Packet/s"}, {"rxByteRate", "Byte/s"},
        {"rxPackets", "Packet"},            {"rxBytes", "Byte"},          {"rxErrors", "Packet"},
        {"rxDropped", "Packet"},            {"txPacketRate", "Packet/s"}, {"txByteRate", "Byte/s"},
        {"txPackets", "Packet"},            {"txBytes", "Byte"},          {"txErrors", "Packet"},
        {"txDropped", "Packet"},            {"funcId", "Port number"},
    };
    return columns;
}

std::vector<LaneFamily> NetdevStatsFamilies()
{
    return NamedByColumn({
        {"roceTxPkt", "Packet"},        {"roceRxPkt", "Packet"},   {"roceTxErrPkt", "Packet"},
        {"roceRxErrPkt", "Packet"},     {"roceTxCnpPkt", "Packet"}, {"roceRxCnpPkt", "Packet"},
        {"roceNewPktRty", "Retry"},     {"nicTxByte", "Byte"},     {"nicTxBandwidth", "Bandwidth(Byte/s)"},
        {"nicRxByte", "Byte"},          {"nicRxBandwidth", "Bandwidth(Byte/s)"}, {"macTxPfcPkt", "Frame"},
        {"macRxPfcPkt", "Frame"},       {"macTxByte", "Byte"},     {"macTxBandwidth", "Bandwidth(Byte/s)"},
        {"macRxByte", "Byte"},          {"macRxBandwidth", "Bandwidth(Byte/s)"}, {"macTxBadByte", "Byte"},
        {"macRxBadByte", "Byte"},
    });
}

std::vector<LaneFamily> PcieFamilies()
{
    std::vector<std::pair<std::string, std::string>> columns;
    // Six kinds of traffic times three statistics give 18 columns, from "txPostMin" to "rxCplAvg";
    // the spelling must match the table's columns.
    for (const char* traffic : {"txPost", "rxPost", "txNonpost", "rxNonpost", "txCpl", "rxCpl"}) {
        for (const char* statistic : {"Min", "Max", "Avg"}) {
            columns.emplace_back(std::string(traffic) + statistic, "Bandwidth(Byte/s)");
        }
    }
    // Kept apart from the loop above because latency is labelled in nanoseconds rather than as
    // bandwidth; with these three there are 21 PCIe families.
    for (const char* statistic : {"Min", "Max", "Avg"}) {
        columns.emplace_back(std::string("txNonpostLatency") + statistic, "Time(ns)");
    }
    return NamedByColumn(columns, "PCIE/");
}

std::vector<LaneFamily> SioFamilies()
{
    // Each pair is the reverse of a row in CounterMetricColumns ("dat_rx" to "rxDat"), and the two
    // tables must be changed together.
    static const std::vector<std::pair<std::string, std::string>> columnsAndPrefixes{
        {"rxDat", "dat_rx"}, {"txDat", "dat_tx"}, {"rxReq", "req_rx"}, {"txReq", "req_tx"},
        {"rxRsp", "rsp_rx"}, {"txRsp", "rsp_tx"}, {"rxSnp", "snp_rx"}, {"txSnp", "snp_tx"},
    };
    std::vector<LaneFamily> families;
    for (const auto& [column, prefix] : columnsAndPrefixes) {
        // The metric comes first here, unlike in the other blocks, and MetricLabelOf has a branch
        // for SIO because of it.
        families.push_back({column, prefix + "/{name:s}", "Bandwidth(Byte/s)"});
    }
    return families;
}

// The label of a lane name: before the first "/" for SIO lanes ("dat_rx/x/y" -> "dat_rx"),
// after the last "/" for the others ("HBM 0 read/Bandwidth" -> "Bandwidth").
std::string MetricLabelOf(int32_t metaType, const std::string& displayName)
{
    if (metaType == MetaTypeValue(MetaType::Sio)) {
        // Without a "/" find returns npos and substr gives the whole name.
        return displayName.substr(0, displayName.find('/'));
    }
    const size_t slash = displayName.rfind('/');
    // Cutting at the last "/" lets the part before it hold slashes of its own: "a/b/Bandwidth"
    // still gives "Bandwidth". A name that ends in "/" gives an empty label.
    return slash == std::string::npos ? displayName : displayName.substr(slash + 1);
}

// Reads one string member, picked by the member pointer, from a definition of the type; a type
// with no definition gives an empty string. It suits only members that are equal across a type's
// families, such as the group and table names RegisterBlock passes to all of them, and not
// valueColumn or nameTemplate.
std::string FirstMetricField(const CounterTrackRegistry& registry, int32_t metaType,
                             std::string CounterTrackDefinition::*field)
{
    const auto found = registry.metricDefinitions.find(metaType);  // the first of its key
    return found == registry.metricDefinitions.end() ? std::string() : found->second.*field;
}

}  // namespace

// Empty for the host types such as CpuUsage, since those are registered in hostDefinitions, which
// is not searched here.
std::string CounterTrackRegistry::GetCounterGroupName(int32_t metaType) const
{
    return FirstMetricField(*this, metaType, &CounterTrackDefinition::groupName);
}

std::string CounterTrackRegistry::GetCounterTableName(int32_t metaType) const
{
    return FirstMetricField(*this, metaType, &CounterTrackDefinition::tableName);
}

// Works in two steps: the lane name gives a value column, then the column selects the definition
// among the type's families. For an HBM lane "HBM 0 read/Bandwidth" the label "Bandwidth" becomes
// "bandwidth", which matches the one HBM family.
CounterValueChoice ChooseCounterValueColumn(const CounterTrackRegistry& registry, int32_t metaType,
                                            const std::string& displayName)
{
    CounterValueChoice choice;
    choice.isAiCoreDieTrack = metaType == MetaTypeValue(MetaType::AicoreFreq) &&
                              displayName.starts_with(AiCoreFreqDieTrackPrefix);
    // A die lane such as "AI Core Freq Die 0" has no "/", so its label would be the whole name and
    // match no row; the column is set directly instead. It then finds the same definition as the
    // plain lane, and the flag tells the two apart.
    if (choice.isAiCoreDieTrack) {
        choice.valueColumn = "freq";
    } else {
        const std::string label = MetricLabelOf(metaType, displayName);
        const auto column = CounterMetricColumns.find(label);
        choice.valueColumn = column == CounterMetricColumns.end() ? label : column->second;
    }
    // UB is registered with an empty value column, which no lane name would yield, so its first
    // definition is accepted as it is. The returned valueColumn still holds the label, for UB the
    // whole lane name when it has no "/".
    const bool anyDefinition = metaType == MetaTypeValue(MetaType::Ub);
    const auto [first, last] = registry.metricDefinitions.equal_range(metaType);
    for (auto entry = first; entry != last; ++entry) {
        // When no family matches, the definition keeps its initial state while valueColumn is
        // still filled in.
        if (anyDefinition || entry->second.valueColumn == choice.valueColumn) {
            choice.definition = entry->second;
            break;
        }
    }
    return choice;
}

// Adds one definition for each host type, apart from the block families. As in RegisterBlock, at()
// throws for a type without a table name.
void BuildCpuUsageCounterTrack(CounterTrackRegistry& registry)
{
    const auto add = [&registry](MetaType type, const char* groupName, const char* valueColumn,
                                 const char* nameTemplate, const char* types) {
        const int32_t key = MetaTypeValue(type);
        registry.hostDefinitions.emplace(
            key, CounterTrackDefinition{groupName, Protocol::MetaTypeNames.at(key), valueColumn, nameTemplate, types});
    };
    add(MetaType::CpuUsage, "CPU Usage", "usage", "CPU {cpuId}", "Usage(%)");
    add(MetaType::CpuFreq, "CPU Freq", "freq", "CPU {cpuId}", "Frequency(KHz)");
    add(MetaType::HostDiskUsage, "Disk Usage", "usage", "Disk Usage", "Usage(%)");
    add(MetaType::HostNetworkUsage, "Network Usage", "usage", "Network Usage", "Usage(%)");
    add(MetaType::HostMemUsage, "Memory Usage", "usage", "Memory Usage", "Usage(%)");
}

// Adds to what the registry already holds and clears nothing, so it is meant to run once on a
// registry.
void RegisterCounterTrackDefinitions(CounterTrackRegistry& registry)
{
    RegisterBlock(registry, MetaType::AicoreFreq, "AI Core Freq", {{"freq", AiCoreFreqTrackName, "Frequency(Mhz)"}});
    RegisterBlock(registry, MetaType::AccPmu, "ACC PMU",
                  {{"readBwLevel", "Accelerator {accId}/readBwLevel", "Level"},
                   {"writeBwLevel", "Accelerator {accId}/writeBwLevel", "Level"},
                   {"readOstLevel", "Accelerator {accId}/readOstLevel", "Level"},
                   {"writeOstLevel", "Accelerator {accId}/writeOstLevel", "Level"}});
    RegisterBlock(registry, MetaType::Ddr, "DDR",
                  {{"read", "Read", "Bandwidth(Byte/s)"}, {"write", "Write", "Bandwidth(Byte/s)"}});
    RegisterBlock(registry, MetaType::SocBandwidthLevel, "Stars Soc",
                  {{"l2BufferBwLevel", "L2 Buffer Bw Level", "Level"}, {"mataBwLevel", "Mata Bw Level", "Level"}});
    // The labels "DDR" and "HBM" lead to the lower-case columns through CounterMetricColumns;
    // changing the end of a template here means changing its row there.
    RegisterBlock(registry, MetaType::NpuMem, "NPU MEM",
                  {{"ddr", "{type:s}/DDR", "Byte"}, {"hbm", "{type:s}/HBM", "Byte"}});
    RegisterBlock(registry, MetaType::Hbm, "HBM",
                  {{"bandwidth", "HBM {hbmId} {type:s}/Bandwidth", "Bandwidth(Byte/s)"}});
    RegisterBlock(registry, MetaType::Llc, "LLC",
                  {{"hitRate", "LLC {llcId} {mode:s}/Hit Rate", "Hit Rate(%)"},
                   {"throughput", "LLC {llcId} {mode:s}/Throughput", "Throughput(Byte/s)"}});
    RegisterBlock(registry, MetaType::SamplePmuTimeline, "SAMPLE PMU TIMELINE",
                  {{"freq", "{coreType:s} Core {coreId}/Freq", "Frequency(Mhz)"},
                   {"usage", "{coreType:s} Core {coreId}/Usage", "Usage(%)"},
                   {"totalCycle", "{coreType:s} Core {coreId}/Total Cycle", "Cycle"}});
    RegisterBlock(registry, MetaType::Nic, "NIC", NamedByColumn(NetworkPortColumns()));
    RegisterBlock(registry, MetaType::Roce, "RoCE", NamedByColumn(NetworkPortColumns()));
    RegisterBlock(registry, MetaType::NetdevStats, "NetDev Stats", NetdevStatsFamilies());
    RegisterBlock(registry, MetaType::Pcie, "PCIE", PcieFamilies());
    RegisterBlock(registry, MetaType::Plovex, "PLOVEX",
                  {{"txThroughput", "PLOVEX/txThroughput", "Bandwidth(Byte/s)"},
                   {"rxThroughput", "PLOVEX/rxThroughput", "Bandwidth(Byte/s)"}});
    RegisterBlock(registry, MetaType::Qos, "QOS", {{"bandwidth", "{eventName:s}/Bandwidth", "Bandwidth(Byte/s)"}});
    RegisterBlock(registry, MetaType::Sio, "SIO", SioFamilies());
    // One lane shows both directions, so there is no single value column to name; the two labels
    // stand for its two values.
    RegisterBlock(registry, MetaType::Ub, "UB",
                  {{"", "UB Port{portId:03d}", "Rx Bandwidth(Byte/s),Tx Bandwidth(Byte/s)"}});
}

}  // namespace Vorn::Module::Timeline
