#pragma once
// The memory-copy tasks of one rank, for "memcpy/total/list" and "memcpy/detail/list", read
// from either kind of trace database: profiler databases ("TASK" joined with "MEMCPY_INFO")
// and imported traces (slices named MEMCPY_ASYNC whose args carry operation and size).
// Lives for one request.
//
//   args {"operation": "HtoD", "size(B)": "4096"}  -> operation "HtoD", size 4096
//   args {"operation": 7, "Operation": "DtoH"}      -> operation "" (the first present member decides)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::Timeline {

// One copy task as the statistics read it. Times are absolute when read and relative to the
// global minimum after QueryMemcpyRecords.
struct MemcpyRecord {
    std::string tid;  // stream id or thread tid
    std::string threadName;
    std::string memcpyOperation;
    uint64_t size = 0;
    double duration = 0.0;  // nanoseconds; 0 when the end lies before the start
    uint64_t startTime = 0;
    uint64_t endTime = 0;
};

struct MemcpyArgs {
    std::string operation;
    int64_t size = 0;  // never negative
};

struct MemcpyDetailQuery {
    std::string sql;                  // the filter query without order or page
    std::vector<std::string> params;  // bound as texts, in order
};

struct MemcpyDetailRecord {
    uint64_t timestamp = 0;
    uint64_t duration = 0;
    uint64_t size = 0;
    std::string id;  // decimal
    std::string name;
};

enum class MemcpyOrderColumn : int32_t {
    TIMESTAMP = 0,
    SIZE = 1,
    DURATION = 2,
};

// What a detail request asks for, times relative to the global minimum.
struct MemcpyDetailSelection {
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    std::string category;                    // stream id or thread tid; empty for all
    std::optional<std::string> subcategory;  // operation
    uint32_t current = 0;
    uint32_t pageSize = 0;
    std::string orderBy;
    std::string order;
};

class MemcpyService {
public:
    MemcpyService(std::shared_ptr<VirtualTraceDatabase> database, std::string fileId);

    bool QueryMemcpyRecords(uint64_t startTime, uint64_t endTime, std::vector<MemcpyRecord>& records);
    bool QueryMemcpyRecordsFromDb(uint64_t startTime, uint64_t endTime, std::vector<MemcpyRecord>& records);
    bool QueryMemcpyRecordsFromText(uint64_t startTime, uint64_t endTime, std::vector<MemcpyRecord>& records);

    // One page of the selected tasks and the number of all of them.
    bool QueryMemcpyDetail(const MemcpyDetailSelection& selection, std::vector<MemcpyDetailRecord>& records,
                           uint64_t& total);
    // `selection` times absolute here.
    bool GetMemcpyDetailRecordsPagedFromDb(const MemcpyDetailSelection& selection, const std::string& orderClause,
                                           std::vector<MemcpyDetailRecord>& records, uint64_t& total);
    bool GetMemcpyDetailRecordsPagedFromText(const MemcpyDetailSelection& selection, MemcpyOrderColumn column,
                                             bool descending, std::vector<MemcpyDetailRecord>& records,
                                             uint64_t& total);
    bool QueryMemcpyDetailTotalFromDb(const MemcpyDetailQuery& query, uint64_t& total);

    static MemcpyDetailQuery BuildMemcpyDetailQueryFromDb(uint64_t startTime, uint64_t endTime,
                                                          const std::string& category,
                                                          const std::optional<std::string>& subcategory);
    static MemcpyDetailQuery BuildMemcpyDetailQueryFromText(uint64_t startTime, uint64_t endTime,
                                                            const std::string& category);
    static MemcpyArgs ParseMemcpyArgs(const std::string& args);
    // The order column of a request's orderBy; an unknown name is logged and gives TIMESTAMP.
    static MemcpyOrderColumn GetOrderColumn(const std::string& orderBy);

private:
    enum class Kind : int32_t { TEXT, PROFILER, UNKNOWN };
    Kind KindOfDatabase() const;

    std::shared_ptr<VirtualTraceDatabase> database;
    std::string fileId;
};

}  // namespace Vorn::Module::Timeline
