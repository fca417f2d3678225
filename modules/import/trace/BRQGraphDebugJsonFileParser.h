#pragma once
// Graph-debug traces: device streams are tracks, and cross-stream synchronisation shows as
// "EVENT_RECORD_<key>" on the producing stream and "EVENT_WAIT_<key>" on the consuming one.
// Imported as any JSON trace; the post-parse step then stretches every wait to end with its
// record and delays what follows the wait on its track by the same amount:
//
//   record on A [5, 20], wait on B [10, 12]  -> wait [10, 20], later slices of B start 8 later;
//   flows "s" at 5 on A and "f" at 10 on B, both "syncflow_<key>_<n>"
//
// and rewrites the slice table sorted by track and start.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/TraceEvents.h"
#include "modules/import/trace/TraceFileParser.h"

namespace Vorn::Module::Timeline {

class BRQGraphDebugJsonFileParser : public TraceFileParser {
public:
    // Track id -> its slices in table order.
    using TrackMap = std::map<uint64_t, std::vector<SliceRow>>;

    using TraceFileParser::TraceFileParser;

    bool PostParse(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId) override;

    // ---- Steps of PostParse (visible for testing) ----

    static TrackMap GroupSlicesByTrack(std::vector<SliceRow>&& rows);
    static void AlignSyncPairs(TrackMap& tracks);
    static void PairRecordWait(const TrackMap& tracks, std::vector<Trace::Flow>& flows);
    static std::vector<SliceRow> CompactSlices(TrackMap&& tracks);
};

}  // namespace Vorn::Module::Timeline
