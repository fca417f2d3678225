// The two largest self-writing answers against baselines measured in the same run:
//   "Memory/leaks/blocks" with 10^6 blocks and the "Memory/snapshot/blocks" table with 10^6
//   rows, each written as the server does (ToJson, then the text), against a RapidJSON SAX
//   writer that emits the same body text straight from the records.
// Each side runs in a child process of its own: time is the median of several rounds, memory
// the growth of the child's peak resident set over what the input already held.
// Goals: at most 2x the baseline's time and at most 3x its peak memory.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/BenchChildProcess.h"
#include "protocol/JsonFields.h"
#include "protocol/LodrinMessages.h"
#include "protocol/SnapshotMessages.h"

using namespace Vorn::Protocol;

namespace {

// Size of the input in each measured child; both sides of a comparison build the same number of
// records, so their times and peaks compare directly.
constexpr size_t kBlocks = 1000000;
// Enough records for the equality check to reach both outcomes of each modulus test below (2, 3, 5
// and 7) while the check stays quick.
constexpr size_t kCheckedBlocks = 1000;
// Odd, so the sorted times have a true middle element: index 5 / 2 = 2.
constexpr int kRounds = 5;

using SaxWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Linux reports ru_maxrss in KiB. It is a high-water mark that never falls, so only the difference
// of two readings in one process says anything, and a smaller second workload in that process
// would show no growth.
long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Each field depends on the index alone, so two calls with the same count give equal records. The
// body check and the separate measuring children rely on that.
LodrinMemoryBlocksResponse MakeLeakBlocks(size_t count)
{
    LodrinMemoryBlocksResponse response;
    response.moduleName = "leaks";
    response.total = count;
    // Reserving up front avoids regrowth, which would briefly hold two copies of the array and
    // lift the peak before the first reading, hiding part of the writer's own growth.
    response.blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Vorn::Module::Lodrin::MemoryBlock block;
        block.id = static_cast<int64_t>(i + 1);
        // Decimal digits after the prefix, nine of them for every index used here, so all
        // addresses have equal length: index 0 gives "0x7f100000000".
        block.addr = "0x7f" + std::to_string(100000000 + i);
        block.deviceId = "0";
        // Runs from 512 to 4607 and then wraps: index 4095 gives 4607, index 4096 gives 512 again.
        block.size = 512 + i % 4096;
        block.startTimestamp = 1700000000000000000ULL + i * 100;
        block.endTimestamp = block.startTimestamp + 5000;
        block.owner = i % 2 == 0 ? "ZEVK@model@weight" : "ZEVK@ops@aten";
        block.eventType = "ZEVK";
        // JSON text held as a plain string, so its four quotes per block must be escaped on output
        // and escaping is part of the measured work.
        block.attr = "{\"allocation_id\":\"" + std::to_string(i) + "\"}";
        block.processId = 4242;
        block.threadId = 4243;
        block.firstAccessTimestamp = static_cast<int64_t>(block.startTimestamp + 10);
        block.lastAccessTimestamp = static_cast<int64_t>(block.startTimestamp + 4000);
        // The gap between the two access times above: 4000 - 10.
        block.maxAccessInterval = 3990;
        block.lazyUsed = i % 7 == 0;
        response.blocks.push_back(std::move(block));
    }
    return response;
}

MemSnapshotBlocksResponse MakeSnapshotTable(size_t count)
{
    MemSnapshotBlocksResponse response;
    response.moduleName = "leaks";
    response.isTable = true;
    response.total = count;
    // Fixed bounds, not computed from the rows. Headers looks them up by column key and writes
    // them as "min" and "max".
    response.columnRanges = {{"size", {0, 4096}}, {"id", {1, static_cast<int64_t>(count)}}};
    response.tableBlocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        BlockTableItemDTO row;
        row.id = static_cast<int64_t>(i);
        row.address = 140000000000ULL + i * 512;
        // Halves and quarters are exact in binary, so the doubles print as short text: row 4097
        // gives 1.5 here and 1.25 for the requested size.
        row.size = 0.5 + static_cast<double>(i % 4096);
        row.requestedSize = 0.25 + static_cast<double>(i % 4096);
        row.state = i % 3 == 0 ? "inactive" : "active_allocated";
        row.allocEventId = static_cast<int64_t>(i);
        // Every fifth row carries -1, so negative numbers are written too; row 1 gets 11.
        row.freeEventId = i % 5 == 0 ? -1 : static_cast<int64_t>(i + 10);
        response.tableBlocks.push_back(std::move(row));
    }
    return response;
}

// Passes the length explicitly, so the value is not cut at an embedded null character. The writer
// encodes into its buffer at once, which lets callers hand in temporaries.
void Text(SaxWriter& writer, const char* key, const std::string& value)
{
    writer.Key(key);
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// A null `ranges` leaves out "min" and "max" for every column, as the leak body needs.
void Headers(SaxWriter& writer, std::span<const ColumnAttr> columns,
             const std::unordered_map<std::string, std::pair<int64_t, int64_t>>* ranges)
{
    writer.Key("headers");
    writer.StartArray();
    for (const ColumnAttr& column : columns) {
        if (!column.shown) {
            continue;
        }
        writer.StartObject();
        std::string_view name = column.name;
        // Strips one pair of backticks, so "`size`" becomes "size". The length test keeps at least
        // one character: a bare pair stays as it is. The key is written untouched.
        if (name.size() >= 3 && name.front() == '`' && name.back() == '`') {
            name = name.substr(1, name.size() - 2);
        }
        Text(writer, "name", std::string(name));
        Text(writer, "key", std::string(column.key));
        writer.Key("sortable");
        writer.Bool(column.sortable);
        writer.Key("searchable");
        writer.Bool(column.searchable);
        writer.Key("rangeFilterable");
        writer.Bool(column.rangeFilterable);
        if (ranges != nullptr && column.rangeFilterable) {
            // Both bounds are written or neither: a filterable column without an entry gets no
            // range.
            if (const auto it = ranges->find(std::string(column.key)); it != ranges->end()) {
                writer.Key("min");
                writer.Int64(it->second.first);
                writer.Key("max");
                writer.Int64(it->second.second);
            }
        }
        writer.EndObject();
    }
    writer.EndArray();
}

// "minTimestamp", "maxTimestamp", "minSize", "maxSize", "total".
template <typename Response>
void Extremes(SaxWriter& writer, const Response& response)
{
    // Array order is output order, which the text comparison in main depends on.
    const std::pair<const char*, uint64_t> members[] = {{"minTimestamp", response.minTimestamp},
                                                        {"maxTimestamp", response.maxTimestamp},
                                                        {"minSize", response.minSize},
                                                        {"maxSize", response.maxSize},
                                                        {"total", response.total}};
    for (const auto& [key, value] : members) {
        writer.Key(key);
        writer.Uint64(value);
    }
}

// Member order is part of the contract, since main compares whole texts. Here the headers follow
// the blocks, while the snapshot body puts them first.
std::string LeakBodyWithSax(const LodrinMemoryBlocksResponse& response)
{
    rapidjson::StringBuffer buffer;
    SaxWriter writer(buffer);
    writer.StartObject();
    Extremes(writer, response);
    writer.Key("blocks");
    writer.StartArray();
    for (const auto& block : response.blocks) {
        writer.StartObject();
        writer.Key("id");
        writer.Int64(block.id);
        Text(writer, "addr", block.addr);
        writer.Key("size");
        writer.Uint64(block.size);
        writer.Key("_startTimestamp");
        writer.Uint64(block.startTimestamp);
        writer.Key("_endTimestamp");
        writer.Uint64(block.endTimestamp);
        Text(writer, "owner", block.owner);
        Text(writer, "attr", block.attr);
        writer.Key("processId");
        writer.Uint64(block.processId);
        writer.Key("threadId");
        writer.Uint64(block.threadId);
        Text(writer, "deviceId", block.deviceId);
        Text(writer, "eventType", block.eventType);
        writer.Key("_firstAccessTimestamp");
        writer.Int64(block.firstAccessTimestamp);
        writer.Key("_lastAccessTimestamp");
        writer.Int64(block.lastAccessTimestamp);
        writer.Key("maxAccessInterval");
        writer.Uint64(block.maxAccessInterval);
        writer.Key("lazyUsed");
        writer.Bool(block.lazyUsed);
        writer.Key("delayedFree");
        writer.Bool(block.delayedFree);
        writer.Key("longIdle");
        writer.Bool(block.longIdle);
        writer.EndObject();
    }
    writer.EndArray();
    Headers(writer, LodrinBlockColumns(), nullptr);
    writer.EndObject();
    // The buffer is still alive while this copy is made, so the baseline's peak includes both.
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string SnapshotBodyWithSax(const MemSnapshotBlocksResponse& response)
{
    rapidjson::StringBuffer buffer;
    SaxWriter writer(buffer);
    writer.StartObject();
    Extremes(writer, response);
    Headers(writer, MemSnapshotBlockColumns(), &response.columnRanges);
    writer.Key("blocks");
    writer.StartArray();
    for (const auto& row : response.tableBlocks) {
        writer.StartObject();
        writer.Key("id");
        writer.Int64(row.id);
        // The address goes out as a quoted decimal string, not a number: row 1 gives
        // "140000000512".
        Text(writer, "address", std::to_string(row.address));
        writer.Key("size");
        writer.Double(row.size);
        writer.Key("requestedSize");
        writer.Double(row.requestedSize);
        Text(writer, "state", row.state);
        writer.Key("allocEventId");
        writer.Int64(row.allocEventId);
        writer.Key("freeEventId");
        writer.Int64(row.freeEventId);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

template <typename Response>
std::string WriterBody(const Response& response)
{
    std::string text;
    // The temporary document lives until the end of this statement, so the reference to its "body"
    // stays valid during the write.
    Json::WriteText((*response.ToJson())["body"], text);
    return text;
}

// "<median ms> <peak growth KiB>" of `write` over the input `make` builds, in a child.
template <typename Make, typename Write>
std::pair<double, long> Measure(Make make, Write write)
{
    const auto result = Vorn::Bench::RunInChild([&] {
        const auto response = make(kBlocks);
        // Read after the input is built, so the records themselves do not count as growth.
        const long before = PeakKiB();
        std::vector<double> times;
        size_t sink = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            // `write` returns only a size, so building the text and freeing it both fall inside
            // the timed span, and no round's text survives into the next.
            sink += write(response);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        // The field order must match the sscanf below. The last digit makes the output depend on
        // the written sizes, so the work cannot be optimised away.
        return std::to_string(times[times.size() / 2]) + " " + std::to_string(PeakKiB() - before) + " " +
               std::to_string(sink % 10);
    });
    double milliseconds = 0;
    long growth = 0;
    int checksum = 0;
    // Fields that cannot be parsed keep their zeros.
    std::sscanf(result.output.c_str(), "%lf %ld %d", &milliseconds, &growth, &checksum);
    return {milliseconds, growth};
}

void Report(const char* name, std::pair<double, long> measured, std::pair<double, long> baseline)
{
    // The floor of 1 KiB avoids dividing by zero when the baseline shows no growth.
    std::printf("%-36s writer %8.1f ms %8ld KiB | SAX %8.1f ms %8ld KiB | time %.2fx, memory %.2fx\n", name,
                measured.first, measured.second, baseline.first, baseline.second, measured.first / baseline.first,
                static_cast<double>(measured.second) / static_cast<double>(std::max(baseline.second, 1L)));
}

}  // namespace

int main()
{
    // The baselines must write exactly the writers' bodies.
    if (WriterBody(MakeLeakBlocks(kCheckedBlocks)) != LeakBodyWithSax(MakeLeakBlocks(kCheckedBlocks)) ||
        WriterBody(MakeSnapshotTable(kCheckedBlocks)) != SnapshotBodyWithSax(MakeSnapshotTable(kCheckedBlocks))) {
        std::fprintf(stderr, "a SAX baseline does not write its writer's body\n");
        return 1;
    }
    // Writes the whole document, envelope included, whereas the SAX side writes the body alone.
    const auto throughDocument = [](const auto& response) {
        std::string text;
        Json::WriteText(*response.ToJson(), text);
        return text.size();
    };
    // The two Measure calls may be evaluated in either order; each has its own child, so neither
    // affects the other's peak.
    Report("Memory/leaks/blocks, 10^6 blocks", Measure(MakeLeakBlocks, throughDocument),
           Measure(MakeLeakBlocks, [](const auto& response) { return LeakBodyWithSax(response).size(); }));
    Report("Memory/snapshot/blocks table, 10^6", Measure(MakeSnapshotTable, throughDocument),
           Measure(MakeSnapshotTable, [](const auto& response) { return SnapshotBodyWithSax(response).size(); }));
    // The ratios are only printed: missing a goal does not change the exit code.
    return 0;
}
