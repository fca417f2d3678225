#include "modules/import/trace/ChunkPieces.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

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

std::vector<std::pair<size_t, size_t>> CutChunkPieces(std::string_view text, size_t pieceBytes)
{
    const size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (pieceBytes == 0 || text.size() <= pieceBytes || first == std::string_view::npos || text[first] != '[') {
        return {{0, text.size()}};
    }
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t begin = 0;
    while (text.size() - begin > pieceBytes) {
        const size_t comma = NextEventSeparator(text, begin + pieceBytes);
        if (comma == std::string_view::npos) {
            break;
        }
        pieces.emplace_back(begin, comma);
        begin = comma + 1;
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

}  // namespace Vorn::Module::Timeline
