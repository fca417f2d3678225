#pragma once
// The records that cross the repository interfaces of the timeline's read side: what a query
// asks (SliceQuery, NameListQuery, ThreadInfoQuery, FlowQuery) and what comes back
// (SimpleSlice, CompeteSlice, ThreadInfoMap, FlowPoint). Plain values; times are nanoseconds.
//
// Windows are relative to the query's `timeOffset` (the process-wide minimum timestamp);
// repositories add the offset before binding and return the stored absolute times:
//   SliceQuery{startTime 10, endTime 20, timeOffset 1000}  ->  stored times in [1010, 1020]

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/RankIds.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"

namespace Vorn::Module::Timeline {

// The parameters of the slice operations.
struct SliceQuery {
    uint64_t trackId = 0;     // TrackInfoManager id; looked up together with fileId
    uint64_t startTime = 0;   // window start, relative to timeOffset
    uint64_t endTime = 0;     // window end, relative to timeOffset
    uint64_t timeOffset = 0;  // the process-wide minimum timestamp
    int32_t metaType = Protocol::MetaTypeValue(Protocol::MetaType::Unknown);  // picks the repository
    std::string cat;          // slice category filter ("python_function")
    // The card asked, by the id its requests name it ("rankId", "cardId": a rank id, or the
    // baseline's file id on its card): the key of the track look-ups, resolved in the request's
    // project for the database (FileOfRank).
    RankId rankId;
    DbPath dbPath;            // when not empty, some repositories read this database instead
    std::string processId;    // process key of the requested thread
    std::string threadId;     // thread key of the requested thread
    std::string sliceId;      // row id of one slice, in decimal (details)
    std::string name;         // slice name (FindSliceByTimepointAndName)
    uint64_t timePoint = 0;   // time point (FindSliceByTimepointAndName)
    int64_t depth = -1;       // depth filter; -1 means any depth
    std::string startDepth;
    std::string endDepth;
    bool isFilterPythonFunction = false;  // python-function slices are left out of the lane
    bool isPythonStack = false;           // the lane is a python call-stack lane
};

// A light slice of a lane.
struct SimpleSlice {
    uint64_t id = 0;
    uint64_t startTime = 0;  // as stored
    uint64_t endTime = 0;    // as stored
    uint32_t depth = 0;
    std::string name;

    bool operator==(const SimpleSlice&) const = default;

    // Start time, then id: the order of every start-sorted slice list (a strict weak order
    // for std::sort; slices equal in both keys keep no defined order).
    static bool Less(const SimpleSlice& a, const SimpleSlice& b)
    {
        return a.startTime != b.startTime ? a.startTime < b.startTime : a.id < b.id;
    }
};

// The full slice record; each operation fills the fields its repository names.
struct CompeteSlice {
    uint64_t id = 0;
    uint64_t startTime = 0;
    uint64_t duration = 0;
    uint64_t endTime = 0;
    uint32_t depth = 0;
    std::string name;
    uint64_t trackId = 0;
    std::string cname;  // colour name
    std::string threadId;
    std::string processId;
    std::string flagId;  // simulation flag of the slice
    std::string inputShapes;
    std::string inputDataTypes;
    std::string inputFormats;
    std::string outputShapes;
    std::string outputDataTypes;
    std::string outputFormats;
    std::string attrInfo;
    uint64_t memcpySize = 0;
    std::string memcpyDirection;
    std::string args;  // compact JSON object text
    std::vector<std::string> modelStreamIds;
    std::string fileId;
    bool isCommunication = false;

    bool operator==(const CompeteSlice&) const = default;
};

// The parameters of the name-list search. The window applies only when startTime < endTime,
// so the defaults select no window.
struct NameListQuery {
    std::string fileId;
    std::string processName;
    std::vector<std::string> names;
    int32_t metaType = Protocol::MetaTypeValue(Protocol::MetaType::Unknown);
    uint64_t startTime = std::numeric_limits<uint64_t>::max();
    uint64_t endTime = 0;
    std::vector<std::string> excludedProcessNames;
    std::string processLabel;
};

struct ThreadInfoQuery {
    std::string fileId;
    int32_t metaType = Protocol::MetaTypeValue(Protocol::MetaType::Unknown);
};

// track id -> (process id, thread id)
using ThreadInfoMap = std::unordered_map<uint64_t, std::pair<std::string, std::string>>;

// The parameters of the flow operations.
struct FlowQuery {
    uint64_t trackId = 0;
    bool isPythonStack = false;
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    uint64_t timeOffset = 0;
    std::string cat;
    std::string fileId;
    int32_t metaType = Protocol::MetaTypeValue(Protocol::MetaType::Unknown);  // flow-repository key
    std::vector<std::string> flowIds;
};

// One endpoint of a flow.
struct FlowPoint {
    uint64_t id = 0;
    std::string flowId;
    std::string name;
    std::string cat;
    uint64_t trackId = 0;
    uint64_t timestamp = 0;
    std::string type;  // "s" start, "t" step, "f" finish
    int32_t depth = 0;
    uint64_t duration = 0;
    std::string tid;
    std::string pid;
    std::string rankId;
    std::string metaType;
    bool needDepth = false;  // the render engine derives the depth from the lane's slices

    bool operator==(const FlowPoint&) const = default;

    // Timestamp, then track id: points in time order, those of one instant grouped by lane.
    static bool Less(const FlowPoint& a, const FlowPoint& b)
    {
        return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.trackId < b.trackId;
    }
};

// a + b, or the largest value when the sum does not fit: a window that reaches the end of
// time must not wrap below its start.
constexpr uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The window of a query in stored (absolute) time.
inline uint64_t AbsoluteStart(const SliceQuery& query)
{
    return SaturatingAdd(query.startTime, query.timeOffset);
}

inline uint64_t AbsoluteEnd(const SliceQuery& query)
{
    return SaturatingAdd(query.endTime, query.timeOffset);
}

}  // namespace Vorn::Module::Timeline
