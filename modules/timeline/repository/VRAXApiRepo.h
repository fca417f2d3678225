#pragma once
// The VRAX API lanes of a profiler database (meta type 4): the host-side runtime calls of
// "VRAX_API". A lane is one host thread at one API level: its TrackInfo carries the thread's
// globalTid in `pid` and the level (an "ENUM_API_TYPE" id) in `tid`. A slice's id is the
// call's connectionId. Windows include both ends; results carry stored times.
//
// The track lookup and the detail read the database named by the query's dbPath when that is
// set, else by its fileId; the window and id reads use the track's file.

#include <cstdint>
#include <memory>
#include <vector>

#include "database/EnumTypeTable.h"
#include "database/StringIdsTable.h"
#include "database/VRAXApiTable.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class VRAXApiRepo : public IBaseSliceRepo, public IFindSliceByNameList {
public:
    VRAXApiRepo();
    VRAXApiRepo(std::unique_ptr<EnumApiTypeTable> apiTypeTable, std::unique_ptr<VRAXApiTable> vraxApiTable,
                std::unique_ptr<StringIdsTable> stringIdsTable);
    ~VRAXApiRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;
    // The calls named by one of the names, in order of start; false when no name is known.
    bool FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out) override;

private:
    std::unique_ptr<EnumApiTypeTable> apiTypeTable;
    std::unique_ptr<VRAXApiTable> vraxApiTable;
    std::unique_ptr<StringIdsTable> stringIdsTable;
};

}  // namespace Vorn::Module::Timeline
