/*
 * Walks a bin file as a chain of blocks, remembers where the payload of each one lies, and answers
 * later queries from those positions. ParseBinFile indexes the file on the calling thread, stores
 * the index and loads the source data under dataMutex, then queues a job for the thread pool.
 * There StartParseTask leads to PreParseTask, one ParseTimelineTask per TIMELINE block and a
 * closing EndParseTask, which together fill the trace database. The tasks work from the path and
 * positions copied into their job, not from the guarded fields, and give up once
 * ParseStatusManager no longer shows the file as running. The opened file and the baseline are
 * separate pairs of path and index, while the source data belongs to the opened file alone.
 */
#include "modules/source/SourceFileParser.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <istream>
#include <limits>

#include "common/ImportResponseGate.h"
#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "common/SafeFile.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "modules/global/BaselineContext.h"
#include "modules/global/SendReadFileFailEvent.h"
#include "modules/source/DetailsData.h"
#include "modules/source/InterCoreLoad.h"
#include "modules/source/RooflineParser.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/fulldb/ParseUnitNames.h"
#include "modules/import/trace/EventParser.h"
#include "modules/import/trace/ImportRoadSteps.h"
#include "modules/import/trace/JsonTraceSplitter.h"
#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Source {

using Server::ServerLog;

namespace {

// Offsets inside a block header. The length comes first, then one byte of type and one of padding;
// the bytes from 10 on are read as two marks by CheckBinFile and, for API_INSTRUCTION blocks, as a
// version by BuildBlockIndex.
constexpr size_t TYPE_OFFSET = 8;
constexpr size_t PADDING_OFFSET = 9;
constexpr size_t RESERVE0_OFFSET = 10;
constexpr int64_t INT64_LIMIT = std::numeric_limits<int64_t>::max();
// Handed to the file's progress as its maximum: the blocks' bytes are all counted before
// EndParseTask has computed depths and created indexes.
constexpr int32_t PROGRESS_CAP = 99;
// Only decides whether Reset logs a warning; it does not limit the wait.
constexpr auto LONG_RESET = std::chrono::seconds(1);
// How far from each end of a small TIMELINE block its first and last event are looked for.
constexpr int64_t EVENT_EDGE_WINDOW = 1048576;

// Goes from the last byte to the first, shifting what it has by eight bits each time. The bytes 10
// 02 (hex) followed by six zeros give 2 first, then (2 << 8) | 16 = 528. All eight bytes must be
// readable, whatever the width of the field they came from.
uint64_t ReadLittleEndian64(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// True only when all count bytes arrived. After a short read the target holds the bytes that did
// arrive and the stream is in a failed state.
bool ReadBytes(std::istream& stream, unsigned char* target, size_t count)
{
    stream.read(reinterpret_cast<char*>(target), static_cast<std::streamsize>(count));
    return static_cast<size_t>(stream.gcount()) == count && !stream.fail();
}

// Looks at the next byte without consuming it. A stream that has already failed also counts as
// ended.
bool AtEnd(std::istream& stream)
{
    return stream.peek() == std::char_traits<char>::eof();
}

// Returns up to count bytes from the given offset, fewer when the file ends earlier and none for a
// negative count. The clear() is needed because a previous read that ran into the end leaves the
// fail bit set, and seekg would then do nothing.
std::string ReadWindow(std::ifstream& stream, int64_t from, int64_t count)
{
    std::string window(static_cast<size_t>(std::max<int64_t>(count, 0)), '\0');
    stream.clear();
    stream.seekg(from, std::ios::beg);
    stream.read(window.data(), static_cast<std::streamsize>(window.size()));
    window.resize(static_cast<size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    return window;
}

// The inclusive range from the first '{' to the last '}' of a block whose events form a plain
// array; the block as it is when it holds no such pair, so that its parse says what it holds.
Timeline::JsonRange EventsOfArrayBlock(const std::string& path, const BlockPosition& block)
{
    // BlockPosition excludes its end and JsonRange includes it, hence the minus one: a block from
    // 100 to 200 is the range 100 to 199.
    const Timeline::JsonRange whole{block.start, block.end - 1};
    std::ifstream stream = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        return whole;
    }
    // A block shorter than the window is read whole both times, so the window never reaches
    // outside the block.
    const int64_t window = std::min(EVENT_EDGE_WINDOW, block.end - block.start);
    const std::string head = ReadWindow(stream, block.start, window);
    const std::string tail = ReadWindow(stream, block.end - window, window);
    const size_t open = head.find('{');
    const size_t close = tail.rfind('}');
    if (open == std::string::npos || close == std::string::npos) {
        return whole;
    }
    // Both finds are offsets into their own window and must be moved back to file offsets. For a
    // block from 1000 to 1050 the window is 50; a '{' at offset 1 gives 1001, and a '}' at offset
    // 48 of the tail gives 1050 - 50 + 48 = 1048.
    const int64_t first = block.start + static_cast<int64_t>(open);
    const int64_t last = block.end - window + static_cast<int64_t>(close);
    // A last '}' that lies before the first '{' encloses no event, so the whole block is used then
    // too.
    return first < last ? Timeline::JsonRange{first, last} : whole;
}

// The block's ranges of whole events. The splitter answers a small plain array with the
// whole-file mark (0, 0), which in a bin file would be every block: such a block is one range.
std::vector<Timeline::JsonRange> SplitTimelineBlock(const std::string& path, const BlockPosition& block)
{
    auto ranges = Timeline::SplitJsonTraceFile(path, std::make_pair(block.start, block.end));
    // Only a single (0, 0) is the mark. An empty answer passes through unchanged, and
    // ParseTimelineTask treats it as a failed split.
    if (ranges.size() == 1 && ranges.front() == Timeline::JsonRange{0, 0}) {
        ranges.front() = EventsOfArrayBlock(path, block);
    }
    return ranges;
}

// The steps stop at the first that fails. Both status values are set to NOT_FINISH before any
// event is read, so a parse that breaks off does not leave the values of an earlier one standing.
bool PrepareTraceDatabase(Timeline::TextTraceDatabase& database)
{
    return database.DropTraceTables() && database.CreateTables() &&
           database.SetStatusValue(FullDb::CONNECTION_CATEGORY_UNIT, FullDb::NOT_FINISH) &&
           database.SetStatusValue(FullDb::OPERATOR_DEPTH, FullDb::NOT_FINISH);
}

// STOPPED belongs here because a failing block stops the file for its siblings; the last FailParse
// call still has to turn that state into FAILED.
bool IsUnfinished(int32_t state)
{
    return state == ParseState::QUEUED || state == ParseState::RUNNING || state == ParseState::STOPPED;
}

}  // namespace

SourceFileParser& SourceFileParser::Instance()
{
    static SourceFileParser instance;
    return instance;
}

SourceFileParser::SourceFileParser() : threadPool(std::make_unique<ThreadPool>(THREAD_COUNT)) {}

// The queued tasks hold this object's pointer and use its members, so the pool is shut down while
// those members still exist.
SourceFileParser::~SourceFileParser()
{
    threadPool->ShutDown();
}

// ---- The container ----

bool SourceFileParser::CheckBinFile(const std::string& path, std::string& /*error*/)
{
    if (!FileUtil::CheckFilePathLength(path)) {
        ServerLog::Error("File path length check failed.");
        return false;
    }
    auto stream = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (!stream.good()) {
        ServerLog::Error("Failed to open file, file is invalid!");
        return false;
    }
    // Zero-filled, so a length field narrower than eight bytes still decodes correctly: the high
    // bytes stay 0. The field must not be wider than the array.
    std::array<unsigned char, 8> length{};
    std::array<unsigned char, 2> reserve{};
    const bool lengthRead = ReadBytes(stream, length.data(), format.contentLengthBytes);
    // Jumps over the type and padding bytes. The conditions are chained so that neither the seek
    // nor the second read is tried after a failed one.
    const bool reserveRead = lengthRead && stream.seekg(static_cast<std::streamoff>(RESERVE0_OFFSET)) &&
                             ReadBytes(stream, reserve.data(), reserve.size());
    if (!reserveRead) {
        ServerLog::Error("Can't read contentLength and reverse.");
        return false;
    }
    // Looks at the first header only: a length other than zero and both marks are enough, and
    // damage further on is found by BuildBlockIndex.
    return ReadLittleEndian64(length.data()) != 0 && reserve[0] == FIRST_BLOCK_MARK && reserve[1] == FIRST_BLOCK_MARK;
}

bool SourceFileParser::BuildBlockIndex(std::istream& stream, int64_t fileSize, BlockIndex& index,
                                       std::string* reason)
{
    // Stores the reason if the caller asked for one and returns false, so each refusal below is a
    // single return. Blocks found before the damage stay in the index.
    const auto refuse = [reason](std::string why) {
        if (reason != nullptr) {
            *reason = std::move(why);
        }
        return false;
    };
    // A stream without a single byte gives an empty index and no error; ParseBinFile turns empty
    // files away by their size.
    if (AtEnd(stream)) {
        return true;
    }
    while (true) {
        // Taken before the header is read, since the stream position has moved past the header by
        // the time a message needs it.
        const std::string at = "the data block at byte " + std::to_string(static_cast<int64_t>(stream.tellg()));
        std::array<unsigned char, HEADER_BYTES> header{};
        // A header cut off by the end of the file ends the index: the last payload ended
        // there.
        if (!ReadBytes(stream, header.data(), format.HeaderBytes())) {
            return true;
        }
        uint64_t length = ReadLittleEndian64(header.data());
        const int type = header[TYPE_OFFSET];
        const uint64_t padding = header[PADDING_OFFSET];
        // Besides catching nonsense lengths, this bounds length by a non-negative int64_t, which
        // the signed arithmetic further down relies on.
        if (fileSize < 0 || length > static_cast<uint64_t>(fileSize)) {
            ServerLog::Error("The size of data block is greater than bin file size : ", std::to_string(length));
            return refuse(at + " claims " + std::to_string(length) + " bytes, more than the file holds (" +
                          std::to_string(fileSize) + " bytes)");
        }
        // The stored length of a source code block does not count its path field. Without adding
        // those bytes the next header would be looked for too early, inside this block. The check
        // comes first so that the sum still fits in int64_t.
        if (type == SOURCE_CODE) {
            if (length > static_cast<uint64_t>(INT64_LIMIT - format.sourcePathBytes)) {
                ServerLog::Error("Source code data block in selected file is invalid which data size is :",
                                 std::to_string(length));
                return refuse(at + " claims " + std::to_string(length) + " bytes of source code");
            }
            length += static_cast<uint64_t>(format.sourcePathBytes);
        }
        // A side effect on the parser itself, not on the index: with several such blocks the last
        // one decides the version.
        if (type == API_INSTRUCTION) {
            instrVersion = header[RESERVE0_OFFSET];
        }
        const int64_t start = stream.tellg();
        // Checked before any sum is formed as a signed number: start + length must not overflow,
        // and taking off the padding must not go below zero.
        if (start < 0 || length > static_cast<uint64_t>(INT64_LIMIT - start) ||
            static_cast<uint64_t>(start) + length < padding) {
            ServerLog::Error("Parse source file failed, source file is invalid.");
            return refuse(at + " has a length the file cannot hold");
        }
        // The length includes the padding, but the indexed range does not. A payload that starts
        // at 32 with length 100 and padding 4 ends at 128, while the next header is at 132.
        const int64_t end = start + static_cast<int64_t>(length) - static_cast<int64_t>(padding);
        // Padding as long as the payload leaves nothing: length 4 with padding 4 gives end equal
        // to start and is refused. Every indexed block therefore has at least one byte.
        if (length == 0 || end <= start) {
            ServerLog::Error("Data error: the start position is greater than the end position.");
            return refuse(at + " holds no data (" + std::to_string(length) + " bytes, " + std::to_string(padding) +
                          " of them padding)");
        }
        index[type].push_back({start, end});
        // Moves by the full length rather than to end, so that the padding is skipped as well.
        if (!stream.seekg(static_cast<std::streamoff>(length), std::ios::cur) || AtEnd(stream)) {
            return true;
        }
    }
}

// Adds up the payload bytes, so {100, 150} and {200, 230} give 80. Zero stands for an error, but
// an empty list also gives zero; a caller that must tell them apart has to test for the empty list
// first, as PreParseTask does.
uint64_t SourceFileParser::SumBlockSizes(const std::vector<BlockPosition>& positions)
{
    uint64_t total = 0;
    for (const BlockPosition& position : positions) {
        const int64_t size = position.end - position.start;
        if (size <= 0) {
            ServerLog::Error("End position of data block should be greater than start position.");
            return 0;
        }
        if (total > std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(size)) {
            ServerLog::Error("Addition overflowed, source file is too large.");
            return 0;
        }
        total += static_cast<uint64_t>(size);
    }
    return total;
}

// ---- The parse ----

bool SourceFileParser::Parse(const std::vector<std::string>& /*filePaths*/, const std::string& fileId,
                             const std::string& binFilePath, const std::string& databaseId)
{
    // The reason for a failure is dropped here; callers that want to show it use ParseBinFile.
    std::string failure;
    return ParseBinFile(fileId, binFilePath, databaseId, failure);
}

// True means only that the parse was queued. How the timeline fares is told later, through the
// file's status and NotifyParseEnd. On each false return the failure text says why, and no task
// has been queued.
bool SourceFileParser::ParseBinFile(const std::string& fileId, const std::string& binFilePath,
                                    const std::string& databaseId, std::string& failure)
{
    if (!FileUtil::CheckFilePathLength(binFilePath)) {
        ServerLog::Error("Parse bin file failed cause path length is too long.");
        failure = "The path of the bin file is too long: " + binFilePath;
        return false;
    }
    // Runs before the file is opened and with no lock held, so the step may take its time or call
    // back into the parser.
    RunBeforeOpenStep(binFilePath);
    auto stream = OpenReadFileSafely(binFilePath, std::ios::in | std::ios::binary);
    if (!stream.good()) {
        ServerLog::Error("Open bin file failed: ", binFilePath);
        Global::SendReadFileFailEvent(binFilePath, "file can be written by others.");
        failure = DescribeUnopenedFile(binFilePath);
        return false;
    }
    auto& baseline = Global::BaselineContext::Instance();
    // Either id is enough to make this a baseline parse, which decides the index that is replaced
    // and whether unreadable source data is fatal.
    const bool isBaseline = baseline.IsBaselineFileId(fileId) || baseline.IsBaselineFileId(databaseId);
    const int64_t size = FileUtil::GetFileSize(binFilePath);
    if (size < 1) {
        ServerLog::Error("Check size of bin file failed when parse data blocks, the size is ", std::to_string(size));
        failure = "The bin file " + binFilePath + " is empty.";
        return false;
    }
    // Filled outside dataMutex: walking a large file must not hold up the getters. The finished
    // index is moved into place under the lock.
    BlockIndex built;
    std::string damage;
    const bool indexed = BuildBlockIndex(stream, size, built, &damage);
    stream.close();
    auto job = std::make_shared<ParseJob>();
    job->fileId = fileId;
    job->databaseId = databaseId;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        BlockIndex* target = IndexOfFile(isBaseline, binFilePath);
        if (target == nullptr) {
            failure = "The bin file " + binFilePath + " was read for a baseline that has since been cancelled.";
            return false;
        }
        *target = std::move(built);
        // Tested after the index was stored, so the blocks in front of the damage can still be
        // looked up although the parse is refused.
        if (!indexed) {
            failure = "The bin file " + binFilePath + " is damaged: " + damage + ".";
            return false;
        }
        // The source data is the opened file's: only its own parse fails on it.
        if (std::string unloaded; !LoadSourceData(unloaded) && !isBaseline) {
            sourceData.Clear();
            failure = "The bin file " + binFilePath + " cannot be loaded. " + unloaded;
            return false;
        }
        // Path and positions are copied under the same lock and so belong together. The tasks keep
        // using this copy even if another file is opened meanwhile.
        const DataSetCopy chosen = isBaseline ? DataSetCopy{baselineFilePath, baselineBlockIndex}
                                              : DataSetCopy{filePath, blockIndex};
        // The stored path may be empty, since IndexOfFile accepts any file in that case; the path
        // that was just read is used then.
        job->path = chosen.path.empty() ? binFilePath : chosen.path;
        if (const auto timeline = chosen.index.find(TIMELINE); timeline != chosen.index.end()) {
            job->timeline = timeline->second;
        }
    }
    // Must come before the task is added. The pool may start it at once, and TryStart has to find
    // the file queued.
    ParseStatusManager::Instance().SetStatus(fileId, ParseState::QUEUED);
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    threadPool->AddTask([this, generation, job] { StartParseTask(generation, job); }, TraceIdManager::GetTraceId());
    return true;
}

// Picks the index a parse may overwrite, or nullptr when the data set has been given another path
// since. The caller must hold dataMutex for as long as it uses the pointer, because it leads
// straight to the guarded member.
BlockIndex* SourceFileParser::IndexOfFile(bool isBaseline, const std::string& binFilePath)
{
    // A baseline cancelled between its set and this parse's look at the baseline context makes
    // a baseline file's parse look like the opened file's: its offsets must not replace the
    // opened file's index.
    const std::string& owner = isBaseline ? baselineFilePath : filePath;
    if (!owner.empty() && owner != binFilePath) {
        return nullptr;
    }
    return isBaseline ? &baselineBlockIndex : &blockIndex;
}

// Needs dataMutex to be held by the caller, as it changes both blockIndex and sourceData.
bool SourceFileParser::LoadSourceData(std::string& reason)
{
    // The source data always comes from the opened file; its three lists exist from now on,
    // so the opened file counts as loaded even without such blocks. A baseline parse loads the
    // same data again, so the old records go first.
    const auto& sources = blockIndex[SOURCE_CODE];
    const auto& apiFiles = blockIndex[API_FILE];
    const auto& apiInstructions = blockIndex[API_INSTRUCTION];
    sourceData.Clear();
    return sourceData.LoadFromBinFile(filePath, sources, apiFiles, apiInstructions, &reason);
}

// First task of a job on the pool. When PreParseTask returns false no EndParseTask has been
// queued, so the failure is passed on as the last task's and settles the state here.
void SourceFileParser::StartParseTask(uint64_t generation, const Job& job)
{
    // A newer import releases the wait too; its reset then finds this parse no longer queued.
    WaitImportRespondedOf(generation);
    ServerLog::Info("Start to parse simulation timeline file. file id: ", job->fileId);
    if (!PreParseTask(job)) {
        FailParse(job, OPEN_DB_FAILURE, true);
    }
}

bool SourceFileParser::PreParseTask(const Job& job)
{
    // A refused start is not an error: the file was reset or taken over while this task waited.
    // Returning true keeps StartParseTask from reporting a failure.
    if (!ParseStatusManager::Instance().TryStart(job->fileId)) {
        ServerLog::Info("Pre task skip this file cause set running status failed: ", job->fileId);
        return true;
    }
    const auto connection = Timeline::GetTraceDatabaseByResolvedId(job->databaseId);
    if (!connection) {
        ServerLog::Error("Failed to get database connection for: ", job->databaseId);
        return false;
    }
    const auto database = std::dynamic_pointer_cast<Timeline::TextTraceDatabase>(connection);
    if (!database || !PrepareTraceDatabase(*database)) {
        ServerLog::Error("Failed to open trace database. fileId:", job->databaseId);
        return false;
    }
    // Only a probe, closed again at once. Finding an unreadable file here gives one failure
    // instead of one per block.
    if (!OpenReadFileSafely(job->path, std::ios::in | std::ios::binary).is_open()) {
        ServerLog::Error("Failed to open file. filePath:", job->path);
        return false;
    }
    uint64_t total = 0;
    // A file without timeline blocks is valid: the total stays 0, no block task is queued, and
    // EndParseTask still completes the file.
    if (!job->timeline.empty()) {
        total = SumBlockSizes(job->timeline);
        // The list is not empty here, so zero can only mean that SumBlockSizes met a bad range or
        // an overflow.
        if (total == 0) {
            ServerLog::Error("Failed to calculate total size of data block.");
            return false;
        }
    }
    auto progress = std::make_unique<FileProgress>();
    progress->totalBytes = total;
    progress->maxPercent = PROGRESS_CAP;
    RegisterFileProgress(job->fileId, std::move(progress));
    auto futures = std::make_shared<std::vector<std::future<void>>>();
    // One task per block. The vector of futures is complete before EndParseTask is queued and is
    // not changed afterwards, so it needs no lock.
    for (const BlockPosition& position : job->timeline) {
        futures->push_back(threadPool->AddTask([this, job, position] { ParseTimelineTask(job, position); },
                                               TraceIdManager::GetTraceId()));
    }
    threadPool->AddTask([this, job, futures] { EndParseTask(job, futures); }, TraceIdManager::GetTraceId());
    return true;
}

// Each block gets its own EventParser and its own stretch of the file. A failure is reported with
// lastTask false, because sibling blocks may still be writing and the final state is left to
// EndParseTask.
void SourceFileParser::ParseTimelineTask(const Job& job, BlockPosition position)
{
    auto& statuses = ParseStatusManager::Instance();
    // The task may have waited in the queue while a sibling failed or a reset stopped the file.
    if (statuses.GetStatus(job->fileId) != ParseState::RUNNING) {
        ServerLog::Info("Parse task skip this file cause timeline parser status is not running. ID:", job->fileId);
        return;
    }
    ServerLog::Info("Start parse timeline from bin file:", job->fileId);
    const auto connection = Timeline::GetTraceDatabase(FileId(job->fileId));
    if (!connection) {
        ServerLog::Warn("Failed to get connection when parse bin json,ID: ", job->fileId);
        return;
    }
    auto database = std::dynamic_pointer_cast<Timeline::TextTraceDatabase>(connection);
    if (!database) {
        ServerLog::Warn("Failed to get text connection when parse bin json,ID: ", job->fileId);
        return;
    }
    Timeline::EventParser parser;
    parser.Init(job->path, job->fileId, std::move(database));
    parser.SetSimulationMode(true);
    const auto ranges = SplitTimelineBlock(job->path, position);
    if (ranges.empty()) {
        FailParse(job, "Failed to split the timeline of the bin file: " + job->path, false);
        return;
    }
    for (const auto& [start, end] : ranges) {
        // Tested before every range: a reset waits for this task, and a large block must not
        // be parsed to its end into tables that are dropped next.
        if (statuses.GetStatus(job->fileId) != ParseState::RUNNING) {
            ServerLog::Info("Parse task stops cause timeline parser status is not running. ID:", job->fileId);
            return;
        }
        if (!parser.ParseEvents(start, end)) {
            FailParse(job, parser.GetErrorMessage(), false);
            return;
        }
        // Keeps the unsigned conversion from wrapping: a range with end before start would
        // otherwise count as an enormous number of bytes.
        if (end > start) {
            OnFileTaskFinished(job->fileId, static_cast<uint64_t>(end - start));
        }
    }
    // Added only when the whole block went through. EndParseTask reads the two counts after
    // waiting for all block tasks, so it sees the final sums.
    job->slices += parser.GetSimulationSliceCount();
    job->unnamedSlices += parser.GetUnnamedSimulationSliceCount();
}

// Returns a failure text only if nothing at all was imported. With 5 unnamed slices and 200
// imported ones the 5 are logged and the parse succeeds; with 5 unnamed and none imported the text
// is returned and the parse fails. A timeline without slices of either kind is accepted.
std::string SourceFileParser::DescribeUnnamedTimeline(const ParseJob& job)
{
    const int64_t unnamed = job.unnamedSlices;
    if (unnamed == 0) {
        return {};
    }
    if (job.slices > 0) {
        ServerLog::Warn("Left out ", std::to_string(unnamed), " slices without a process or thread name of ", job.path);
        return {};
    }
    return "No slice of the timeline of " + job.path + " was imported: its " + std::to_string(unnamed) +
           " slices name no process or thread (\"pid\" and \"tid\" must be texts, such as \"core0\" and "
           "\"VEC\").";
}

void SourceFileParser::EndParseTask(const Job& job, const Futures& futures)
{
    // Every block task has ended before the state is judged, also for a stopped file: a waiter
    // on its state (a deletion) must not go on while a block still writes.
    ServerLog::Info("Wait parse completed. ID:", job->fileId);
    for (auto& future : *futures) {
        // Calling wait() on a future without shared state is undefined, hence the test. wait() is
        // used rather than get(), so an exception kept in a future is not thrown here and the
        // remaining blocks are still waited for.
        if (future.valid()) {
            future.wait();
        }
    }
    ServerLog::Info("Parse completed. ID:", job->fileId);
    auto& statuses = ParseStatusManager::Instance();
    if (statuses.GetStatus(job->fileId) != ParseState::RUNNING) {
        ServerLog::Info("End parse task skip this file cause timeline parser status is not running: ", job->fileId);
        // The empty message suppresses a notification: either the failing block has already sent
        // one, or the file was stopped from outside. Only the final state is settled.
        FailParse(job, "", true);
        return;
    }
    const auto connection = Timeline::GetTraceDatabaseByResolvedId(job->databaseId);
    if (!connection) {
        ServerLog::Error("Failed to get database connection in end parse task. rankId:", job->fileId);
        FailParse(job, OPEN_DB_FAILURE, true);
        return;
    }
    const auto database = std::dynamic_pointer_cast<Timeline::TextTraceDatabase>(connection);
    if (!database) {
        ServerLog::Error("Failed to cast virtual trace database to json trace database in end parse task of source.");
        FailParse(job, OPEN_DB_FAILURE, true);
        return;
    }
    // Comes before the depth calculation, which works on the database and must find the slices of
    // every block there.
    database->FlushAll();
    if (const std::string unnamed = DescribeUnnamedTimeline(*job); !unnamed.empty()) {
        ServerLog::Error(unnamed);
        FailParse(job, unnamed, true);
        return;
    }
    if (!PersistDepth(*database, job->fileId)) {
        ServerLog::Error("Failed to persist operator depth after source BIN parse. rankId:", job->fileId);
        FailParse(job, DEPTH_FAILURE, true);
        return;
    }
    // Created once the rows are in, so the inserts do not have to keep them up to date.
    database->CreateIndexes();
    auto& cache = Timeline::RepoSliceCache::Instance();
    // Slices cached from before this parse must be gone before FinishParse announces the result,
    // or a request prompted by the notification could be answered with old data. They may be
    // stored under the file id, the database id or the database path.
    cache.EraseFile(job->fileId);
    cache.EraseFile(job->databaseId);
    cache.EraseFile(database->GetDbPath());  // what requests kept under the file a rank id means
    Timeline::ErasePendingHalves(job->fileId);
    ServerLog::Info("Update depth completed. ID:", job->fileId);
    FinishParse(job, true, "");
    // Replaces the NOT_FINISH written by PrepareTraceDatabase. It is set before the event goes
    // out, so a receiver that reads it finds it finished.
    database->SetStatusValue(FullDb::CONNECTION_CATEGORY_UNIT, FullDb::FINISH);
    ProjectParserBase::SendParseUnitCompletedEvent(job->databaseId, true, FullDb::CONNECTION_CATEGORY_UNIT, "");
}

// Success needs both ok and the status manager's consent: if SetCompleted refuses, listeners are
// told that the parse failed.
void SourceFileParser::FinishParse(const Job& job, bool ok, const std::string& message)
{
    const bool success = ok && ParseStatusManager::Instance().SetCompleted(job->fileId);
    NotifyParseEnd(job->fileId, job->databaseId, success, message);
}

// Reports a failure at most once per job and, for the last task, settles the state. If two blocks
// fail, the first finds the file running and notifies; the second finds it stopped and stays
// silent. EndParseTask then calls with an empty message and lastTask true, and the state becomes
// FAILED.
void SourceFileParser::FailParse(const Job& job, const std::string& message, bool lastTask)
{
    auto& statuses = ParseStatusManager::Instance();
    // Only the failure that finds the file running reports: it stops the file for the others.
    if (!message.empty() && statuses.TakeFinalStatus(job->fileId) == ParseState::RUNNING &&
        !job->failureReported.exchange(true)) {
        NotifyParseEnd(job->fileId, job->databaseId, false, message);
    }
    if (!lastTask) {
        return;
    }
    const int32_t state = statuses.GetStatus(job->fileId);
    if (job->failureReported) {
        // A state that is already final is left as it is.
        if (IsUnfinished(state)) {
            statuses.SetStatus(job->fileId, ParseState::FAILED);
        }
    } else if (state == ParseState::STOPPED) {
        // Stopped from outside (a reset, a deletion): nothing was reported, the wait ends.
        statuses.SetCompleted(job->fileId);
    }
}

// The step is copied under the lock and run after its release, so a long calculation does not
// block SetDepthStep, and a step that sets another one does not deadlock. Without a step the
// regular depth service does the work.
bool SourceFileParser::PersistDepth(Timeline::TextTraceDatabase& database, const std::string& fileId)
{
    DepthStep step;
    {
        std::lock_guard<std::mutex> lock(depthMutex);
        step = depthStep;
    }
    return step ? step(database, fileId)
                : Timeline::OperatorDepthPersistenceService::CalculateAndPersistTextDepth(database, fileId);
}

// Applies from the next PersistDepth on; a calculation already running keeps its copy. An empty
// step brings back the regular service.
void SourceFileParser::SetDepthStep(DepthStep step)
{
    std::lock_guard<std::mutex> lock(depthMutex);
    depthStep = std::move(step);
}

void SourceFileParser::SetBeforeOpenStep(BeforeOpenStep step)
{
    std::lock_guard<std::mutex> lock(depthMutex);
    beforeOpenStep = std::move(step);
}

// Copies the step first for the same reason as PersistDepth, and does nothing when none is set.
// depthMutex guards both steps.
void SourceFileParser::RunBeforeOpenStep(const std::string& binFilePath)
{
    BeforeOpenStep step;
    {
        std::lock_guard<std::mutex> lock(depthMutex);
        step = beforeOpenStep;
    }
    if (step) {
        step(binFilePath);
    }
}

void SourceFileParser::Reset()
{
    // Held to the end of the reset, so getters and the storing part of ParseBinFile wait until
    // everything is cleared.
    std::lock_guard<std::mutex> lock(dataMutex);
    ServerLog::Info("Reset file parser and wait task completed.");
    auto& statuses = ParseStatusManager::Instance();
    statuses.CloseFinished();
    const auto started = std::chrono::steady_clock::now();
    // Waits for running tasks while dataMutex is held. A pool task that locked dataMutex would
    // therefore deadlock with a reset, which is why tasks must take what they need from their
    // ParseJob.
    threadPool->Reset();
    if (std::chrono::steady_clock::now() - started >= LONG_RESET) {
        ServerLog::Warn("Reset of the source file parser waited long for its running tasks.");
    }
    ServerLog::Info("Task completed.");
    auto& databases = Timeline::DataBaseManager::Instance();
    // Closed only after the pool has come to rest, since the block tasks write through these
    // connections.
    for (const auto& pool : databases.GetAllTracePools()) {
        pool->Close();
    }
    // Both paths and the baseline index survive a reset. With its index gone, the opened path is
    // no longer the current file for IsCurrentFile until it is parsed again.
    blockIndex.clear();
    sourceData.Clear();
    databases.ClearDatabases(Timeline::DatabaseKind::TRACE);
    TraceTimeManager::Instance().Reset();
    ClearParseState();
    statuses.Reset();
    ServerLog::Info("End reset file parser.");
}

// ---- Data sets ----

void SourceFileParser::SetFilePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    // The old file's index would be read at the new file's offsets until the next parse.
    if (path != filePath) {
        blockIndex.clear();
    }
    // Setting the same path again keeps the index, so a file that is already loaded stays the
    // current one.
    filePath = path;
}

void SourceFileParser::SetBaselineFilePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    if (path != baselineFilePath) {
        baselineBlockIndex.clear();
    }
    baselineFilePath = path;
}

// The path alone is not enough: SetFilePath stores it before any block has been indexed, and Reset
// leaves it in place with an empty index.
bool SourceFileParser::IsCurrentFile(const std::string& path)
{
    // Locked too: a reset or a parse may be changing the two.
    std::lock_guard<std::mutex> lock(dataMutex);
    return path == filePath && !blockIndex.empty();
}

// Path and index are copied under one lock so that they match. The baseline is independent
// afterwards: opening another file does not change it.
void SourceFileParser::CopyCurrentToBaseline()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    baselineFilePath = filePath;
    baselineBlockIndex = blockIndex;
}

void SourceFileParser::ResetBaseline()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    baselineFilePath.clear();
    baselineBlockIndex.clear();
}

std::string SourceFileParser::GetFilePath()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return filePath;
}

std::string SourceFileParser::GetBaselineFilePath()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return baselineFilePath;
}

std::vector<BlockPosition> SourceFileParser::GetBlockPositions(int type)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    // Uses find() because operator[] would insert an empty list for an unknown type, and a
    // non-empty index is what IsCurrentFile takes as the sign of a loaded file.
    const auto found = blockIndex.find(type);
    return found != blockIndex.end() ? found->second : std::vector<BlockPosition>{};
}

bool SourceFileParser::HasCachelineRecords()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return blockIndex.count(CACHELINE_RECORDS) > 0;
}

// Gives callers a path and index from the same moment, so they can read the file without holding
// dataMutex. Later changes to the data set do not reach the copy.
DataSetCopy SourceFileParser::CopyDataSet(bool isBaseline)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return isBaseline ? DataSetCopy{baselineFilePath, baselineBlockIndex} : DataSetCopy{filePath, blockIndex};
}

// ---- Detail blocks ----

bool SourceFileParser::GetDetailsBaseInfo(Protocol::DetailsBaseInfo& out, bool isBaseline, std::string* reason)
{
    // The lock is already released when the file is read, so a slow read does not hold up a parse
    // or other getters. The other detail getters follow the same pattern.
    const DataSetCopy set = CopyDataSet(isBaseline);
    return ReadDetailsBaseInfo(set.path, set.index, out, reason);
}

bool SourceFileParser::GetDetailsLoadInfo(Protocol::DetailsLoadInfo& out, bool isBaseline, std::string* reason)
{
    const DataSetCopy set = CopyDataSet(isBaseline);
    return ReadDetailsLoadInfo(set.path, set.index, out, reason);
}

bool SourceFileParser::GetDetailsMemoryGraph(std::vector<Protocol::DetailsMemoryGraph>& out, bool isBaseline,
                                             const std::string& blockId, std::string* reason)
{
    const DataSetCopy set = CopyDataSet(isBaseline);
    return ReadDetailsMemoryGraph(blockId, set.path, set.index, out, reason);
}

bool SourceFileParser::GetDetailsMemoryTable(std::vector<Protocol::DetailsMemoryTable>& out, bool isBaseline,
                                             const std::string& blockId, std::string* reason)
{
    const DataSetCopy set = CopyDataSet(isBaseline);
    return ReadDetailsMemoryTable(blockId, set.path, set.index, out, reason);
}

bool SourceFileParser::GetTopWarpStallReasons(std::vector<Protocol::TopWarpStallReason>& out, bool isBaseline)
{
    // Stays locked during the file read, because path below is a reference to the guarded member
    // and not a copy.
    std::lock_guard<std::mutex> lock(dataMutex);
    const std::string& path = isBaseline ? baselineFilePath : filePath;
    const BlockIndex index = isBaseline ? baselineBlockIndex : blockIndex;
    const std::string text = ReadFirstBlockText(path, index, TOP_WARP_STALL_REASON);
    if (text.empty()) {
        return false;
    }
    std::string error;
    const auto document = JsonUtil::TryParse(text, error);
    if (!document.has_value()) {
        ServerLog::Error("Illegal top warp stall reason data, can't parse into json");
        return false;
    }
    // FindMember may only be called on an object; a valid document can also be an array or a plain
    // value.
    if (!document->IsObject()) {
        return false;
    }
    const auto table = document->FindMember("top_stall_reason_table");
    if (table == document->MemberEnd() || !table->value.IsObject()) {
        return false;
    }
    for (const auto& member : table->value.GetObject()) {
        // The signed test comes first, so only values above the int64_t maximum reach the second
        // branch, where they are capped: 9223372036854775808 becomes 9223372036854775807.
        // Fractions, texts and other kinds of value are skipped.
        if (member.value.IsInt64()) {
            out.push_back({member.name.GetString(), member.value.GetInt64()});
        } else if (member.value.IsUint64()) {
            out.push_back({member.name.GetString(), std::numeric_limits<int64_t>::max()});
        }
    }
    // Rows are appended to out without clearing it, so rows that were there before also make this
    // true.
    return !out.empty();
}

bool SourceFileParser::GetInterCoreLoadAnalysis(InterCoreLoadGraph& out, bool isBaseline, std::string* reason)
{
    const DataSetCopy set = CopyDataSet(isBaseline);
    // Separates a file that could not be opened from one that was opened but gave no text; both
    // leave the text empty.
    bool opened = false;
    const std::string text = ReadFirstBlockText(set.path, set.index, INTER_CORE_LOAD, &opened);
    if (text.empty()) {
        ServerLog::Warn("Json for inter core load analysis in bin file is empty.");
        if (reason != nullptr) {
            // The reason is chosen in order: the file did not open, the block is there but could
            // not be read, or the file has no such block.
            const std::string unread = DescribeUnreadBlock(set.index, INTER_CORE_LOAD, "inter-core load", set.path);
            *reason = !opened ? DescribeUnopenedFile(set.path)
                      : unread.empty() ? "The bin file " + set.path + " holds no inter-core load data."
                                       : unread;
        }
        return false;
    }
    std::string why;
    if (!InterCoreLoadAnalyzer().Analyze(text, out, &why)) {
        if (reason != nullptr) {
            *reason = "The inter-core load block of " + set.path + " " + why;
        }
        return false;
    }
    return true;
}

bool SourceFileParser::GetRoofline(RooflineData& out)
{
    // Works on the opened file only; there is no roofline for a baseline. One stream serves both
    // block reads.
    const DataSetCopy set = CopyDataSet(false);
    std::ifstream stream = OpenReadFileSafely(set.path, std::ios::in | std::ios::binary);
    if (stream.fail()) {
        return false;
    }
    std::string error;
    const auto baseInfo = JsonUtil::TryParse(GetBlockContentString(stream, DETAILS_BASE_INFO, set.index), error);
    if (!baseInfo.has_value()) {
        ServerLog::Error("Illegal base info data,can't parse into json");
        return false;
    }
    // Filled in before the parser receives out, so it already finds the soc there.
    out.soc = JsonUtil::GetStringByKey(*baseInfo, "soc");
    return RooflineParser().Parse(GetBlockContentString(stream, DETAILS_ROOFLINE, set.index), out);
}

// ---- Forwarders to the source data ----

std::vector<std::string> SourceFileParser::GetCores()
{
    // sourceData is cleared and refilled by parses and resets, so this and the forwarders below
    // reach it only under dataMutex. Results are returned by value and stay valid after the lock
    // is released.
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetCores();
}

std::vector<std::string> SourceFileParser::GetSourceFileNames()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetSourceFileNames();
}

std::vector<ApiLine> SourceFileParser::GetApiLines(const std::string& coreName, const std::string& sourceName)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetApiLines(coreName, sourceName);
}

std::vector<DynamicApiLine> SourceFileParser::GetDynamicApiLines(const std::string& coreName,
                                                                 const std::string& sourceName)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetDynamicApiLines(coreName, sourceName);
}

ColumnTypes SourceFileParser::GetFileDtypes()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetFileDtypes();
}

std::string SourceFileParser::GetSourceCode(const std::string& sourceName)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    // The path is passed under the same lock as the records, so neither can change during the
    // call.
    return sourceData.GetSourceCode(sourceName, filePath);
}

std::string SourceFileParser::GetApiInstructions()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetApiInstructions(filePath);
}

std::vector<ApiInstruction> SourceFileParser::GetCoreApiInstructions(const std::string& coreName)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetCoreApiInstructions(coreName);
}

std::vector<DynamicApiInstruction> SourceFileParser::GetDynamicApiInstructions(const std::string& coreName)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetDynamicApiInstructions(coreName);
}

void SourceFileParser::VisitDynamicApiInstructions(
    const std::string& coreName, const std::function<void(const DynamicApiInstruction&, size_t)>& visit)
{
    // The visitor runs with dataMutex held, which spares copying the whole list. It must not call
    // back into a locking method of this parser: std::mutex is not recursive, and the thread would
    // block itself.
    std::lock_guard<std::mutex> lock(dataMutex);
    sourceData.VisitDynamicApiInstructions(coreName, visit);
}

std::string SourceFileParser::GetInstructionError()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetInstructionError();
}

ColumnTypes SourceFileParser::GetInstructionDtypes()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sourceData.GetInstructionDtypes();
}

// ---- Visible for testing ----

void SourceFileParser::WaitForTasks()
{
    // Takes no dataMutex, so the getters remain usable from other threads during the wait.
    threadPool->WaitForAllTasks();
}

BlockIndex SourceFileParser::GetBlockIndex()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return blockIndex;
}

BlockIndex SourceFileParser::GetBaselineBlockIndex()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return baselineBlockIndex;
}

}  // namespace Vorn::Module::Source
