#pragma once
// Readers of the detail blocks of an operator bin file: base information (block 5), compute
// workload (chart 6, table 7), memory graph (8) and memory table (9) of one block id. Each call
// opens the file, reads the first block of its type and parses it; only the `compare` slot of the
// compare items is filled. Readers log and answer false or nothing; they never throw.
//
//   block 8 {"core_memory_map":[{"core_no":"0","L2cache":{"hit":"3"},...}]}
//     ReadDetailsMemoryGraph("0", ...) -> one graph, l2Cache.compare.hit "3"
//
// A root or array element that is not an object is read as an object without members.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "modules/source/DataBlock.h"
#include "protocol/SourceMessages.h"

namespace Vorn::Module::Source {

// The readers below that can fail say why in `reason` (when given), in words for the user.

// True, with `out` untouched, when the file has no base information block; false when the file
// cannot be opened or the block it holds cannot be read (cut short, too large, not JSON).
bool ReadDetailsBaseInfo(const std::string& path, const BlockIndex& index, Protocol::DetailsBaseInfo& out,
                         std::string* reason = nullptr);

// False when neither workload block exists (or the file cannot be read).
bool ReadDetailsLoadInfo(const std::string& path, const BlockIndex& index, Protocol::DetailsLoadInfo& out,
                         std::string* reason = nullptr);
// Appends the graphs whose "core_no" is `blockId`; false when the block is not JSON or has no
// graph list.
bool ReadDetailsMemoryGraph(const std::string& blockId, const std::string& path, const BlockIndex& index,
                            std::vector<Protocol::DetailsMemoryGraph>& out, std::string* reason = nullptr);
// Appends the tables of the elements whose "block_id" is `blockId`; false as above.
bool ReadDetailsMemoryTable(const std::string& blockId, const std::string& path, const BlockIndex& index,
                            std::vector<Protocol::DetailsMemoryTable>& out, std::string* reason = nullptr);

Protocol::DetailsBaseInfo ParseDetailsBaseInfo(const rapidjson::Value& object);
std::optional<Protocol::DetailsLoadInfoData> ParseLoadInfoData(const std::string& text);
Protocol::CompareItem<Protocol::DetailsLoadInfoItem> ParseLoadInfoItem(const rapidjson::Value& object);
Protocol::DetailsMemoryGraph ParseDetailsMemoryGraph(const rapidjson::Value& object);
Protocol::ComputeUnitCycles ParseComputeUnitCycles(const rapidjson::Value& object);
Protocol::DetailsMemoryTable ParseDetailsMemoryTable(const rapidjson::Value& object);
// "Duration(μs)", "Instructions", "Data Volume(byte)", "PRE" for 0 to 3; "" (logged) otherwise.
std::string GetLoadInfoUnitName(int64_t code);

// The text of the first block of `type` in the file; empty when it cannot be opened.
std::string ReadFirstBlockText(const std::string& path, const BlockIndex& index, int type, bool* opened = nullptr);

}  // namespace Vorn::Module::Source
