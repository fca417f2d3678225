// "memory_info.json" of a Triton import: the bytes as the file, read, checked, converted and
// laid out by TritonParser::ReadMemoryInfo into the Triton store. Checked: the outcome text is
// "Success" or "Invalid Data"; a passing file is a JSON object with a "Header" holding a text
// "KernelName" and an array "Record"; the store holds one scope entry per record and, per
// scope, the blocks the conversion gives, each with the id of its address and life start, a
// size-0 block at 0; and (where no size sum wraps the 64-bit address space) no two blocks
// alive at once share an address.
//   input {"Header":{"KernelName":"k"},"Record":[]} -> Success

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/triton/TritonDataManager.h"
#include "modules/triton/TritonParser.h"

using namespace Vorn;
using Vorn::Module::Triton::TritonDataManager;
using Vorn::Module::Triton::TritonMemoryBlock;
using Vorn::Module::Triton::TritonParser;

namespace {

constexpr size_t PAIR_CHECK_LIMIT = 300;

// Blocks alive at once: both lives non-empty and overlapping (a release at t comes before an
// allocation at t).
bool AliveTogether(const TritonMemoryBlock& a, const TritonMemoryBlock& b)
{
    return a.lifeStart < a.lifeEnd && b.lifeStart < b.lifeEnd && a.lifeStart < b.lifeEnd && b.lifeStart < a.lifeEnd;
}

bool SizesWrap(const std::vector<TritonMemoryBlock>& blocks)
{
    uint64_t sum = 0;
    for (const auto& block : blocks) {
        if (__builtin_add_overflow(sum, block.size, &sum)) {
            return true;
        }
    }
    return false;
}

void CheckLayout(const std::vector<TritonMemoryBlock>& blocks)
{
    std::set<std::string> ids;
    for (const auto& block : blocks) {
        const std::string place = std::to_string(block.address) + "_" + std::to_string(block.lifeStart);
        if (block.id != place && block.id.rfind(place + "_", 0) != 0) {
            Fuzz::Fail("a block id that is not its address and life start: " + block.id);
        }
        if (!ids.insert(block.id).second) {
            Fuzz::Fail("two blocks of a scope share the id " + block.id);
        }
        if (block.size == 0 && block.address != 0) {
            Fuzz::Fail("a size-0 block away from 0");
        }
    }
    if (blocks.size() > PAIR_CHECK_LIMIT || SizesWrap(blocks)) {
        return;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (size_t j = i + 1; j < blocks.size(); ++j) {
            const auto& a = blocks[i];
            const auto& b = blocks[j];
            if (a.size != 0 && b.size != 0 && AliveTogether(a, b) && a.address < b.address + b.size &&
                b.address < a.address + a.size) {
                Fuzz::Fail("two blocks alive at once share an address");
            }
        }
    }
}

void CheckStore(const rapidjson::Document& document)
{
    auto& store = TritonDataManager::Instance();
    const auto info = store.GetBasicInfo();
    if (info.scopeTypes.size() != document["Record"].Size()) {
        Fuzz::Fail("scope list and records differ in length");
    }
    const auto converted = TritonParser::ConvertMemoryInfo(document);
    for (const auto& [scope, segments] : converted.memoryData) {
        size_t expected = 0;
        for (const auto& segment : segments) {
            expected += segment.blocks.size();
        }
        const auto blocks = store.QueryBlocks(scope, 0, UINT64_MAX);
        if (blocks.size() != expected) {
            Fuzz::Fail("the store lost blocks of a scope");
        }
        CheckLayout(blocks);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fuzz::ScratchFile scratch("triton-memory-info");
    const std::string text = Fuzz::TextOf(data, size);
    TritonDataManager::Instance().Clear();
    const auto result = TritonParser::ReadMemoryInfo(scratch.Write(text));
    if (result.message != (result.success ? "Success" : "Invalid Data")) {
        Fuzz::Fail("an unexpected outcome text: " + result.message);
    }
    if (!result.success) {
        return 0;
    }
    std::string error;
    const auto document = JsonUtil::TryParse(text, error);
    if (!document.has_value() || !document->IsObject() || !document->HasMember("Header") ||
        !(*document)["Header"].IsObject() || !(*document)["Header"].HasMember("KernelName") ||
        !(*document)["Header"]["KernelName"].IsString() || !document->HasMember("Record") ||
        !(*document)["Record"].IsArray()) {
        Fuzz::Fail("a file without the required root passed the check");
    }
    CheckStore(*document);
    return 0;
}
