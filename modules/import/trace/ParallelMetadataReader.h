#pragma once
// Reads the communication groups that a profiling run describes as JSON: an object whose
// members are the groups, keyed by group identifier:
//
//   {"10": {"group_name": "tp", "global_ranks": ["0", "1"]}, "11": {...}}
//     -> {groupKey "10", groupName "tp", globalRanks {"0", "1"}}, {groupKey "11", ...}
//
// A bad input is logged and gives the groups read so far (usually none); nothing throws.
// A group keeps its place even when its name or some of its ranks are unreadable.

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "modules/import/trace/MetadataCache.h"

namespace Vorn::Module::Timeline::ParallelMetadataReader {

// The groups of a JSON text holding the object of groups; empty text gives no groups, silently.
std::vector<ParallelGroupInfo> ParseParallelGroupInfo(const std::string& text);
// The groups of a parsed object of groups, in member order (duplicates kept).
std::vector<ParallelGroupInfo> ConvertParallelGroupInfo(const rapidjson::Value& groups);

}  // namespace Vorn::Module::Timeline::ParallelMetadataReader
