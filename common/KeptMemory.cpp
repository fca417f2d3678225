#include "common/KeptMemory.h"

#include <algorithm>
#include <utility>

#include "framework/ParamsParser.h"
#include "framework/ServerLog.h"
#include "platform/Memory.h"

namespace Vorn::Module {

uint64_t KeptMemory::DefaultLimit()
{
    const uint64_t machine = Platform::GetTotalPhysicalMemory();
    return machine == 0 ? FALLBACK_LIMIT : machine / MACHINE_MEMORY_SHARE;
}

const std::shared_ptr<KeptMemory>& KeptMemory::Shared()
{
    static const std::shared_ptr<KeptMemory> kept =
        std::make_shared<KeptMemory>(Server::ParamsParser::Instance()->GetOption().keptMemory.value_or(DefaultLimit()));
    return kept;
}

void KeptMemory::LogDropped(size_t dropped, uint64_t keptNow) const
{
    uint64_t bytes = 0;
    uint64_t limit = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        bytes = bytes_;
        limit = limit_;
    }
    Server::ServerLog::Info("[Kept] ", dropped, " least recently used dropped to keep ", keptNow, " bytes: ", bytes,
                            " of ", limit, " bytes kept.");
}

void KeptMemory::NotAhead(Entry& entry)
{
    if (entry.aheadOf.empty()) {
        return;
    }
    const auto counted = aheadBytes_.find(entry.aheadOf);
    if (counted != aheadBytes_.end()) {
        counted->second -= std::min(counted->second, entry.bytes);
        if (counted->second == 0) {
            aheadBytes_.erase(counted);
        }
    }
    entry.aheadOf.clear();
}

void KeptMemory::Remove(Entries::iterator entry, Entries& removed)
{
    bytes_ -= entry->bytes;
    NotAhead(*entry);
    byKey_.erase(entry->key);
    removed.splice(removed.end(), entries_, entry);
}

void KeptMemory::MakeRoom(uint64_t room, Entries& dropped)
{
    while (bytes_ + room > limit_ && !entries_.empty()) {
        Remove(entries_.begin(), dropped);
    }
}

bool KeptMemory::Keep(const void* key, uint64_t bytes, std::function<void()> drop, const AheadOf* ahead)
{
    Entries dropped;
    Entries replaced;  // its drop is not called: the key keeps something new, or nothing
    bool kept = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (const auto found = byKey_.find(key); found != byKey_.end()) {
            Remove(found->second, replaced);
        }
        const bool aheadFits = ahead == nullptr || AheadBytesLocked(ahead->input) + bytes <= ahead->allowance;
        if (bytes <= limit_ && aheadFits) {
            MakeRoom(bytes, dropped);
            entries_.push_back({key, bytes, std::move(drop), ahead == nullptr ? std::string() : ahead->input});
            byKey_[key] = std::prev(entries_.end());
            bytes_ += bytes;
            if (ahead != nullptr) {
                aheadBytes_[ahead->input] += bytes;
            }
            most_ = std::max(most_, bytes_);
            kept = true;
        }
    }
    // Outside the lock: a drop lets go of what it keeps, which may keep or forget more.
    for (const Entry& entry : dropped) {
        entry.drop();
    }
    if (!dropped.empty()) {
        LogDropped(dropped.size(), kept ? bytes : 0);
    }
    return kept;
}

void KeptMemory::Touch(const void* key)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        NotAhead(*found->second);
        entries_.splice(entries_.end(), entries_, found->second);
    }
}

void KeptMemory::Forget(const void* key)
{
    Entries forgotten;
    std::lock_guard<std::mutex> guard(mutex_);
    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        Remove(found->second, forgotten);
    }
}

void KeptMemory::SetLimit(uint64_t limit)
{
    Entries dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        limit_ = limit;
        MakeRoom(0, dropped);
    }
    for (const Entry& entry : dropped) {
        entry.drop();
    }
}

uint64_t KeptMemory::Bytes() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return bytes_;
}

uint64_t KeptMemory::AheadBytesLocked(const std::string& input) const
{
    const auto found = aheadBytes_.find(input);
    return found == aheadBytes_.end() ? 0 : found->second;
}

uint64_t KeptMemory::AheadBytes(const std::string& input) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return AheadBytesLocked(input);
}

uint64_t KeptMemory::Limit() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return limit_;
}

uint64_t KeptMemory::MostBytes() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return most_;
}

void KeptMemory::ResetMost()
{
    std::lock_guard<std::mutex> guard(mutex_);
    most_ = bytes_;
}

}  // namespace Vorn::Module
