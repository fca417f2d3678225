#pragma once
// The one budget of everything kept for later answers, across every open file: what the reads
// ahead keep (kernel orders, curves, pairs, advice rows, columns, step "All"), and what the
// views keep of their answers (rows and their orders, pairs, bodies). Keeping more than the
// limit drops the least recently used others first; what is over the limit alone is not kept.
// A request for something dropped reads it again.
//
//   auto& kept = KeptMemory::Instance();                      // limited by "--keptMemory="
//   if (kept.Keep(&entry, bytes, [&] { Drop(entry); })) ...  // kept, the most recently used
//   kept.Touch(&entry);                                       // used again
//   kept.Forget(&entry);                                      // gone on its own
//
// The limit defaults to a share of the machine's memory. What a read ahead keeps before anybody
// asked for it also counts against its input: a file's reads ahead keep no more than the file's
// bytes together (AheadOf), so that once an import has settled the process stays near twice its
// input; a request that uses such a result makes it its own (Touch).

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Vorn::Module {

class KeptMemory {
public:
    // The default limit: this share of the machine's memory.
    static constexpr uint64_t MACHINE_MEMORY_SHARE = 4;
    // When the machine's memory cannot be read.
    static constexpr uint64_t FALLBACK_LIMIT = 1ULL << 30U;

    // The process's budget, limited by the backend's option or the default; its holders keep it
    // alive past the end of the process's statics.
    static const std::shared_ptr<KeptMemory>& Shared();
    static KeptMemory& Instance() { return *Shared(); }
    static uint64_t DefaultLimit();

    explicit KeptMemory(uint64_t limit) : limit_(limit) {}
    KeptMemory(const KeptMemory&) = delete;
    KeptMemory& operator=(const KeptMemory&) = delete;

    // What a read ahead keeps unasked is counted against: its input and the input's bytes.
    struct AheadOf {
        std::string input;
        uint64_t allowance = 0;
    };

    // Keeps `bytes` under `key` as the most recently used; `drop` is called (outside the lock)
    // when they are dropped to make room. False when they are not kept (over the limit alone,
    // or, `ahead`, over what the input's reads ahead may keep besides what they keep already);
    // what the key held before is forgotten either way.
    bool Keep(const void* key, uint64_t bytes, std::function<void()> drop, const AheadOf* ahead = nullptr);
    // Used again; what was kept ahead is now the user's, no longer counted against its input.
    void Touch(const void* key);
    void Forget(const void* key);
    // Drops the least recently used until at most `limit` is kept, and keeps within it from now on.
    void SetLimit(uint64_t limit);
    uint64_t Bytes() const;
    // What the reads ahead of `input` keep that nobody has used yet.
    uint64_t AheadBytes(const std::string& input) const;
    uint64_t Limit() const;
    // The most bytes kept at once since the last ResetMost.
    uint64_t MostBytes() const;
    void ResetMost();

private:
    struct Entry {
        const void* key = nullptr;
        uint64_t bytes = 0;
        std::function<void()> drop;
        std::string aheadOf;  // empty once used, or when kept for a request
    };
    using Entries = std::list<Entry>;
    // Under the lock: drops the least recently used until `room` more bytes fit; their drops
    // are left in `dropped` to be called outside it.
    void MakeRoom(uint64_t room, Entries& dropped);
    // Under the lock: takes the entry out of the list and the counts.
    void Remove(Entries::iterator entry, Entries& removed);
    void NotAhead(Entry& entry);
    uint64_t AheadBytesLocked(const std::string& input) const;
    // Says what a Keep dropped and what is kept now (the test of the budget reads it).
    void LogDropped(size_t dropped, uint64_t keptNow) const;

    mutable std::mutex mutex_;
    uint64_t limit_;
    Entries entries_;  // least recently used first
    std::unordered_map<const void*, Entries::iterator> byKey_;
    std::map<std::string, uint64_t> aheadBytes_;  // by input
    uint64_t bytes_ = 0;
    uint64_t most_ = 0;
};

}  // namespace Vorn::Module
