#pragma once
// A chunk's text cut into pieces of whole events, so that the pieces parse on several threads
// while the events are still handled in the chunk's order.
//
//   "[{..},{..},{..},{..}]" with pieces of about 10 bytes
//     -> [0, 10) [11, 21) ...: the comma between two events belongs to no piece
//   PieceText(text, pieces, i) -> "[" + the piece's events + "]" (the first and last piece
//     keep the chunk's own '[' and ']', and whatever stands before and after them)
//
// A cut is placed at a ',' between a '}' and a '{' (blanks allowed around it). Such a comma may
// stand inside a string or inside an event's "args": then the piece before it ends inside that
// string or object and cannot parse, and the caller parses the whole chunk at once instead. A
// cut at a true boundary gives pieces that parse exactly when the whole text does.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vorn {
class ThreadPool;
}

namespace Vorn::Module::Timeline {

// About this many bytes of a chunk make one piece.
inline constexpr size_t CHUNK_PIECE_BYTES = 4194304;

// The first piece of a chunk: its events are written while the larger pieces after it parse.
inline constexpr size_t CHUNK_FIRST_PIECE_BYTES = 262144;

// Pieces parsed and prepared ahead of the one being written. The writer is the slower side, so
// a few keep it busy; every piece further ahead only waits in memory (a chunk that may not write
// yet had every piece of its own prepared, one prepared event taking several times its text).
inline constexpr size_t CHUNK_PIECES_AHEAD = 4;

// [begin, end) of each piece in `text`; one piece, the whole text, when the text is no array
// or not larger than `pieceBytes`. With `firstPieceBytes` below `pieceBytes`, the first piece
// is about that large and each next one twice the one before, up to `pieceBytes`.
std::vector<std::pair<size_t, size_t>> CutChunkPieces(std::string_view text, size_t pieceBytes,
                                                      size_t firstPieceBytes = 0);

// The text of piece `index` as an array of its own.
std::string PieceText(std::string_view text, const std::vector<std::pair<size_t, size_t>>& pieces, size_t index);

// Runs work(0) .. work(count - 1), each once, on the calling thread and on up to `helpers`
// tasks of `pool` (none when null), and returns once all have run. The calling thread takes
// the items no helper has taken, so it never waits for a task still queued: a pool whose
// threads all run such calls cannot deadlock. The helpers are the pool's helper tasks, which a
// task of the pool waiting in WaitHelping runs too. `work` reports its own failures: what it throws
// is dropped.
void RunOnHelpers(ThreadPool* pool, size_t helpers, size_t count, const std::function<void(size_t)>& work);

// As RunOnHelpers, and `consume(i)` is called on the calling thread for i = 0, 1, ... in order,
// each as soon as work(i) has returned, while later items are still being worked on; the
// calling thread works on the next unstarted item whenever the one it needs has not been
// started yet. The first `consume` that returns false stops the run: items not started by then
// never run. Returns once no item runs any more, with the number of items consumed. A helper
// works on one item per turn and then queues again behind the pool's other helpers, so runs
// that share a pool (the chunks of ranks imported together) get their items worked on side by
// side. No item is started more than `ahead` items past the last one consumed: what work(i)
// leaves for consume(i) waits in memory until then, and a consumer that waits (a chunk that
// may not write yet) holds no more than `ahead` items' worth.
size_t RunInOrderOnHelpers(ThreadPool* pool, size_t helpers, size_t count, const std::function<void(size_t)>& work,
                           const std::function<bool(size_t)>& consume, size_t ahead = SIZE_MAX);

}  // namespace Vorn::Module::Timeline
