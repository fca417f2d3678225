#pragma once
// The repository of marker events (meta type 26) over a profiler database's "KVIX_EVENTS".
//
// One track per (globalTid, domainId); a marker whose start equals its end is a slice too.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/EnumTypeTable.h"
#include "database/KvixEventsTable.h"
#include "database/StringIdsTable.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

// The markers of a name-list search with only their times and names, in the search's order:
// each distinct name once, every marker's name as its place among them.
struct KvixNamedMarkers {
    std::vector<uint64_t> starts;
    std::vector<uint64_t> ends;
    std::vector<uint32_t> nameOf;
    std::vector<std::string> names;

    bool operator==(const KvixNamedMarkers&) const = default;
};

class KvixRepo : public IBaseSliceRepo, public IFindSliceByNameList {
public:
    KvixRepo(std::unique_ptr<KvixEventsTable> kvixEventsTable, std::unique_ptr<EnumKvixEventTypeTable> eventTypeTable,
             std::unique_ptr<StringIdsTable> stringIdsTable);
    ~KvixRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;
    bool FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out) override;
    // FindSliceByNameList's markers, start, end and name alone: the same rows in the same order,
    // read without a slice record or a name text a row.
    bool FindNamedMarkers(const NameListQuery& query, KvixNamedMarkers& out);

private:
    std::unique_ptr<KvixEventsTable> kvixEventsTable;
    std::unique_ptr<EnumKvixEventTypeTable> eventTypeTable;
    std::unique_ptr<StringIdsTable> stringIdsTable;
};

}  // namespace Vorn::Module::Timeline
