#pragma once
// Imports one chunk of a JSON trace file into its rank's imported-trace database. A chunk task
// makes one parser, reads the chunk and hands every event to the handler of its phase:
//
//   EventParser parser;
//   parser.Init(path, fileId, connection);   // a pooled connection of the rank's database
//   if (!parser.ParseEvents(start, end)) { report(parser.GetErrorMessage()); }
//
//   [{"ph":"X","pid":1,"tid":2,"ts":10,"dur":5,"name":"add"},
//    {"ph":"M","pid":1,"name":"process_name","args":{"name":"host"}}]
//     -> slice row (track of ("1", "2")), process row "1", thread row of the track, and the
//        process named "host"
//
// In simulation mode "S" is put in front of every phase, and the "SB"/"SE" halves of a slice
// are paired by their "id": within the chunk first, then, once the chunk is done, with the
// halves other chunks of the same file left in TimelineCaches.
//
// Each event is first prepared (its record built and copied out of the JSON) and then handled
// (tracks, rows, pairing). The pieces of a chunk are parsed and prepared on the piece pool's
// threads; their events are handled on the calling thread in the chunk's order, so tracks and
// rows get their ids in file order.
//
// A chunk that fails or is stopped leaves nothing pending on its connection. A chunk whose
// writes failed is a failed chunk.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rapidjson/document.h>

#include "database/ThreadEvent.h"
#include "database/TraceEvents.h"
#include "modules/import/trace/ChunkPieces.h"
#include "modules/import/trace/EventFieldChecks.h"
#include "modules/import/trace/FileReader.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn {
class ThreadPool;
}

namespace Vorn::Module::Timeline {

struct SkippedEvent;
struct ChunkParseError;

class EventParser {
public:
    EventParser() = default;
    EventParser(const EventParser&) = delete;
    EventParser& operator=(const EventParser&) = delete;
    ~EventParser() = default;

    // Takes over the connection (and clears its write-error mark), registers the handlers and
    // creates the reader.
    void Init(const std::string& filePath, const std::string& fileId, std::shared_ptr<TextTraceDatabase> database);
    void SetSimulationMode(bool flag);
    // The key the trace's tracks are numbered under (TrackInfoManager): the trace's own
    // database, for the track ids stored there are that file's. Init sets it to its file id.
    void SetTrackKey(const std::string& key) { laneKey = key; }
    // The pool whose threads help parse the pieces of a chunk; without one the calling thread
    // parses them all. The events are handled in the chunk's order either way.
    void SetPiecePool(ThreadPool* pool) { piecePool = pool; }
    // Called once, on the calling thread, before the chunk hands its first row, track or
    // metadata event to the database (Init forgets it): the chunks of one rank wait there for
    // the ones before them, while their own pieces parse.
    void SetRowGate(std::function<void()> gate) { rowGate = std::move(gate); }
    // Visible for testing: the size of a chunk's pieces (0: the chunk is one piece).
    // `firstBytes` 0: the first piece is as large as the others.
    void SetPieceBytes(size_t bytes, size_t firstBytes = 0)
    {
        pieceBytes = bytes;
        firstPieceBytes = firstBytes;
    }
    // Parses bytes start..end of the file ((0, 0): the whole file). True when every event was
    // dispatched and written; false on a read, JSON or write failure (GetErrorMessage says
    // which) and when the file stops running.
    bool ParseEvents(int64_t start, int64_t end);
    std::string GetErrorMessage() const;

    // Visible for testing: events handled and events without a handler in this chunk.
    int32_t GetCount() const { return count; }
    int32_t GetIgnoredCount() const { return ignoredCount; }
    // What the chunk's elements held that could not be taken as they stand (plain traces).
    const FileFindings& GetFindings() const { return findings; }
    // Simulation slices stored, and those dropped for want of a process or thread name (a
    // "pid" or "tid" that is no text), over every chunk this parser read.
    int64_t GetSimulationSliceCount() const { return simulationSlices; }
    int64_t GetUnnamedSimulationSliceCount() const { return unnamedSimulationSlices; }

private:
    using Handler = void (EventParser::*)(Trace::Event* record);
    using PendingSlices = TimelineCaches::PendingSlices;
    using Record = std::variant<std::monostate, Trace::Slice, Trace::Flow, Trace::Counter, Trace::MetaData>;

    // An event's handler and its own copy of the record built for it (none when the builder
    // gave none); no handler: the event was left out.
    struct PreparedEvent {
        Handler handler = nullptr;
        Record record;
    };
    // Events handed to a handler and events without one; the elements left out or mended for
    // their fields, and the first of them by its index in the list.
    struct EventCounts {
        int32_t handled = 0;
        int32_t ignored = 0;
        int64_t leftOut = 0;
        int64_t mended = 0;
        std::optional<FieldFinding> first;
        size_t firstElement = 0;
    };
    // Where an event list's elements stand: the list's own text (the chunk's, or a piece's
    // with its brackets), its first byte in the chunk's text, and the events left out of it for
    // nesting too deeply (offsets in the chunk's text), which its document does not hold.
    struct ListPlace {
        std::string_view text;
        size_t shift = 0;
        const std::vector<SkippedEvent>* skipped = nullptr;
    };
    struct ParsedPiece;
    enum class PieceRoad { NOT_TAKEN, SUCCEEDED, FAILED };

    void RegisterHandlers();
    // Parses the chunk text (read from [start, end] of the file) and dispatches its events; the
    // JSON and stop failures. An event nesting too deeply is left out with a warning naming it.
    bool ParseAndDispatch(const std::string& text);
    bool DispatchEvents(const rapidjson::Value& events, const ListPlace& place);
    // The event's phase, handler and record; reads only what Init set, so any thread may
    // prepare while the calling thread handles earlier events. The caller's thread holds the
    // chunk's timestamp offset.
    // `element` is the event's index in its list, for the findings.
    PreparedEvent PrepareEvent(const rapidjson::Value& event, size_t element, EventCounts& counts) const;
    void HandlePrepared(PreparedEvent& prepared);
    // The chunk parsed in pieces on the piece pool, each piece handled in order as soon as it
    // parsed; NOT_TAKEN when the chunk is one piece or its first piece does not parse (the
    // whole text is then parsed at once). After a later piece that does not parse, the rest of
    // the chunk is parsed at once.
    PieceRoad ParseAndDispatchPieces(const std::string& text);
    // Parses the chunk from piece `first` to its end as one piece and handles its events.
    PieceRoad DispatchRestOfChunk(const std::string& text, std::vector<std::pair<size_t, size_t>> cuts, size_t first,
                                  rapidjson::MemoryPoolAllocator<>& pool);
    void ParsePiece(const std::string& text, const std::vector<std::pair<size_t, size_t>>& pieces, size_t index,
                    rapidjson::MemoryPoolAllocator<>& pool, ParsedPiece& piece) const;
    // Parses the piece and prepares its events under `timestampOffset`; the piece's document
    // is gone afterwards.
    void ParseAndPreparePiece(const std::string& text, const std::vector<std::pair<size_t, size_t>>& pieces,
                              size_t index, rapidjson::MemoryPoolAllocator<>& pool, int64_t timestampOffset,
                              ParsedPiece& piece) const;
    // Hands the events on in order, under the caller's timestamp offset; false once stopped.
    bool DispatchEventList(const rapidjson::Value& events, const ListPlace& place);
    // Handles a piece's prepared events in order; false once stopped.
    bool HandlePreparedList(std::vector<PreparedEvent>& events);
    // Logs the events left out for nesting too deeply and counts them among the findings.
    void LogSkipped(const std::vector<SkippedEvent>& skipped);
    // Adds a list's counts to the chunk's, its first finding placed at its file byte.
    void TakeCounts(const EventCounts& counts, const ListPlace& place);
    // The file byte of an offset in the chunk's text.
    int64_t FileByte(size_t chunkOffset) const;
    // The track of (pid, tid), from this parser's cache or the track manager.
    int64_t GetTrackId(const std::string& pid, const std::string& tid);
    // The process row, then the thread row of a stored record.
    void AddProcessAndThread(const std::string& pid, const std::string& tid, int64_t trackId);
    // The same for simulation traces, whose threads named after a pipe sort in pipe order.
    void AddSimulationProcessAndThread(const std::string& pid, const std::string& processName,
                                       const std::string& tid, const std::string& threadName, int64_t trackId);

    void OnMetaData(Trace::Event* record);
    void OnSlice(Trace::Event* record);
    void OnCounter(Trace::Event* record);
    void OnFlow(Trace::Event* record);
    void OnSimulationSlice(Trace::Event* record);
    void OnSimulationBegin(Trace::Event* record);
    void OnSimulationEnd(Trace::Event* record);
    void OnSimulationFlow(Trace::Event* record);

    // Pairs a "SB" (`isBegin`) or "SE" half with its partner in this chunk, or keeps it.
    void PairSimulationHalf(Trace::Slice& half, bool isBegin);
    // The chunk's pending map for a set-type or wait-type name; null for other names.
    PendingSlices* PendingMapFor(const std::string& name);
    // Pairs what this chunk left pending with the halves earlier chunks of the file left.
    void MatchPendingAcrossChunks();
    // Matches `local` against `fileLevel`, moving unmatched halves into `fileLevel` and
    // collecting completed slices.
    static void MatchPending(const PendingSlices& local, PendingSlices& fileLevel,
                             std::vector<Trace::Slice>& completed);
    // "File is not valid json. " and where the parser stopped in the file and why.
    std::string NotJsonMessage(const std::string& text, const ChunkParseError& error) const;
    // Logs and records a failure of the chunk.
    void FailChunk(std::string message);
    // Runs the row gate the first time; nothing afterwards.
    void PassRowGate();

    std::unique_ptr<IFileReader> reader;
    std::string filePath;
    std::string fileId;
    std::string laneKey;
    std::string errorMessage;
    int32_t count = 0;
    int32_t ignoredCount = 0;
    FileFindings findings;
    // The byte range being parsed; (0, 0) the whole file.
    int64_t chunkStart = 0;
    int64_t chunkEnd = 0;
    int64_t simulationSlices = 0;
    int64_t unnamedSimulationSlices = 0;
    bool simulationMode = false;
    ThreadPool* piecePool = nullptr;
    std::function<void()> rowGate;
    size_t pieceBytes = CHUNK_PIECE_BYTES;
    size_t firstPieceBytes = CHUNK_FIRST_PIECE_BYTES;
    std::shared_ptr<TextTraceDatabase> database;
    std::map<std::string, Handler, std::less<>> handlers;
    std::map<std::string, int64_t, std::less<>> trackCache;
    PendingSlices pendingSet;
    PendingSlices pendingWait;
    std::string trackKey;  // reused, so a cached track costs no allocation
    // Tracks whose process and thread records this chunk has put on the connection: they stay
    // pending until the chunk's flush and the first of each is kept, so a later event of the
    // same track adds nothing.
    std::set<int64_t> pendingTracks;
};

}  // namespace Vorn::Module::Timeline
