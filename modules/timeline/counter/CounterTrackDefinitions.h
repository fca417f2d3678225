#pragma once
// The vocabulary of counter lanes over a profiler database's metric tables: for each lane
// family, the table that holds its samples, the column a lane shows, how a lane is named and
// how its values are labelled.
//
//   {groupName "HBM", tableName "HBM", valueColumn "bandwidth",
//    nameTemplate "HBM {hbmId} {type:s}/Bandwidth", types "Bandwidth(Byte/s)"}
//   -> lanes "HBM 0 read/Bandwidth", "HBM 1 write/Bandwidth", ... (type is a STRING_IDS id)
//
// Templates: {x} is the value of column x, {x:s} the STRING_IDS text column x refers to,
// {x:03d} the integer value of x zero-padded to three digits. CounterTrackSql.h turns the
// definitions into statements.
//
// A registry lives for one query on one thread: no lock, rebuilt each time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Vorn::Module::Timeline {

struct CounterTrackDefinition {
    std::string groupName;     // label of the unit's group of counter lanes
    std::string tableName;     // the metric table; the meta type's name
    std::string valueColumn;   // the column a lane shows; empty for UB (two columns)
    std::string nameTemplate;  // the lane name, with placeholders
    std::string types;         // value labels with units, comma-separated when several

    bool operator==(const CounterTrackDefinition&) const = default;
};

class CounterTrackRegistry {
public:
    // The groupName / tableName of the first device definition of the meta type; empty when
    // the meta type has none (host meta types 20 to 24 among them).
    std::string GetCounterGroupName(int32_t metaType) const;
    std::string GetCounterTableName(int32_t metaType) const;

    // Host metrics, meta types 20 to 24.
    std::map<int32_t, CounterTrackDefinition> hostDefinitions;
    // Device metrics; the definitions of one meta type stay in registration order.
    std::multimap<int32_t, CounterTrackDefinition> metricDefinitions;
};

// Adds the five host definitions (an existing key keeps its entry).
void BuildCpuUsageCounterTrack(CounterTrackRegistry& registry);
// Adds the 97 device definitions; call once on a fresh registry.
void RegisterCounterTrackDefinitions(CounterTrackRegistry& registry);

// The name of a device's AI core frequency lane when its samples carry no die.
extern const std::string AiCoreFreqTrackName;
// The prefix of a per-die AI core frequency lane; the die number follows ("AI Core Freq Die 1").
extern const std::string AiCoreFreqDieTrackPrefix;
// The metric part of a lane name -> the column that holds its values ("Hit Rate" -> hitRate).
extern const std::map<std::string, std::string> CounterMetricColumns;

// What serves a device's counter lane, chosen from the lane's display name. The name only
// picks a definition; the column is always a definition's own.
//   (6, "HBM 0 read/Bandwidth")  -> "bandwidth", the HBM definition (label after the last "/")
//   (34, "snp_tx/link/3")        -> "txSnp" (SIO lanes begin with their label)
//   (19, "AI Core Freq Die 1")   -> "freq", a die lane
//   (14, "PCIE/txPostMin")       -> "txPostMin" (a label that is no key is its own column)
//   (8, "READ")                  -> no definition (labels are case-sensitive)
// UB lanes take the meta type's first definition whatever the name.
struct CounterValueChoice {
    std::string valueColumn;                           // the column the label stands for
    std::optional<CounterTrackDefinition> definition;  // empty when no definition serves the lane
    bool isAiCoreDieTrack = false;                     // named by the die prefix and a die number
};
CounterValueChoice ChooseCounterValueColumn(const CounterTrackRegistry& registry, int32_t metaType,
                                            const std::string& displayName);

}  // namespace Vorn::Module::Timeline
