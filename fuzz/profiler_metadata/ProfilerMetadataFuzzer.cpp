// The profiler metadata readers: the bytes as a "profiler_metadata.json" file (both file
// readers) and as the META_DATA text of groups (ParseParallelGroupInfo), then into the cache.
// Beyond "no crash": a configuration read is whole (every size non-negative, the algorithm
// set); the cache returns, for every non-empty key read, the group read last under that key.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/import/trace/ParallelMetadataReader.h"

using namespace Vorn;
using namespace Vorn::Module::Timeline;

namespace {

void CheckCache(const std::vector<ParallelGroupInfo>& groups)
{
    MetadataCache& cache = MetadataCache::Instance();
    cache.Clear();
    cache.Insert(groups);
    std::map<std::string, ParallelGroupInfo> last;
    for (const ParallelGroupInfo& group : groups) {
        if (!group.groupKey.empty()) {
            last[group.groupKey] = group;
        }
    }
    for (const auto& [key, group] : last) {
        if (cache.GetParallelGroupInfo(key) != group) {
            Fuzz::Fail("the cache does not return the group read last under its key");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    static const Fuzz::ScratchFile file("metadata");
    const std::string text = Fuzz::TextOf(data, size);
    const std::string path = file.Write(text);

    CheckCache(ParallelMetadataReader::ReadParallelGroupInfo(path));
    if (const auto config = ParallelMetadataReader::ReadDistributedArgs(path)) {
        if (config->algorithm != "megatron-lm(tp-cp-ep-dp-pp)" || config->moeTpSize != 1 || config->tpSize < 0 ||
            config->ppSize < 0 || config->dpSize < 0 || config->cpSize < 0 || config->epSize < 0 ||
            config->worldSize < 0) {
            Fuzz::Fail("a configuration was read only in part");
        }
    }
    CheckCache(ParallelMetadataReader::ParseParallelGroupInfo(text));
    return 0;
}
