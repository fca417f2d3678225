#pragma once
// The statements that list the counter lanes of a unit and read one lane's samples, built
// from a CounterTrackRegistry. A lane's name is computed inside SQL from its definition's
// template, by the listing and again by the sample statement, so the two always agree:
//
//   "HBM {hbmId} {type:s}/Bandwidth" renders as  'HBM ' || hbmId || ' ' || id0.value || '/Bandwidth'
//   with the join  INNER JOIN STRING_IDS AS id0 ON HBM.type = id0.id
//
// Only definition texts and fixed pieces are spliced in; the lane name, device id, offset and
// window are bound by the caller. Pure functions: no state, no lock.

#include <cstdint>
#include <string>
#include <vector>

#include "modules/timeline/counter/CounterTrackDefinitions.h"

namespace Vorn::Module::Timeline {

// The SQL expression of a lane name; appends the column of each {x:s} to `stringFields`.
//   "CPU {cpuId}"          -> 'CPU ' || cpuId || ''
//   "UB Port{portId:03d}"  -> 'UB Port' || printf('%03d', portId) || ''
//   "AI Core Freq"         -> 'AI Core Freq'
std::string RenderCounterNameTemplateSql(const std::string& nameTemplate, std::vector<std::string>& stringFields);

// Host lanes (meta types 20 to 24); a meta type without a host definition throws
// std::out_of_range ("map::at").
// Listing: columns name, types; no parameters.
std::string BuildCounterTrackNamesSql(const CounterTrackRegistry& registry, int32_t metaType);
// Samples: parameters offset, lane name, window start, window end (offset time); columns
// startTime, args ({"<types>":<value>}), by startTime.
std::string BuildCounterValuesSql(const CounterTrackRegistry& registry, int32_t metaType);

// Device lanes. Listing: one SELECT DISTINCT per definition of the meta type joined by
// " UNION ALL ", each with one "?" for the device id; ";" alone without definitions.
// `hasDieId` (meta types 19 and 13 whose table has "dieId") names die lanes by their die.
std::string BuildCounterTrackListSql(const CounterTrackRegistry& registry, int32_t metaType, bool hasDieId);
// Samples of one lane: parameters as BuildCounterValuesSql, then the device id. Empty when no
// definition serves the lane name. With `rowIdFilter` a last parameter takes a JSON array of
// the table's row ids to read among (a side index's superset of the window).
// The metric table a lane's samples come from; empty when no definition serves the lane name.
std::string CounterLaneTableName(const CounterTrackRegistry& registry, int32_t metaType, const std::string& laneName);
std::string BuildCounterFreqValuesSql(const CounterTrackRegistry& registry, int32_t metaType,
                                      const std::string& laneName, bool rowIdFilter = false);

}  // namespace Vorn::Module::Timeline
