#pragma once
// Reads the communication groups that a profiling run describes as JSON: an object whose
// members are the groups, keyed by group identifier:
//
//   {"10": {"group_name": "tp", "global_ranks": ["0", "1"]}, "11": {...}}
//     -> {groupKey "10", groupName "tp", globalRanks {"0", "1"}}, {groupKey "11", ...}
//
// A bad input is logged and gives the groups read so far (usually none); nothing throws.
// A group keeps its place even when its name or some of its ranks are unreadable.
//
// A run's "profiler_metadata.json" holds the groups under "parallel_group_info" and the job's
// parallel configuration under "distributed_args":
//
//   {"distributed_args": {"tensor_model_parallel_size": 2, ..., "sequence_parallel": true}}
//     -> tpSize 2, ..., sequenceParallel true (algorithm "megatron-lm(tp-cp-ep-dp-pp)")

#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "modules/import/trace/MetadataCache.h"

namespace Vorn::Module::Timeline::ParallelMetadataReader {

// The groups of a JSON text holding the object of groups; empty text gives no groups, silently.
std::vector<ParallelGroupInfo> ParseParallelGroupInfo(const std::string& text);
// The groups of a parsed object of groups, in member order (duplicates kept).
std::vector<ParallelGroupInfo> ConvertParallelGroupInfo(const rapidjson::Value& groups);

// The groups of a metadata file; none when it is missing, empty or unreadable.
std::vector<ParallelGroupInfo> ReadParallelGroupInfo(const std::string& filePath);
// The configuration of a metadata file; absent when the file or its "distributed_args" is
// missing or incomplete (never a partly set configuration).
std::optional<Protocol::ParallelStrategyConfig> ReadDistributedArgs(const std::string& filePath);
// The configuration of a parsed "distributed_args" object. Negative sizes read as 0.
// `source` names where the object came from in the log lines ("<source> lacks <key> ...").
inline constexpr const char* METADATA_DISTRIBUTED_ARGS = "Value of key distributed_args in profiler_metadata.json";
std::optional<Protocol::ParallelStrategyConfig> ConvertDistributedArgs(
    const rapidjson::Value& args, const std::string& source = METADATA_DISTRIBUTED_ARGS);

}  // namespace Vorn::Module::Timeline::ParallelMetadataReader
