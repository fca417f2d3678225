#pragma once
// The profiler's "STRING_IDS" table: the texts of a profiler database under ids. The other
// tables store names, messages and call-stack frames as these ids.
//
// Both lookups fetch every requested value with one query; lists longer than 900 values go
// into the statement text in chunks (database/TableQuery.h). A value the table lacks is simply
// absent from the result; an empty list, a file without a trace database or a failed query
// give an empty map.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct StringIdsPO {
    uint64_t id = 0;
    std::string value;

    bool operator==(const StringIdsPO&) const = default;
};

class StringIdsTable : public Table<StringIdsPO> {
public:
    ~StringIdsTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;

    // id -> text of the rows whose id is one of `ids`.
    std::unordered_map<uint64_t, std::string> QueryValuesByIds(const std::vector<uint64_t>& ids,
                                                               const std::string& fileId);
    // id -> text of the rows whose text is exactly one of `texts`; a text stored under several
    // ids gives one entry per id.
    std::unordered_map<uint64_t, std::string> QueryValuesByIdTexts(const std::vector<std::string>& texts,
                                                                   const std::string& fileId);
};

}  // namespace Vorn::Module::Timeline
