/*
 * Stores the texts that events view and derives keys and stages from event data. An arena copies
 * each text into a deque and hands out views of it, with a set and a number map to find earlier
 * copies; a keeper holds the arenas so the views stay valid.
 */
#include "modules/timeline/kernel/KernelE2ERecords.h"

namespace Vorn::Module::Timeline {

// Tries the previous text first, then the set, and copies only when both miss.
KernelE2EText KernelE2ETextArena::Keep(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    if (last == text) {
        return last;
    }
    auto found = kept.find(text);
    if (found == kept.end()) {
        // The set must view the deque's copy, not the caller's buffer, which may be gone by the
        // next call.
        found = kept.insert(texts.emplace_back(text)).first;
    }
    last = *found;
    return last;
}

// The copy is not entered in the set, so a later Keep of the same text stores another one.
KernelE2EText KernelE2ETextArena::KeepDistinct(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    return std::string_view(texts.emplace_back(text));
}

KernelE2EText KernelE2ETextArena::KeepNumber(uint64_t value)
{
    const auto found = numbers.find(value);
    if (found != numbers.end()) {
        return found->second;
    }
    // Keep copies the temporary string, so the view outlives this statement.
    const KernelE2EText text = Keep(std::to_string(value));
    numbers.emplace(value, text);
    return text;
}

// An estimate: container overhead is approximated, and each string counts its capacity plus a
// terminator.
uint64_t KernelE2ETextArena::Bytes() const
{
    // A hash node holds its value and a link; a bucket is one pointer.
    constexpr uint64_t NODE_LINK = sizeof(void*);
    uint64_t bytes = sizeof(KernelE2ETextArena) + texts.size() * sizeof(std::string);
    bytes += kept.bucket_count() * sizeof(void*) + kept.size() * (sizeof(std::string_view) + NODE_LINK);
    bytes += numbers.bucket_count() * sizeof(void*) +
             numbers.size() * (sizeof(uint64_t) + sizeof(KernelE2EText) + NODE_LINK);
    for (const std::string& text : texts) {
        bytes += text.capacity() + 1;
    }
    return bytes;
}

std::shared_ptr<KernelE2ETextArena> KernelE2ETextKeeper::NewArena()
{
    auto arena = std::make_shared<KernelE2ETextArena>();
    // The lock guards only the list; writing into the arena happens outside it.
    std::lock_guard<std::mutex> guard(lock);
    arenas.push_back(arena);
    return arena;
}

KernelE2ETextArenas KernelE2ETextKeeper::All() const
{
    std::lock_guard<std::mutex> guard(lock);
    return arenas;
}

std::string MakeEventKey(const KernelE2EStageEvent& event)
{
    std::string key = event.sourceId.empty() ? std::string("unknown") : std::string(event.sourceId.View());
    key += ':';
    key += event.stage.View();
    key += ':';
    key += std::to_string(event.id);
    return key;
}

bool IsBrqnnName(std::string_view name)
{
    return name.starts_with("brqnn") || name.starts_with("ZorbelCL@brqnn");
}

// Returns views of constants, so the result does not depend on the lifetime of the name. Matching
// is case-sensitive: "Enqueue@x" gives ENQUEUE, "enqueue" gives empty.
std::string_view PythonStageOf(std::string_view name)
{
    if (name.starts_with("Enqueue")) {
        return KernelE2EStage::ENQUEUE;
    }
    if (name.starts_with("Dequeue")) {
        return KernelE2EStage::DEQUEUE;
    }
    if (name.starts_with("<built-in")) {
        return KernelE2EStage::PYTHON_CALL;
    }
    if (name.starts_with("aten::") || name.starts_with("npu::") || name.starts_with("vllm::")) {
        return KernelE2EStage::PYTHON_OP;
    }
    return {};
}

}  // namespace Vorn::Module::Timeline
