#include "common/ParseStatusManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "common/TimeUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

namespace {

// Every change that can finish a file wakes the waiters; they also re-test this often, so
// no wait hangs on a missed wake-up.
constexpr auto kRecheckInterval = std::chrono::seconds(2);
// A wait this long is reported, and again after each further such stretch.
constexpr auto kReportInterval = std::chrono::seconds(60);

bool IsFileStateFinished(int32_t state)
{
    return state == ParseState::COMPLETED || state == ParseState::FAILED;
}

bool IsClusterStateFinished(int32_t state)
{
    return IsFileStateFinished(state) || state == ParseState::STOPPED;
}

bool IsPendingState(int32_t state)
{
    return state == ParseState::QUEUED || state == ParseState::RUNNING;
}

}  // namespace

ParseStatusManager& ParseStatusManager::Instance()
{
    static ParseStatusManager instance;
    return instance;
}

std::vector<std::function<void()>> ParseStatusManager::NotifyStateChanged()
{
    completion.notify_all();
    std::vector<std::function<void()>> finished;
    const auto waiting = std::partition(whenFinished.begin(), whenFinished.end(),
                                        [this](const auto& entry) { return !IsIdFinished(entry.first); });
    for (auto entry = waiting; entry != whenFinished.end(); ++entry) {
        finished.push_back(std::move(entry->second));
    }
    whenFinished.erase(waiting, whenFinished.end());
    return finished;
}

void ParseStatusManager::RunFinished(std::vector<std::function<void()>> calls)
{
    for (const auto& call : calls) {
        call();
    }
}

void ParseStatusManager::WhenParseFinished(const std::string& id, std::function<void()> then)
{
    {
        std::unique_lock<std::shared_mutex> guard(lock);
        if (!IsIdFinished(id)) {
            whenFinished.emplace_back(id, std::move(then));
            return;
        }
    }
    then();
}

void ParseStatusManager::SetStatus(const std::string& id, int32_t state)
{
    std::vector<std::function<void()>> finished;
    {
        std::unique_lock<std::shared_mutex> guard(lock);
        cards.erase(id);
        statuses[id] = state;
        finished = NotifyStateChanged();
    }
    RunFinished(std::move(finished));
}

int32_t ParseStatusManager::GetStatus(const std::string& id)
{
    std::shared_lock<std::shared_mutex> guard(lock);
    const auto found = statuses.find(id);
    return found == statuses.end() ? ParseState::NONE : found->second;
}

bool ParseStatusManager::TryStart(const std::string& id)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    cards.erase(id);
    const auto found = statuses.find(id);
    if (found == statuses.end() || found->second != ParseState::QUEUED) {
        return false;
    }
    found->second = ParseState::RUNNING;
    return true;
}

bool ParseStatusManager::SetCompleted(const std::string& id)
{
    std::vector<std::function<void()>> finished;
    {
        std::unique_lock<std::shared_mutex> guard(lock);
        cards.erase(id);
        const auto found = statuses.find(id);
        if (found == statuses.end() ||
            (found->second != ParseState::RUNNING && found->second != ParseState::STOPPED)) {
            return false;
        }
        found->second = ParseState::COMPLETED;
        finished = NotifyStateChanged();
    }
    RunFinished(std::move(finished));
    return true;
}

void ParseStatusManager::CompleteIfStopped(const std::string& id)
{
    std::vector<std::function<void()>> finished;
    {
        std::unique_lock<std::shared_mutex> guard(lock);
        const auto found = statuses.find(id);
        if (found == statuses.end() || found->second != ParseState::STOPPED) {
            return;
        }
        found->second = ParseState::COMPLETED;
        finished = NotifyStateChanged();
    }
    RunFinished(std::move(finished));
}

int32_t ParseStatusManager::TakeFinalStatus(const std::string& id)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    cards.erase(id);
    const auto found = statuses.find(id);
    if (found == statuses.end()) {
        return ParseState::NONE;
    }
    const int32_t previous = found->second;
    if (!IsFileStateFinished(previous)) {
        found->second = ParseState::STOPPED;
    }
    return previous;
}

void ParseStatusManager::CloseFinished()
{
    std::unique_lock<std::shared_mutex> guard(lock);
    cards.clear();
    for (auto& [id, state] : statuses) {
        if (!IsFileStateFinished(state)) {
            state = ParseState::STOPPED;
        }
    }
}

void ParseStatusManager::Reset()
{
    std::unique_lock<std::shared_mutex> guard(lock);
    statuses.clear();
    cards.clear();
    clusterStatuses.clear();
    whenFinished.clear();
    completion.notify_all();
}

void ParseStatusManager::Forget(const std::vector<std::string>& ids)
{
    std::vector<std::function<void()>> finished;
    {
        std::unique_lock<std::shared_mutex> guard(lock);
        for (const std::string& id : ids) {
            for (const std::string& key :
                 {id, std::string(KERNEL_PARSE_PREFIX) + id, std::string(MEMORY_PARSE_PREFIX) + id}) {
                statuses.erase(key);
                cards.erase(key);
            }
        }
        finished = NotifyStateChanged();
    }
    RunFinished(std::move(finished));
}

bool ParseStatusManager::IsKeyFinished(const std::string& key) const
{
    const auto found = statuses.find(key);
    return found == statuses.end() || IsFileStateFinished(found->second);
}

bool ParseStatusManager::IsIdFinished(const std::string& id) const
{
    return IsKeyFinished(id) && IsKeyFinished(std::string(KERNEL_PARSE_PREFIX) + id) &&
           IsKeyFinished(std::string(MEMORY_PARSE_PREFIX) + id);
}

bool ParseStatusManager::IsParseFinished(const std::string& id)
{
    std::shared_lock<std::shared_mutex> guard(lock);
    return IsIdFinished(id);
}

bool ParseStatusManager::WaitUntilFinished(std::unique_lock<std::shared_mutex>& guard,
                                           const std::vector<std::string>& ids,
                                           std::chrono::steady_clock::time_point deadline)
{
    const auto allFinished = [this, &ids]() {
        return std::all_of(ids.begin(), ids.end(), [this](const std::string& id) { return IsIdFinished(id); });
    };
    auto reportAt = std::chrono::steady_clock::now() + kReportInterval;
    while (!allFinished()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto step = std::min<std::chrono::steady_clock::duration>(kRecheckInterval, deadline - now);
        completion.wait_until(guard, std::chrono::system_clock::now() + step);
        if (std::chrono::steady_clock::now() >= reportAt) {
            reportAt += kReportInterval;
            Server::ServerLog::Warn("[ParseStatus] Still waiting for the parse of % file(s) to finish.",
                                    static_cast<uint64_t>(ids.size()));
        }
    }
    return true;
}

void ParseStatusManager::WaitParseFinished(const std::vector<std::string>& ids)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    WaitUntilFinished(guard, ids, std::chrono::steady_clock::time_point::max());
}

bool ParseStatusManager::WaitParseFinishedFor(const std::vector<std::string>& ids, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    return WaitUntilFinished(guard, ids, std::chrono::steady_clock::now() + timeout);
}

int32_t ParseStatusManager::FindUnfinished(std::string& pending)
{
    constexpr int32_t kPending = 0;
    constexpr int32_t kNothingPending = 1;
    std::shared_lock<std::shared_mutex> guard(lock);
    for (const auto& [id, card] : cards) {
        if (!card.filePaths.empty()) {
            pending = card.filePaths.front();
            return kPending;
        }
    }
    for (const auto& [id, state] : statuses) {
        if (IsPendingState(state)) {
            pending = id;
            return kPending;
        }
    }
    for (const auto& [key, state] : clusterStatuses) {
        if (IsPendingState(state)) {
            pending = key;
            return kPending;
        }
    }
    return kNothingPending;
}

size_t ParseStatusManager::CountHeldCards()
{
    std::shared_lock<std::shared_mutex> guard(lock);
    return static_cast<size_t>(std::count_if(cards.begin(), cards.end(),
                                             [](const auto& entry) { return !entry.second.filePaths.empty(); }));
}

void ParseStatusManager::SetParseCard(const std::string& id, const ParseCardInfo& card)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    cards[id] = card;
}

ParseCardInfo ParseStatusManager::GetParseCard(const std::string& id)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    return cards[id];
}

std::string ParseStatusManager::NewClusterKey(const std::string& base)
{
    static std::atomic<uint64_t> sequence{0};
    return base + TimeUtil::GetCurrentTimeText(TimeUtil::TIME_FORMAT_LONG) + "#" + std::to_string(++sequence);
}

bool ParseStatusManager::UpdateClusterStatus(const std::string& key, int32_t state)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    const auto found = clusterStatuses.find(key);
    switch (state) {
        case ParseState::QUEUED:
            return clusterStatuses.emplace(key, state).second;
        case ParseState::RUNNING:
            if (found == clusterStatuses.end() || found->second != ParseState::QUEUED) {
                return false;
            }
            found->second = state;
            return true;
        case ParseState::COMPLETED:
        case ParseState::FAILED:
        case ParseState::STOPPED:
            if (found == clusterStatuses.end() || !IsPendingState(found->second)) {
                return false;
            }
            found->second = state;
            return true;
        default:
            return false;
    }
}

bool ParseStatusManager::IsClusterFinished(const std::string& key)
{
    std::shared_lock<std::shared_mutex> guard(lock);
    const auto found = clusterStatuses.find(key);
    return found == clusterStatuses.end() || IsClusterStateFinished(found->second);
}

bool ParseStatusManager::IsAnyClusterParsePending()
{
    std::shared_lock<std::shared_mutex> guard(lock);
    return std::any_of(clusterStatuses.begin(), clusterStatuses.end(),
                       [](const auto& entry) { return IsPendingState(entry.second); });
}

void ParseStatusManager::EraseClusterStatuses(const std::string& text)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    std::erase_if(clusterStatuses, [&text](const auto& entry) { return entry.first.find(text) != std::string::npos; });
}

void ParseStatusManager::SetImportResponded()
{
    std::lock_guard<std::mutex> guard(respondedMutex);
    importResponded = true;
    respondedCondition.notify_all();
}

void ParseStatusManager::ClearImportResponded()
{
    std::lock_guard<std::mutex> guard(respondedMutex);
    importResponded = false;
}

void ParseStatusManager::WaitImportResponded()
{
    std::unique_lock<std::mutex> guard(respondedMutex);
    respondedCondition.wait(guard, [this]() { return importResponded.load(); });
}

bool ParseStatusManager::WaitImportRespondedFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(respondedMutex);
    return respondedCondition.wait_for(guard, timeout, [this]() { return importResponded.load(); });
}

uint64_t ParseStatusManager::AdvanceImportGeneration()
{
    std::lock_guard<std::mutex> guard(respondedMutex);
    const uint64_t advanced = ++importGeneration;
    respondedCondition.notify_all();
    return advanced;
}

bool ParseStatusManager::WaitImportRespondedOrSupersededFor(uint64_t generation, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(respondedMutex);
    return respondedCondition.wait_for(guard, timeout, [this, generation]() {
        return importResponded.load() || importGeneration.load() != generation;
    });
}

}  // namespace Vorn::Module
