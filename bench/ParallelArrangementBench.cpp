// The arrangement answer of large jobs as the message thread builds it: UpdateParallelView,
// GetConnections, GetParallelView and the writer's JSON text, against writing the same number
// of arrangement and connection objects (same fields, same values) from prepared vectors with
// RapidJSON's Writer, in the same process.
//
//   bench_ParallelArrangementBench [--rounds=5]
//
// Jobs: Sabrel at the full view with tp 8, cp 2, dp 64, pp 8, ep 8 (8192 ranks); Megatron-LM
// with tp 8, dp 64, pp 128, ep 8 (65536 ranks). The figure is the median of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/BenchBasics.h"
#include "framework/ServerLog.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"
#include "modules/summary/protocol/SummaryResponseWriters.h"
#include "protocol/JsonFields.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn::Module::Summary;

// The name only labels output and errors; the config reaches the algorithm twice, once through
// SetStrategyConfig and again with the view update.
struct Job {
    const char* name;
    Vorn::Protocol::ParallelStrategyConfig config;
};

// The sizes are positional and of one type, so a swapped pair still compiles. Their order is tp,
// cp, dp, pp, ep, which differs from the order spelled in the algorithm names below.
Vorn::Protocol::ParallelStrategyConfig Config(const char* algorithm, uint32_t tp, uint32_t cp, uint32_t dp,
                                              uint32_t pp, uint32_t ep)
{
    Vorn::Protocol::ParallelStrategyConfig config;
    config.algorithm = algorithm;
    config.tpSize = tp;
    config.cpSize = cp;
    config.dpSize = dp;
    config.ppSize = pp;
    config.epSize = ep;
    return config;
}

// All times are in milliseconds for a single round. The document time is contained in the write
// time, so adding both would count it twice.
struct Timing {
    double view = 0;         // UpdateParallelView + GetConnections
    double copy = 0;         // GetParallelView into the response
    double write = 0;        // the writer's document and its text
    double document = 0;     // of which the document
    double baseline = 0;     // RapidJSON Writer over prepared vectors
    size_t bytes = 0;
    size_t arrangements = 0;
    size_t connections = 0;
};

// The same objects the writer emits, straight from the records, with a SAX writer.
std::string BaselineText(const Vorn::Protocol::ParallelismArrangementResponse& response)
{
    // The text goes straight into this buffer with no document tree in between, which makes it the
    // lower mark for the response writer. A field added to that writer has to be added here too,
    // or the ratio compares unequal work.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("size");
    writer.Uint(response.size);
    writer.Key("arrangements");
    writer.StartArray();
    for (const auto& element : response.arrangements) {
        writer.StartObject();
        writer.Key("index");
        writer.Uint(element.index);
        writer.Key("name");
        writer.String(element.name.c_str(), static_cast<rapidjson::SizeType>(element.name.size()));
        writer.Key("position");
        writer.StartObject();
        writer.Key("x");
        writer.Uint(element.position.x);
        writer.Key("y");
        writer.Uint(element.position.y);
        writer.EndObject();
        writer.Key("attribute");
        writer.StartObject();
        // The attribute names are data, so the keys of this object vary with the map's content.
        for (const auto& [key, value] : element.attribute) {
            writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
            writer.Uint(value);
        }
        writer.EndObject();
        writer.Key("formattedRanks");
        writer.String(element.formattedRanks.c_str(), static_cast<rapidjson::SizeType>(element.formattedRanks.size()));
        writer.Key("ranks");
        writer.StartArray();
        for (const uint32_t rank : element.ranks) {
            // Ranks of an arrangement are written as strings, whereas those of a connection
            // further down are numbers. The temporary may die after each pass because the Writer
            // has already put its characters in the buffer.
            const std::string text = std::to_string(rank);
            writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("connections");
    writer.StartArray();
    for (const auto& connection : response.connections) {
        writer.StartObject();
        writer.Key("type");
        writer.String(connection.type.c_str(), static_cast<rapidjson::SizeType>(connection.type.size()));
        writer.Key("list");
        writer.StartArray();
        for (const uint32_t rank : connection.list) {
            // The cast loses nothing for these jobs: the highest rank of the largest one is 65535.
            writer.Int(static_cast<int32_t>(rank));
        }
        writer.EndArray();
        // Always an empty array; it is written so that the object has the same fields as the
        // answer's.
        writer.Key("group");
        writer.StartArray();
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return buffer.GetString();
}

// Each call builds its own algorithm, so no round profits from views or connections computed by an
// earlier one. Failures throw, which keeps a broken round out of the medians.
Timing RunOnce(const Job& job)
{
    Timing timing;
    const auto algorithm = ParallelStrategyAlgorithmManager::CreateAlgorithm(job.config.algorithm);
    if (algorithm == nullptr) {
        throw std::runtime_error("no algorithm for " + job.config.algorithm);
    }
    algorithm->SetStrategyConfig(job.config);
    Vorn::Protocol::ParallelismArrangementResponse response;
    response.result = true;
    // Taken before the clock starts, so waiting for it is not measured, and kept until the
    // function returns. Being declared after the algorithm, it is destroyed before it.
    const auto lock = algorithm->Lock();
    const auto start = Clock::now();
    std::string error;
    // The order matters: the connections are asked for only once the view update has succeeded,
    // and the error text comes from whichever of the two failed.
    if (!algorithm->UpdateParallelView("ep-dp-pp-cp-tp", job.config, error) || !algorithm->GetConnections(error)) {
        throw std::runtime_error(std::string(job.name) + ": " + error);
    }
    const auto viewed = Clock::now();
    // The fetched view is a local object, so its vectors can be moved into the response. The copy
    // time is therefore mostly that of the fetch itself.
    ParallelViewData view = algorithm->GetParallelView();
    response.size = view.viewSize;
    response.indicators = std::move(view.indicatorAttributes);
    response.arrangements = std::move(view.arrangementElements);
    response.connections = std::move(view.connections);
    const auto copied = Clock::now();
    std::string text;
    const auto document = Vorn::Protocol::ParallelismArrangementResponseToJson(response);
    const auto built = Clock::now();
    // The has_value test comes first so that an empty result is never dereferenced.
    if (!document.has_value() || !Vorn::Protocol::Json::WriteText(*document, text)) {
        throw std::runtime_error("the writer gave no text");
    }
    const auto written = Clock::now();
    const std::string baseline = BaselineText(response);
    // A coarse guard against a baseline that skipped most of the data: for 10 MiB of answer it
    // must have produced at least 5 MiB. Equality is not required.
    if (baseline.size() < text.size() / 2) {
        throw std::runtime_error("the baseline wrote less than half of the answer");
    }
    const auto baselined = Clock::now();
    timing.view = Bench::Milliseconds(viewed - start);
    timing.copy = Bench::Milliseconds(copied - viewed);
    timing.write = Bench::Milliseconds(written - copied);
    // Starts at the same point as the write time but ends earlier: with the document built after
    // 30 ms and the text finished after 50 ms, document is 30 and write is 50.
    timing.document = Bench::Milliseconds(built - copied);
    timing.baseline = Bench::Milliseconds(baselined - written);
    timing.bytes = text.size();
    timing.arrangements = response.arrangements.size();
    timing.connections = response.connections.size();
    return timing;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!Bench::ArgsKnown(argc, argv, {"rounds"})) {
        return 2;
    }
    // At least one round runs even for --rounds=0, so the medians below never get an empty vector.
    const int rounds = std::max(1, Bench::ArgNumber(argc, argv, "rounds", 5));
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    // The rank count is tp * cp * dp * pp: 8 * 2 * 64 * 8 = 8192 and 8 * 1 * 64 * 128 = 65536. The
    // ep size is not a factor of it.
    const Job jobs[] = {
        {"sabrel 8192 ranks", Config("sabrel(tp-cp-ep-dp-pp)", 8, 2, 64, 8, 8)},
        {"megatron 65536 ranks", Config("megatron-lm(tp-cp-ep-dp-pp)", 8, 1, 64, 128, 8)},
    };
    for (const Job& job : jobs) {
        std::vector<double> view;
        std::vector<double> copy;
        std::vector<double> write;
        std::vector<double> document;
        std::vector<double> baseline;
        std::vector<double> total;
        // Keeps the last round for the byte and object counts, which need no median because each
        // round lays out the same config.
        Timing last;
        for (int round = 0; round < rounds; ++round) {
            last = RunOnce(job);
            view.push_back(last.view);
            copy.push_back(last.copy);
            write.push_back(last.write);
            document.push_back(last.document);
            baseline.push_back(last.baseline);
            // Summed per round, since a median of sums is not the sum of medians: views of 1, 2, 9
            // and copies of 9, 1, 2 have medians adding up to 4, but their totals 10, 3, 11 have
            // median 10.
            total.push_back(last.view + last.copy + last.write);
        }
        const double answer = Bench::Median(total);
        const double bare = Bench::Median(baseline);
        std::printf("%s: %zu boxes, %zu connections, %.1f MiB of text\n", job.name, last.arrangements,
                    last.connections, static_cast<double>(last.bytes) / (1024.0 * 1024.0));
        // The ratio sets the whole answer, view and copy included, against the baseline's writing
        // alone. It prints 0.00 if the baseline time is zero, avoiding a division by it.
        std::printf("  view %.1f ms, copy %.1f ms, writer %.1f ms (document %.1f ms), answer %.1f ms; baseline writer "
                    "%.1f ms; ratio %.2f\n",
                    Bench::Median(view), Bench::Median(copy), Bench::Median(write), Bench::Median(document), answer,
                    bare, bare > 0 ? answer / bare : 0.0);
    }
    return 0;
}
