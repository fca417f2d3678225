#pragma once
// The rows of an imported trace's slice, process and thread tables as the trace database reads
// them and the shared query steps and records take them, below the database itself.

#include <cstdint>
#include <string>

namespace Vorn::Module::Timeline {

// One slice as TextTraceDatabase::QuerySliceList reads it and ReplaceSlices takes it.
struct TextSliceRow {
    uint64_t id = 0;
    uint64_t timestamp = 0;  // ns
    uint64_t duration = 0;   // ns
    uint32_t depth = 0;      // a NULL or negative stored depth reads as 0
    uint64_t trackId = 0;
    std::string name;
    std::string args;  // '' stands for none
    std::string cat;   // '' stands for none
    std::string flagId;
    std::string groupId;
    // Filled and read by callers only: empty from QuerySliceList, ignored by ReplaceSlices.
    std::string pid;
    std::string tid;
    std::string extra1;
    std::string extra2;
};
using SliceRow = TextSliceRow;

// One row of `process` as the lane tree shows it.
struct TextProcessInfo {
    std::string pid;
    std::string processName;  // display name: "name (pid)", "pid" when they are equal
    std::string label;
    uint32_t sortIndex = 0;   // a negative stored value reads as 0
    std::string parentPid;    // empty for NULL
};

// One row of `thread` as the lane tree reads it.
struct TextThreadInfo {
    uint64_t trackId = 0;
    std::string tid;
    std::string pid;
    std::string threadName;  // in the local code page (StringUtil::Utf8ToLocal)
    uint32_t sortIndex = 0;  // a negative stored value reads as 0
};

}  // namespace Vorn::Module::Timeline
