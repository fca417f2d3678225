#pragma once
// The plain records the timeline layers pass between repositories, trace databases, the
// render engine and the handlers, under the names the query layers use for them. Copy, move
// and destruction are member-wise throughout: texts and lists are owned copies, shared
// handles are shared.
//
// Most of them live beside the code that fills them; this header gathers the shared names:
//   SliceQuery, SimpleSlice, CompeteSlice, FlowQuery, FlowPoint   engine/SliceRecords.h
//   TrackInfo                                                     engine/TrackInfoManager.h
//   ParallelGroupInfo                                             import/trace/MetadataCache.h
//   AdviceTypeRule (the AI CPU rule table's value)                sql/AdviceSqlRecords.h
//   the mapped tables' row records (SlicePO, FlowPO, ...)         database/*Table.h

#include <cstdint>
#include <string>

#include "database/TableQueryParams.h"
#include "modules/timeline/counter/CounterTrackDefinitions.h"
#include "modules/timeline/sql/SearchTrackFilter.h"
#include "modules/timeline/tracedb/TextTraceRows.h"

namespace Vorn::Module::Timeline {

// One searched lane of a slice search.
using SearchLane = SearchTrackFilter;

// One row of an imported trace's process table.
using TextProcessRow = TextProcessInfo;

// One slice of an imported trace as the slice list and the graph-debug rework exchange it.
using GraphSliceRow = TextSliceRow;

// One counter-lane family of the profiler metric tables.
using CounterJoinSpec = CounterTrackDefinition;

// One column of a table as the database lists it.
using TableColumnInfo = Vorn::Module::TableColumn;

// One row of an imported trace's flow table, as the flow lookups read it and the flow pairing
// completes it with the endpoint's slice and lane.
struct TextFlowRow {
    std::string sliceId;  // the endpoint's slice id in decimal; empty as read
    std::string name;     // the flow's title
    std::string cat;
    std::string flowId;
    std::string pid;  // empty as read
    std::string tid;  // empty as read
    int32_t depth = 0;
    uint64_t startTime = 0;  // the endpoint slice's start; 0 as read
    uint64_t timestamp = 0;  // absolute ns
    std::string type;        // "s" start, "t" step, "f" finish
    uint64_t trackId = 0;

    bool operator==(const TextFlowRow&) const = default;
};

}  // namespace Vorn::Module::Timeline
