/*
 * Turns a byte range of a JSON trace file into database rows. ParseEvents reads the range and cuts
 * its text into pieces; helper tasks parse each piece and prepare its events as self-contained
 * records, which are then handled strictly in file order by the handler registered for their
 * phase. Handlers fill in track ids and end times and hand the rows to the database, which is
 * flushed at the end of the call. If a piece does not parse alone, it and everything after it are
 * parsed as one list; if no piece could be handled, the whole text is. Init has to run before
 * ParseEvents, and SetSimulationMode between the two, because Init switches that mode off.
 * Preparing is const and writes only to its own piece, whereas handling changes the track cache,
 * the pending halves and the counts.
 */
#include "modules/import/trace/EventParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "common/WorkerThreads.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "modules/import/trace/JsonTraceSplitter.h"
#include "modules/import/trace/SliceEventBuilders.h"
#include "modules/import/trace/ThreadJsonPools.h"
#include "modules/import/trace/TraceEventBuilders.h"
#include "modules/import/trace/TraceEventFactory.h"
#include "modules/import/trace/TraceValueReaders.h"
#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr size_t DOCUMENT_STACK_CAPACITY = 1024;
constexpr std::string_view MEMORY_EVENT_NAME = "[memory]";

// Names whose begin and end halves are paired through pendingSet. The match is exact and
// case-sensitive, and a half with a name in neither this list nor the next is dropped by
// PairSimulationHalf.
constexpr std::array<std::string_view, 4> SET_TYPE_NAMES = {"SET_FLAG", "set_event", "SET_INTRA_BLOCK",
                                                           "SET_INTRA_BLOCKI"};
constexpr std::array<std::string_view, 4> WAIT_TYPE_NAMES = {"WAIT_FLAG", "wait_event", "WAIT_INTRA_BLOCK",
                                                            "WAIT_INTRA_BLOCKI"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& names, const std::string& name)
{
    for (const std::string_view candidate : names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}

// start + duration; a sum past the signed 64-bit range stays at its end.
int64_t SaturatingAdd(int64_t start, int64_t duration)
{
    int64_t sum = 0;
    if (!__builtin_add_overflow(start, duration, &sum)) {
        return sum;
    }
    // A signed sum can overflow only when both operands have the same sign, so the sign of the
    // duration tells which end was passed: a start 5 below the maximum plus 10 gives the maximum.
    return duration > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

bool NameIs(const rapidjson::Value& event, std::string_view expected)
{
    const rapidjson::Value* name = FindMemberValue(event, "name");
    return name != nullptr && name->IsString() && std::string_view(name->GetString()) == expected;
}

void AppendLengthPrefixed(std::string& key, const std::string& text)
{
    // A 64-bit size has at most 20 digits, so to_chars cannot run out of room and its error code
    // needs no check. It writes no terminator, which is why the end pointer is passed to append.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof(digits), text.size());
    key.append(digits, written.ptr);
    key += ':';
    key += text;
}

// At most this many pool tasks help with one chunk's pieces.
size_t PieceHelpers()
{
    const size_t processors = Module::ProcessorCount();
    // One fewer than the processors, since the thread that runs the chunk can parse pieces too; 8
    // processors give 7 helpers, and a single processor still gives 1.
    return processors > 1 ? processors - 1 : 1;
}

// The first byte of piece `index` in the chunk's text: its '[' stands where the comma before
// it was.
size_t PieceShift(const std::vector<std::pair<size_t, size_t>>& pieces, size_t index)
{
    // Adding the shift to an offset in the piece's own text gives the chunk offset. For a later
    // piece that begins at 500 the shift is 499, so its first event, at offset 1 after the '[',
    // maps back to 500.
    return index == 0 ? 0 : pieces[index].first - 1;
}

// The chunk-text offset of element `element` of a list whose text is `listText` and which
// starts at `shift`, the events of `skipped` (not in the list's document) not counted.
size_t ElementOffset(std::string_view listText, size_t shift, size_t element, const std::vector<SkippedEvent>* skipped)
{
    const auto ranges = ArrayElementRanges(listText);
    if (!ranges.has_value()) {
        // Without element ranges the best position left is the start of the list, which is also
        // the answer when the element is not found.
        return shift;
    }
    size_t index = 0;
    for (const auto& [begin, end] : *ranges) {
        // Skipped events carry chunk offsets, so the shift has to be added before the two are
        // compared.
        const size_t offset = begin + shift;
        const bool leftOut = skipped != nullptr && std::any_of(skipped->begin(), skipped->end(),
                                                               [offset](const SkippedEvent& event) {
                                                                   return event.offset == offset;
                                                               });
        if (leftOut) {
            continue;
        }
        // The index advances only for elements the document holds. With three elements of which
        // the second was skipped, element 1 is the third one in the text.
        if (index++ == element) {
            return offset;
        }
    }
    return shift;
}

// A name the builders read as "" (a member of the wrong type) becomes the mended text; a
// counter's series keeps its "[id]".
template <typename Record>
void MendName(Record& record, const std::string& name)
{
    std::visit(
        [&name](auto& held) {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, Trace::Slice> || std::is_same_v<Held, Trace::Flow> ||
                          std::is_same_v<Held, Trace::Counter>) {
                // Inserting in front covers both cases: an empty name becomes the mended text, and
                // a counter read as "[7]" becomes that text followed by "[7]". Metadata and an
                // empty record are left alone.
                held.name.insert(0, name);
            }
        },
        record);
}

// Sets the thread's timestamp offset for the events of one chunk, and back to what it was on
// the way out, also when a builder throws (a piece prepared by the chunk's own thread nests).
class TimestampOffsetScope {
public:
    explicit TimestampOffsetScope(int64_t offset) : previous(GetTimestampOffset()) { SetTimestampOffset(offset); }
    TimestampOffsetScope(const TimestampOffsetScope&) = delete;
    TimestampOffsetScope& operator=(const TimestampOffsetScope&) = delete;
    ~TimestampOffsetScope() { SetTimestampOffset(previous); }

private:
    int64_t previous;
};

// The record a handler takes; null for none.
Trace::Event* RecordOf(std::variant<std::monostate, Trace::Slice, Trace::Flow, Trace::Counter, Trace::MetaData>& record)
{
    // The pointer leads into the variant itself, so it is good only while the variant lives and
    // holds the same alternative.
    return std::visit(
        [](auto& held) -> Trace::Event* {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
                return nullptr;
            } else {
                return &held;
            }
        },
        record);
}

// Empties the thread's JSON pool once the chunk's document is gone.
class PoolReset {
public:
    explicit PoolReset(ThreadJsonPools::Pool& pool) : pool(pool) {}
    PoolReset(const PoolReset&) = delete;
    PoolReset& operator=(const PoolReset&) = delete;
    ~PoolReset() { pool.Clear(); }

private:
    ThreadJsonPools::Pool& pool;
};

// Throws away what an unsuccessful chunk left in its connection's buffers, so that neither
// the next borrower's flush nor the connection's destructor writes it.
class DiscardUnlessDone {
public:
    explicit DiscardUnlessDone(TextTraceDatabase& database) : database(database) {}
    DiscardUnlessDone(const DiscardUnlessDone&) = delete;
    DiscardUnlessDone& operator=(const DiscardUnlessDone&) = delete;
    ~DiscardUnlessDone()
    {
        // Runs on every way out, early returns and exceptions included, so a new failure path
        // needs no cleanup of its own. Done is to be called only after the flush has succeeded.
        if (!done) {
            database.DiscardPending();
        }
    }
    void Done() { done = true; }

private:
    TextTraceDatabase& database;
    bool done = false;
};

// The connection writes its full batches on a thread of its own while the chunk's events are
// handled; every write handed over has ended once the scope is left.
class WriteBehindScope {
public:
    explicit WriteBehindScope(TextTraceDatabase& database) : database(database) { database.StartWriteBehind(); }
    WriteBehindScope(const WriteBehindScope&) = delete;
    WriteBehindScope& operator=(const WriteBehindScope&) = delete;
    ~WriteBehindScope() { database.StopWriteBehind(); }

private:
    TextTraceDatabase& database;
};

}  // namespace

// Makes the parser ready for a file and can be called again to reuse it for another. A null
// database is accepted here, but ParseEvents then fails.
void EventParser::Init(const std::string& path, const std::string& id, std::shared_ptr<TextTraceDatabase> db)
{
    filePath = path;
    fileId = id;
    // Track ids are looked up under this key, which starts out as the file id.
    laneKey = id;
    errorMessage.clear();
    count = 0;
    ignoredCount = 0;
    simulationSlices = 0;
    unnamedSimulationSlices = 0;
    simulationMode = false;
    database = std::move(db);
    if (database) {
        database->ClearWriteError();
    }
    handlers.clear();
    // Cached ids belong to the previous laneKey, which is not part of the cache key, so they must
    // not survive a change of file.
    trackCache.clear();
    pendingTracks.clear();
    pendingSet.clear();
    pendingWait.clear();
    // An earlier gate is dropped without being called; one meant for this file has to be set after
    // Init.
    rowGate = nullptr;
    ServerLog::Info("Init event parser. fileId:", fileId);
    RegisterHandlers();
    reader = std::make_unique<FileReader>();
}

// Preparing reads this flag from several threads at once, so it must not change while ParseEvents
// runs.
void EventParser::SetSimulationMode(bool flag)
{
    simulationMode = flag;
}

// The text stays until the next failure replaces it or Init clears it. A chunk that ends because
// its file is no longer in the RUNNING state returns false without setting a message.
std::string EventParser::GetErrorMessage() const
{
    return errorMessage;
}

// Maps a phase to its handler. In simulation mode PrepareEvent puts "S" in front of the event's
// phase, so "X" finds the "SX" row and "B" the "SB" row. A phase with no row is counted as
// ignored.
void EventParser::RegisterHandlers()
{
    handlers.emplace("M", &EventParser::OnMetaData);
    handlers.emplace("SM", &EventParser::OnMetaData);
    handlers.emplace("X", &EventParser::OnSlice);
    handlers.emplace("I", &EventParser::OnSlice);
    handlers.emplace("C", &EventParser::OnCounter);
    handlers.emplace("SC", &EventParser::OnCounter);
    handlers.emplace("s", &EventParser::OnFlow);
    handlers.emplace("t", &EventParser::OnFlow);
    handlers.emplace("f", &EventParser::OnFlow);
    handlers.emplace("SX", &EventParser::OnSimulationSlice);
    handlers.emplace("SB", &EventParser::OnSimulationBegin);
    handlers.emplace("SE", &EventParser::OnSimulationEnd);
    handlers.emplace("Ss", &EventParser::OnSimulationFlow);
    handlers.emplace("St", &EventParser::OnSimulationFlow);
}

// Handles one chunk; start and end both 0 stand for the whole file. It succeeds only if every
// event was handled and the flush reported no write error.
bool EventParser::ParseEvents(int64_t start, int64_t end)
{
    if (!database || !reader) {
        FailChunk("Event parser has no database. ");
        return false;
    }
    // Declared before the write-behind scope and therefore destroyed after it: background writing
    // has ended by the time the pending records are discarded.
    DiscardUnlessDone discard(*database);
    chunkStart = start;
    chunkEnd = end;
    // The connection's pending records are flushed or discarded at the end of every call.
    pendingTracks.clear();
    database->PrepareAllStatements();
    const WriteBehindScope writeBehind(*database);
    const std::string text = reader->ReadJsonArray(filePath, start, end);
    if (text.empty()) {
        errorMessage = "Failed to read file when parse. file path is: " + filePath;
        ServerLog::Error("Event parser failed to read buffer. fileId:", fileId);
        return false;
    }
    if (!ParseAndDispatch(text)) {
        return false;
    }
    PassRowGate();
    // Has to come after the last event, when the unmatched halves are known, and before the flush,
    // because completed pairs add further slices.
    MatchPendingAcrossChunks();
    database->FlushAll();
    // Batches are written on another thread while events are handled, so a failed write is noticed
    // here, after the flush, rather than at the call that added the row.
    if (database->HasWriteError()) {
        FailChunk("Failed to write trace data. " + database->GetWriteErrorMessage());
        return false;
    }
    ServerLog::Info("Event Parser. fileId:", fileId, " Parse ", start, " to ", end, ". Count:", count,
                    ", ignore Count:", ignoredCount);
    discard.Done();
    return true;
}

// The state of one piece. A single task fills it, and it is read once that task is done. The pool
// stays null when the chunk's own thread did the parsing, as the document then lives in that
// thread's pool.
struct EventParser::ParsedPiece {
    bool parsed = false;
    ChunkParseError error;              // when not parsed; its offset in the chunk text
    std::vector<SkippedEvent> skipped;  // offsets in the chunk text
    std::unique_ptr<ThreadJsonPools::Pool> pool;  // a helper's; declared first, destroyed last
    std::unique_ptr<rapidjson::Document> document;
    // Once prepared: the events that have a handler, in order, and the piece's counts.
    std::vector<PreparedEvent> events;
    EventCounts counts;
};

// Tries the pieces first. NOT_TAKEN guarantees that no event has been handled yet, so parsing the
// whole text afterwards cannot store an event twice.
bool EventParser::ParseAndDispatch(const std::string& text)
{
    const PieceRoad road = ParseAndDispatchPieces(text);
    if (road != PieceRoad::NOT_TAKEN) {
        return road == PieceRoad::SUCCEEDED;
    }
    const std::shared_ptr<ThreadJsonPools::Pool> pool = ThreadJsonPools::Instance().GetPool();
    // Declared before the document so that it is destroyed after it; clearing the pool earlier
    // would pull the memory from under the document's values.
    const PoolReset reset(*pool);
    rapidjson::Document document(pool.get(), DOCUMENT_STACK_CAPACITY);
    std::vector<SkippedEvent> skipped;
    ChunkParseError error;
    if (!ParseTraceChunk(text, document, &skipped, &error)) {
        FailChunk(NotJsonMessage(text, error));
        return false;
    }
    LogSkipped(skipped);
    if (!document.IsArray()) {
        errorMessage = "json is not an array.";
        ServerLog::Error("Event Parser. json is not an array. fileId:", fileId);
        return false;
    }
    return DispatchEvents(document, ListPlace{text, 0, &skipped});
}

// Expects offsets in the chunk's text, not in a piece's. Each event is also recorded as a finding,
// because it never reaches the document and PrepareEvent cannot count it.
void EventParser::LogSkipped(const std::vector<SkippedEvent>& skipped)
{
    for (const SkippedEvent& event : skipped) {
        const int64_t at = FileByte(event.offset);
        ServerLog::Warn("Skipped the event \"", event.name, "\" at byte ", at, " of ", filePath,
                        ": it nests deeper than ", JsonUtil::MAX_JSON_DEPTH, " levels.");
        FieldFinding finding;
        finding.verdict = FieldVerdict::LEFT_OUT;
        finding.tooDeep = true;
        findings.Add(finding, at);
    }
}

int64_t EventParser::FileByte(size_t chunkOffset) const
{
    // A ranged chunk's text starts with the '[' the reader put before the file's bytes.
    const bool wholeFile = chunkStart == 0 && chunkEnd == 0;
    // For a chunk starting at byte 1000, text offset 1 is the first byte after the added '[' and
    // gives 1 + 1000 - 1 = 1000. For a whole file the offset already is the file byte.
    return static_cast<int64_t>(chunkOffset) + (wholeFile ? 0 : chunkStart - 1);
}

// Adds one list's counts to the parser's totals. Finding the byte of an element means scanning the
// list's text again, so that is done only for the first finding, and not at all when nothing was
// left out or mended.
void EventParser::TakeCounts(const EventCounts& counts, const ListPlace& place)
{
    count += counts.handled;
    ignoredCount += counts.ignored;
    if (counts.leftOut == 0 && counts.mended == 0) {
        return;
    }
    FileFindings list;
    list.leftOut = counts.leftOut;
    list.mended = counts.mended;
    if (counts.first.has_value()) {
        list.first = counts.first;
        list.firstByte = FileByte(ElementOffset(place.text, place.shift, counts.firstElement, place.skipped));
    }
    findings.Merge(list);
}

// Returns NOT_TAKEN when nothing was handled, SUCCEEDED when the chunk is complete, and FAILED
// when handling stopped or the remaining text is not valid.
EventParser::PieceRoad EventParser::ParseAndDispatchPieces(const std::string& text)
{
    std::vector<std::pair<size_t, size_t>> cuts = CutChunkPieces(text, pieceBytes, firstPieceBytes);
    if (cuts.size() < 2) {
        return PieceRoad::NOT_TAKEN;
    }
    // Pieces this thread parses go to its own pool, whose pages earlier chunks warmed; a
    // helper's piece gets a pool of its own, which the piece's document outlives the task in.
    const std::shared_ptr<ThreadJsonPools::Pool> ownPool = ThreadJsonPools::Instance().GetPool();
    // Outlives the pieces vector declared below, so documents parsed into this thread's pool are
    // gone before it is cleared.
    const PoolReset reset(*ownPool);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<ParsedPiece> pieces(cuts.size());
    // Probed once here and passed along, because the offset is set per thread and each task has to
    // set it for itself.
    const int64_t timestampOffset = ProbeTraceFileHead(filePath);
    const auto parse = [&](size_t index) {
        ParsedPiece& piece = pieces[index];
        // An exception is turned into an unparsed piece, so it takes the same path as a bad cut:
        // the text from this piece on is parsed again in one go.
        try {
            if (std::this_thread::get_id() != caller) {
                piece.pool = std::make_unique<ThreadJsonPools::Pool>(ThreadJsonPools::POOL_BLOCK_BYTES);
            }
            ParseAndPreparePiece(text, cuts, index, piece.pool ? *piece.pool : *ownPool, timestampOffset, piece);
        } catch (const std::exception& exception) {
            ServerLog::Warn("Event parser. A piece of the chunk failed to parse. fileId:", fileId,
                            ", error:", exception.what());
            // Needed because parsing may have succeeded before preparing an event threw; a
            // half-prepared piece must not be handled.
            piece.parsed = false;
        }
        // The prepared events own their texts: the piece's JSON memory can go.
        piece.document.reset();
        piece.pool.reset();
    };
    // Sets the offset on this thread too, for DispatchRestOfChunk, which prepares events here
    // without probing the file again.
    const TimestampOffsetScope offset(timestampOffset);
    // Each piece's events are handled as soon as it and every piece before it are prepared,
    // while the later pieces still parse. A piece that parses ends at a true event boundary (a
    // cut inside a string or an event leaves the piece before it unclosed), so the pieces
    // handled are exactly the chunk's first events.
    bool dispatchFailed = false;
    const size_t handled = RunInOrderOnHelpers(piecePool, PieceHelpers(), cuts.size(), parse, [&](size_t index) {
        ParsedPiece& piece = pieces[index];
        // Returning false ends the run, so later pieces are not handled even if they parsed; the
        // events would otherwise be stored out of order.
        if (!piece.parsed) {
            return false;
        }
        LogSkipped(piece.skipped);
        // The piece's text is rebuilt only if a finding has to be located in it.
        const std::string pieceText = piece.counts.first.has_value() ? PieceText(text, cuts, index) : std::string();
        TakeCounts(piece.counts, ListPlace{pieceText, PieceShift(cuts, index), &piece.skipped});
        // Called once a piece is ready and before its first row is added, so parsing and preparing
        // do not wait for the gate.
        PassRowGate();
        if (!HandlePreparedList(piece.events)) {
            // Tells a stop by the file's state apart from a piece that did not parse. Both end the
            // run early, but only the second may be tried again.
            dispatchFailed = true;
            return false;
        }
        // Assigning a new vector gives the memory back at once, whereas clear() would keep the
        // capacity until the whole chunk is finished.
        piece.events = std::vector<PreparedEvent>();
        return true;
    }, CHUNK_PIECES_AHEAD);
    if (dispatchFailed) {
        return PieceRoad::FAILED;
    }
    if (handled == cuts.size()) {
        return PieceRoad::SUCCEEDED;
    }
    // The pieces parsed after the one that did not are parsed again with the rest.
    for (size_t index = handled; index < pieces.size(); ++index) {
        pieces[index].events = std::vector<PreparedEvent>();
    }
    if (handled == 0) {
        return PieceRoad::NOT_TAKEN;
    }
    return DispatchRestOfChunk(text, std::move(cuts), handled, *ownPool);
}

// Takes over from the first piece that was not handled. With four cuts and first = 2, pieces 0 and
// 1 stay as they are, cut 2 is stretched to the end of the text and cut 3 is dropped. If that
// stretch does not parse either, the chunk itself is at fault and fails.
EventParser::PieceRoad EventParser::DispatchRestOfChunk(const std::string& text,
                                                        std::vector<std::pair<size_t, size_t>> cuts, size_t first,
                                                        ThreadJsonPools::Pool& pool)
{
    // A cut fell inside an event: the events from the first piece not handled on parse as one.
    ServerLog::Info("Event parser. Piece ", first, " of ", cuts.size(), " does not parse alone; the rest of the chunk is "
                    "parsed at once. fileId:", fileId);
    cuts[first].second = text.size();
    cuts.resize(first + 1);
    ParsedPiece rest;
    ParsePiece(text, cuts, first, pool, rest);
    if (!rest.parsed) {
        FailChunk(NotJsonMessage(text, rest.error));
        return PieceRoad::FAILED;
    }
    LogSkipped(rest.skipped);
    const std::string restText = PieceText(text, cuts, first);
    // Calls DispatchEventList directly: the caller has already set the timestamp offset, and the
    // gate was passed with the first handled piece.
    return DispatchEventList(*rest.document, ListPlace{restText, PieceShift(cuts, first), &rest.skipped})
               ? PieceRoad::SUCCEEDED
               : PieceRoad::FAILED;
}

// Runs on several threads at once, so it may write only to its own piece and pool. On success the
// skipped offsets, and on failure the error offset, are moved from the piece's text to the
// chunk's.
void EventParser::ParsePiece(const std::string& text, const std::vector<std::pair<size_t, size_t>>& pieces,
                             size_t index, ThreadJsonPools::Pool& pool, ParsedPiece& piece) const
{
    piece.document = std::make_unique<rapidjson::Document>(&pool, DOCUMENT_STACK_CAPACITY);
    {
        // This text ends with the block, so nothing the piece keeps may point into it.
        const std::string pieceText = PieceText(text, pieces, index);
        if (!ParseTraceChunk(pieceText, *piece.document, &piece.skipped, &piece.error) ||
            !piece.document->IsArray()) {
            piece.error.offset += PieceShift(pieces, index);
            return;
        }
    }
    const size_t shift = PieceShift(pieces, index);
    for (SkippedEvent& event : piece.skipped) {
        event.offset += shift;
    }
    piece.parsed = true;
}

// Leaves the piece unprepared if it did not parse. The offset is set after parsing and before the
// first event is built, and goes back to its previous value afterwards.
void EventParser::ParseAndPreparePiece(const std::string& text, const std::vector<std::pair<size_t, size_t>>& pieces,
                                       size_t index, ThreadJsonPools::Pool& pool, int64_t timestampOffset,
                                       ParsedPiece& piece) const
{
    ParsePiece(text, pieces, index, pool, piece);
    if (!piece.parsed) {
        return;
    }
    const TimestampOffsetScope offset(timestampOffset);
    // An upper bound, since events without a handler are not kept.
    piece.events.reserve(piece.document->Size());
    size_t element = 0;
    for (const rapidjson::Value& event : piece.document->GetArray()) {
        // The element number also advances for events that are not kept, because ElementOffset
        // counts every element of the document.
        PreparedEvent prepared = PrepareEvent(event, element++, piece.counts);
        if (prepared.handler != nullptr) {
            piece.events.push_back(std::move(prepared));
        }
    }
}

bool EventParser::DispatchEvents(const rapidjson::Value& events, const ListPlace& place)
{
    const TimestampOffsetScope offset(ProbeTraceFileHead(filePath));
    PassRowGate();
    return DispatchEventList(events, place);
}

// Prepares and handles events one by one, checking the file's state before each, so a stop takes
// effect within one event. The counts gathered up to then are taken even when it stops. An empty
// list succeeds.
bool EventParser::DispatchEventList(const rapidjson::Value& events, const ListPlace& place)
{
    ParseStatusManager& status = ParseStatusManager::Instance();
    EventCounts counts;
    size_t element = 0;
    bool running = true;
    for (const rapidjson::Value& event : events.GetArray()) {
        running = status.GetStatus(fileId) == ParseState::RUNNING;
        if (!running) {
            break;
        }
        PreparedEvent prepared = PrepareEvent(event, element++, counts);
        HandlePrepared(prepared);
    }
    TakeCounts(counts, place);
    return running;
}

// Returns false as soon as the file is no longer RUNNING; the events after that point are not
// handled. An empty list succeeds without looking at the state.
bool EventParser::HandlePreparedList(std::vector<PreparedEvent>& events)
{
    ParseStatusManager& status = ParseStatusManager::Instance();
    for (PreparedEvent& prepared : events) {
        if (status.GetStatus(fileId) != ParseState::RUNNING) {
            return false;
        }
        HandlePrepared(prepared);
    }
    return true;
}

// Decides what becomes of one event without touching the database, so helpers can run it. A result
// without a handler means there is nothing to store.
EventParser::PreparedEvent EventParser::PrepareEvent(const rapidjson::Value& event, size_t element,
                                                     EventCounts& counts) const
{
    PreparedEvent prepared;
    // Simulation traces keep their own rules; elements that are not objects are skipped there.
    const FieldFinding finding = simulationMode ? FieldFinding() : CheckEventFields(event);
    if (finding.verdict != FieldVerdict::SOUND) {
        ++(finding.verdict == FieldVerdict::LEFT_OUT ? counts.leftOut : counts.mended);
        if (!counts.first.has_value()) {
            counts.first = finding;
            // Only the first finding of a list keeps its place; TakeCounts later turns the element
            // number into a file byte.
            counts.firstElement = element;
        }
    }
    if (finding.verdict == FieldVerdict::LEFT_OUT || !event.IsObject()) {
        return prepared;
    }
    // Simulation traces select the "S" rows of the phase table.
    std::string phase = simulationMode ? std::string("S") : std::string();
    phase.append(GetPhase(event));
    // Outside simulation mode an event without a phase is passed over and not counted as ignored.
    // In simulation mode the phase is at least "S", which has no row and so does count.
    if (phase.empty()) {
        return prepared;
    }
    // Reached only outside simulation mode, where the phase has no "S" in front. A "[memory]"
    // event becomes a counter; otherwise "i" is ignored while "I" goes on to the table and is
    // handled as a slice.
    if (phase == "i" || phase == "I") {
        if (NameIs(event, MEMORY_EVENT_NAME)) {
            const Trace::Counter* counter = BuildMemoryCounter(event);
            if (counter == nullptr) {
                ++counts.ignored;
            } else {
                ++counts.handled;
                prepared.handler = &EventParser::OnCounter;
                prepared.record = *counter;
            }
            return prepared;
        }
        if (phase == "i") {
            ++counts.ignored;
            return prepared;
        }
    }
    const auto handler = handlers.find(phase);
    if (handler == handlers.end()) {
        ++counts.ignored;
        return prepared;
    }
    ++counts.handled;
    prepared.handler = handler->second;
    // The builders fill one record per thread: the event keeps a copy of its own.
    const Trace::Event* built = TraceEventFactory::Instance().Create(event, phase);
    // Copies by the record's actual type. If none fits, the variant stays empty, RecordOf gives
    // null and the handler returns at once, although the event has been counted as handled.
    if (const auto* slice = dynamic_cast<const Trace::Slice*>(built)) {
        prepared.record = *slice;
    } else if (const auto* flow = dynamic_cast<const Trace::Flow*>(built)) {
        prepared.record = *flow;
    } else if (const auto* counter = dynamic_cast<const Trace::Counter*>(built)) {
        prepared.record = *counter;
    } else if (const auto* meta = dynamic_cast<const Trace::MetaData*>(built)) {
        prepared.record = *meta;
    }
    if (finding.verdict == FieldVerdict::MENDED && finding.field == "name") {
        MendName(prepared.record, MendedName(event));
    }
    return prepared;
}

// Handlers move the record's contents into the database, so a prepared event can be handled only
// once.
void EventParser::HandlePrepared(PreparedEvent& prepared)
{
    if (prepared.handler != nullptr) {
        (this->*prepared.handler)(RecordOf(prepared.record));
    }
}

int64_t EventParser::GetTrackId(const std::string& pid, const std::string& tid)
{
    // Lengths in front, so ("1", "23") and ("12", "3") never share a key.
    trackKey.clear();
    // Those two pairs give "1:1|2:23" and "2:12|1:3". The key is built in a member and looked up
    // as a view, so a cached track normally costs no allocation.
    AppendLengthPrefixed(trackKey, pid);
    trackKey += '|';
    AppendLengthPrefixed(trackKey, tid);
    const auto cached = trackCache.find(std::string_view(trackKey));
    if (cached != trackCache.end()) {
        return cached->second;
    }
    const auto trackId = static_cast<int64_t>(TrackInfoManager::Instance().GetTrackId(laneKey, pid, tid));
    trackCache.emplace(trackKey, trackId);
    return trackId;
}

// Uses the pid and tid as the process and thread names. Each track is handed over once per
// ParseEvents call, however many events it has.
void EventParser::AddProcessAndThread(const std::string& pid, const std::string& tid, int64_t trackId)
{
    // A track's (pid, tid) never changes, so its process is pending too.
    if (!pendingTracks.insert(trackId).second) {
        return;
    }
    Trace::ProcessEvent process;
    process.pid = pid;
    process.processName = pid;
    Trace::ThreadEvent thread;
    thread.trackId = trackId;
    thread.tid = tid;
    thread.pid = pid;
    thread.threadName = tid;
    database->AddProcess(process);
    database->AddThread(thread);
}

void EventParser::OnMetaData(Trace::Event* record)
{
    if (record == nullptr) {
        return;
    }
    auto& meta = dynamic_cast<Trace::MetaData&>(*record);
    if (meta.name == "process_name") {
        database->UpdateProcessName(meta);
    } else if (meta.name == "thread_name") {
        // Thread records are tied to a track, so the id must be filled in before the update; the
        // process kinds are passed on as they are.
        meta.trackId = GetTrackId(meta.pid, meta.tid);
        database->UpdateThreadName(meta);
    } else if (meta.name == "process_labels") {
        database->UpdateProcessLabel(meta);
    } else if (meta.name == "process_sort_index") {
        database->UpdateProcessSortIndex(meta);
    } else if (meta.name == "thread_sort_index") {
        meta.trackId = GetTrackId(meta.pid, meta.tid);
        database->UpdateThreadSortIndex(meta);
    } else {
        ServerLog::Error("Event Parser. Failed to get meta data type. name: %", meta.name);
    }
}

void EventParser::OnSlice(Trace::Event* record)
{
    if (record == nullptr) {
        return;
    }
    auto& slice = dynamic_cast<Trace::Slice&>(*record);
    slice.trackId = GetTrackId(slice.pid, slice.tid);
    slice.endTime = SaturatingAdd(slice.timestamp, slice.duration);
    AddProcessAndThread(slice.pid, slice.tid, slice.trackId);
    // The move comes last: the track lookup and the process and thread rows still read the slice's
    // pid and tid.
    database->AddSlice(std::move(slice));
}

void EventParser::OnCounter(Trace::Event* record)
{
    if (record == nullptr) {
        return;
    }
    auto& counter = dynamic_cast<Trace::Counter&>(*record);
    // A counter at timestamp 0 is dropped before the lookup, so it adds no track, process or
    // thread either.
    if (counter.timestamp == 0) {
        return;
    }
    counter.trackId = GetTrackId(counter.pid, counter.tid);
    AddProcessAndThread(counter.pid, counter.tid, counter.trackId);
    database->AddCounter(std::move(counter));
}

void EventParser::OnFlow(Trace::Event* record)
{
    if (record == nullptr) {
        return;
    }
    auto& flow = dynamic_cast<Trace::Flow&>(*record);
    flow.trackId = GetTrackId(flow.pid, flow.tid);
    AddProcessAndThread(flow.pid, flow.tid, flow.trackId);
    database->AddFlow(std::move(flow));
}

void EventParser::OnSimulationFlow(Trace::Event* record)
{
    if (record == nullptr) {
        return;
    }
    auto& flow = dynamic_cast<Trace::Flow&>(*record);
    flow.trackId = GetTrackId(flow.pid, flow.tid);
    // A flow carries no separate names here, so its pid and tid serve as the process and thread
    // names.
    AddSimulationProcessAndThread(flow.pid, flow.pid, flow.tid, flow.tid, flow.trackId);
    database->AddFlow(std::move(flow));
}

// Stores a complete slice, whether it came as one event or was put together from two halves. The
// names replace pid and tid before the track lookup, so events with the same process and thread
// name share a track. A slice lacking either name is counted and dropped.
void EventParser::OnSimulationSlice(Trace::Event* record)
{
    if (record == nullptr) {
        return;
    }
    auto& slice = dynamic_cast<Trace::Slice&>(*record);
    if (slice.processName.empty() || slice.threadName.empty()) {
        ServerLog::Error("processName or threadName is empty");
        ++unnamedSimulationSlices;
        return;
    }
    ++simulationSlices;
    slice.pid = slice.processName;
    slice.tid = slice.threadName;
    slice.trackId = GetTrackId(slice.pid, slice.tid);
    slice.endTime = SaturatingAdd(slice.timestamp, slice.duration);
    // The process and thread rows wait for the flush: handing them over first changes no row.
    AddSimulationProcessAndThread(slice.pid, slice.processName, slice.tid, slice.threadName, slice.trackId);
    database->AddSlice(std::move(slice));
}

// Does not consult pendingTracks, so the process and thread rows are handed over with every event.
void EventParser::AddSimulationProcessAndThread(const std::string& pid, const std::string& processName,
                                                const std::string& tid, const std::string& threadName,
                                                int64_t trackId)
{
    Trace::ProcessEvent process;
    process.pid = pid;
    process.processName = processName;
    Trace::ThreadEvent thread;
    thread.trackId = trackId;
    thread.tid = tid;
    thread.pid = pid;
    thread.threadName = threadName;
    thread.SetPipeSortIndex();
    database->AddProcess(process);
    database->AddThread(thread);
}

void EventParser::OnSimulationBegin(Trace::Event* record)
{
    if (record != nullptr) {
        PairSimulationHalf(dynamic_cast<Trace::Slice&>(*record), true);
    }
}

void EventParser::OnSimulationEnd(Trace::Event* record)
{
    if (record != nullptr) {
        PairSimulationHalf(dynamic_cast<Trace::Slice&>(*record), false);
    }
}

EventParser::PendingSlices* EventParser::PendingMapFor(const std::string& name)
{
    if (Contains(SET_TYPE_NAMES, name)) {
        return &pendingSet;
    }
    if (Contains(WAIT_TYPE_NAMES, name)) {
        return &pendingWait;
    }
    return nullptr;
}

// Joins the two halves of a slice by flagId, whichever comes first. A begin at 100 and an end at
// 130 give a duration of 30 in either order. The result is built from the begin half, so it keeps
// that half's start time and names. A half without a partner waits in the map.
void EventParser::PairSimulationHalf(Trace::Slice& half, bool isBegin)
{
    PendingSlices* pending = PendingMapFor(half.name);
    if (pending == nullptr) {
        return;
    }
    const auto partner = pending->find(half.flagId);
    if (partner == pending->end()) {
        pending->emplace(half.flagId, half);
        return;
    }
    if (isBegin) {
        half.duration = PositiveDifference(partner->second.timestamp, half.timestamp);
        pending->erase(partner);
        OnSimulationSlice(&half);
        return;
    }
    // Moved out before the erase, which destroys the stored half.
    Trace::Slice completed = std::move(partner->second);
    pending->erase(partner);
    completed.duration = PositiveDifference(half.timestamp, completed.timestamp);
    OnSimulationSlice(&completed);
}

// Matches one chunk's leftover halves against those kept for the whole file. An unmatched half is
// stored for a later chunk to find; a matched one leaves the map, and ph tells which of the two is
// the begin.
void EventParser::MatchPending(const PendingSlices& local, PendingSlices& fileLevel,
                               std::vector<Trace::Slice>& completed)
{
    for (const auto& [flagId, half] : local) {
        const auto partner = fileLevel.find(flagId);
        if (partner == fileLevel.end()) {
            fileLevel.emplace(flagId, half);
            continue;
        }
        if (half.ph == "SB") {
            Trace::Slice slice = half;
            slice.duration = PositiveDifference(partner->second.timestamp, half.timestamp);
            completed.push_back(std::move(slice));
        } else if (half.ph == "SE") {
            Trace::Slice slice = partner->second;
            slice.duration = PositiveDifference(half.timestamp, partner->second.timestamp);
            completed.push_back(std::move(slice));
        }
        fileLevel.erase(partner);
    }
}

// Joins pairs whose halves lie in different chunks. If one chunk ends with a begin at 100 for some
// flagId and another with its end at 140, the first to get here leaves its half in the shared map
// and the second produces the slice of 40.
void EventParser::MatchPendingAcrossChunks()
{
    if (pendingSet.empty() && pendingWait.empty()) {
        return;
    }
    std::vector<Trace::Slice> completed;
    // Only copying and matching under the spin flag; the slices are stored after it.
    TimelineCaches::Instance().WithPendingMaps(
        [this, &completed](TimelineCaches::FilePendingSlices& fileSet, TimelineCaches::FilePendingSlices& fileWait) {
            const std::pair<const PendingSlices*, TimelineCaches::FilePendingSlices*> pairs[] = {
                {&pendingSet, &fileSet}, {&pendingWait, &fileWait}};
            for (const auto& [local, files] : pairs) {
                PendingSlices& fileLevel = (*files)[fileId];
                MatchPending(*local, fileLevel, completed);
                if (fileLevel.empty()) {
                    // The lookup above creates an entry for the file if there was none; removing
                    // it when empty keeps finished files from piling up in the shared map. The
                    // reference must not be used after this.
                    files->erase(fileId);
                }
            }
        });
    // Each half is now either paired or copied to the shared map; keeping it here would enter it
    // again with the next chunk.
    pendingSet.clear();
    pendingWait.clear();
    for (Trace::Slice& slice : completed) {
        OnSimulationSlice(&slice);
    }
}

void EventParser::PassRowGate()
{
    if (rowGate) {
        // The member is emptied before the call, so the gate runs at most once, even if it throws,
        // and later calls do nothing.
        const std::function<void()> gate = std::exchange(rowGate, nullptr);
        gate();
    }
}

std::string EventParser::NotJsonMessage(const std::string& text, const ChunkParseError& error) const
{
    // Tested first, because for compressed data the byte at which parsing failed would tell the
    // user nothing useful.
    if (StartsCompressed(text)) {
        return CompressedTraceRefusal(filePath);
    }
    // Expects an error offset in the chunk's text; ParsePiece has already shifted the one it
    // reports.
    const int64_t byte = FileByte(error.offset);
    if (error.cutShort) {
        return "File is not valid json. The file is cut short at byte " + std::to_string(byte) + ".";
    }
    return "File is not valid json. Not JSON at byte " + std::to_string(byte) + ": " + error.what;
}

void EventParser::FailChunk(std::string message)
{
    errorMessage = std::move(message);
    ServerLog::Error("Event Parser. fileId:", fileId, ". ", errorMessage);
}

}  // namespace Vorn::Module::Timeline
