#include "modules/import/trace/ChunkPieces.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/ThreadPool.h"

namespace Vorn::Module::Timeline {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first comma at or after `from` that stands between a '}' and a '{'; npos when none.
size_t NextEventSeparator(std::string_view text, size_t from)
{
    while (from < text.size()) {
        const void* found = std::memchr(text.data() + from, ',', text.size() - from);
        if (found == nullptr) {
            return std::string_view::npos;
        }
        const size_t comma = static_cast<size_t>(static_cast<const char*>(found) - text.data());
        size_t before = comma;
        while (before > 0 && IsBlank(text[before - 1])) {
            --before;
        }
        size_t after = comma + 1;
        while (after < text.size() && IsBlank(text[after])) {
            ++after;
        }
        if (before > 0 && text[before - 1] == '}' && after < text.size() && text[after] == '{') {
            return comma;
        }
        from = comma + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> CutChunkPieces(std::string_view text, size_t pieceBytes,
                                                      size_t firstPieceBytes)
{
    const size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (pieceBytes == 0 || text.size() <= pieceBytes || first == std::string_view::npos || text[first] != '[') {
        return {{0, text.size()}};
    }
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t begin = 0;
    size_t size = firstPieceBytes == 0 ? pieceBytes : std::min(firstPieceBytes, pieceBytes);
    while (text.size() - begin > size) {
        const size_t comma = NextEventSeparator(text, begin + size);
        if (comma == std::string_view::npos) {
            break;
        }
        pieces.emplace_back(begin, comma);
        begin = comma + 1;
        size = std::min(size * 2, pieceBytes);
    }
    pieces.emplace_back(begin, text.size());
    return pieces;
}

std::string PieceText(std::string_view text, const std::vector<std::pair<size_t, size_t>>& pieces, size_t index)
{
    const auto [begin, end] = pieces.at(index);
    std::string piece;
    piece.reserve(end - begin + 2);
    if (index != 0) {
        piece += '[';
    }
    piece.append(text.substr(begin, end - begin));
    if (index + 1 != pieces.size()) {
        piece += ']';
    }
    return piece;
}

void RunOnHelpers(ThreadPool* pool, size_t helpers, size_t count, const std::function<void(size_t)>& work)
{
    struct Shared {
        std::atomic<size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        size_t done = 0;
        size_t count = 0;
        const std::function<void(size_t)>* work = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->work = &work;
    // `work` is called only for an item taken below `count`, and the caller waits for every
    // taken item: a helper that starts late finds nothing left and touches nothing else.
    const auto drain = [](Shared& state) {
        for (size_t item = state.next.fetch_add(1); item < state.count; item = state.next.fetch_add(1)) {
            try {
                (*state.work)(item);
            } catch (...) {
                // Counted all the same: an item left uncounted would keep the caller waiting.
            }
            const std::lock_guard<std::mutex> lock(state.mutex);
            if (++state.done == state.count) {
                state.finished.notify_all();
            }
        }
    };
    if (pool != nullptr) {
        for (size_t i = 0; i + 1 < count && i < helpers; ++i) {
            pool->AddHelperTask([shared, drain]() { drain(*shared); });
        }
    }
    drain(*shared);
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->finished.wait(lock, [&shared] { return shared->done == shared->count; });
}

namespace {

// The items of one in-order run. Claims and completions go under the mutex: a chunk has a
// dozen pieces or so, each parsed for milliseconds.
struct OrderedRun {
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;  // the first item not started; `count` once the run is stopped
    size_t count = 0;
    std::vector<char> finished;
    const std::function<void(size_t)>* work = nullptr;
    size_t helpersLeft = 0;  // helper tasks the run may still add
    size_t consumed = 0;
    size_t ahead = SIZE_MAX;
    size_t parked = 0;  // helpers that found the next item too far ahead, queued again as it comes near
};

bool WithinReach(const OrderedRun& run)
{
    return run.next - run.consumed < run.ahead;
}

// Takes the next unstarted item; false when none is left or it lies too far ahead (the helper
// is then parked).
bool ClaimItem(OrderedRun& run, size_t& item)
{
    const std::lock_guard<std::mutex> lock(run.mutex);
    if (run.next >= run.count) {
        return false;
    }
    if (!WithinReach(run)) {
        ++run.parked;
        return false;
    }
    item = run.next++;
    return true;
}

void RunItem(OrderedRun& run, size_t item)
{
    try {
        (*run.work)(item);
    } catch (...) {
        // Marked finished all the same: the consumer would wait for it forever.
    }
    const std::lock_guard<std::mutex> lock(run.mutex);
    run.finished[item] = 1;
    run.changed.notify_all();
}

// Returns once item `index` has finished, working on unstarted items up to it meanwhile; an
// item started by a helper is running, never queued, so waiting for it ends.
void FinishItem(OrderedRun& run, size_t index)
{
    std::unique_lock<std::mutex> lock(run.mutex);
    while (run.finished[index] == 0) {
        if (run.next <= index) {
            const size_t item = run.next++;
            lock.unlock();
            RunItem(run, item);
            lock.lock();
        } else {
            run.changed.wait(lock);
        }
    }
}

bool HasUnstartedItems(OrderedRun& run)
{
    const std::lock_guard<std::mutex> lock(run.mutex);
    return run.next < run.count;
}

bool TakeHelperSlot(OrderedRun& run)
{
    const std::lock_guard<std::mutex> lock(run.mutex);
    if (run.helpersLeft == 0 || run.next >= run.count) {
        return false;
    }
    --run.helpersLeft;
    return true;
}

// One item per turn, then back to the end of the queue: runs that share a pool take turns
// with their helpers. A helper that drained its run would leave the runs queued after it to
// their own callers, and ranks imported together would start writing one after another.
// Each helper that starts a turn adds one more while the run has slots and items left, so a
// run alone still gets all its helpers at once.
void QueueHelperTurn(ThreadPool& pool, const std::shared_ptr<OrderedRun>& run)
{
    pool.AddHelperTask([&pool, run]() {
        size_t item = 0;
        if (!ClaimItem(*run, item)) {
            return;
        }
        if (TakeHelperSlot(*run)) {
            QueueHelperTurn(pool, run);
        }
        RunItem(*run, item);
        if (HasUnstartedItems(*run)) {
            QueueHelperTurn(pool, run);
        }
    });
}

// Item `index` consumed: the parked helpers the items now within reach call for are queued again.
void Consumed(ThreadPool* pool, const std::shared_ptr<OrderedRun>& run, size_t index)
{
    size_t wake = 0;
    {
        const std::lock_guard<std::mutex> lock(run->mutex);
        run->consumed = index + 1;
        while (wake < run->parked && run->next + wake < run->count &&
               run->next + wake - run->consumed < run->ahead) {
            ++wake;
        }
        run->parked -= wake;
    }
    for (size_t i = 0; pool != nullptr && i < wake; ++i) {
        QueueHelperTurn(*pool, run);
    }
}

}  // namespace

size_t RunInOrderOnHelpers(ThreadPool* pool, size_t helpers, size_t count, const std::function<void(size_t)>& work,
                           const std::function<bool(size_t)>& consume, size_t ahead)
{
    auto run = std::make_shared<OrderedRun>();
    run->count = count;
    run->ahead = std::max<size_t>(ahead, 1);
    run->finished.assign(count, 0);
    run->work = &work;
    // A helper that starts after the run stopped claims nothing and touches nothing else.
    run->helpersLeft = count > 1 ? std::min(helpers, count - 1) : 0;
    if (pool != nullptr && TakeHelperSlot(*run)) {
        QueueHelperTurn(*pool, run);
    }
    size_t consumed = 0;
    while (consumed < count) {
        FinishItem(*run, consumed);
        if (!consume(consumed)) {
            break;
        }
        Consumed(pool, run, consumed);
        ++consumed;
    }
    std::unique_lock<std::mutex> lock(run->mutex);
    const size_t started = std::min(run->next, count);
    run->next = count;
    run->changed.wait(lock, [&run, started] {
        return std::all_of(run->finished.begin(), run->finished.begin() + static_cast<std::ptrdiff_t>(started),
                           [](char done) { return done != 0; });
    });
    return consumed;
}

}  // namespace Vorn::Module::Timeline
