// Throughput and memory of the JSON trace import up to (not including) the database: the
// split of a large trace, RapidJSON's plain parse of every chunk (the baseline), the import's
// own chunk parse (iterative, depth-limited, numbers to the nearest double), and that parse
// plus building every event's record into a null sink, each with 1, 4 and 16 chunks at once.
//
//   bench_JsonTraceParseBench [--bytes=1073741824] [--shape=real|plain] [--seed=7]
//                             [--trace=<existing file>] [--threads=1,4,16]
//
// Without --trace the seeded generator (scripts/gen_json_trace.py) writes the trace into a
// temporary folder, removed at the end. Every run of one step on N threads happens in a child
// process of its own, so its peak RSS is that step's alone. The figures are MB/s of trace text
// per thread (the file's size over the wall time, divided by N) and the ratio of each step to
// the plain parse measured in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "bench/BenchBasics.h"
#include "bench/BenchChildProcess.h"
#include "common/ParseStatusManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/FileReader.h"
#include "modules/import/trace/JsonTraceSplitter.h"
#include "modules/import/trace/ThreadJsonPools.h"
#include "modules/import/trace/TraceEventBuilders.h"
#include "modules/import/trace/TraceEventFactory.h"
#include "modules/import/trace/TraceValueReaders.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn::Module::Timeline;
namespace Trace = Vorn::Module::Timeline::Trace;

constexpr const char* FILE_ID = "bench-trace";

struct Options {
    int64_t bytes = 1073741824;
    std::string shape = "real";
    int64_t seed = 7;
    std::string trace;
    std::vector<int> threads = {1, 4, 16};
};

std::vector<int> ParseList(const std::string& text)
{
    std::vector<int> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        values.push_back(std::stoi(item));
    }
    return values;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"bytes", "shape", "seed", "trace", "threads"});
    options.bytes = Bench::ArgNumber(argc, argv, "bytes", options.bytes);
    options.shape = Bench::ArgText(argc, argv, "shape", options.shape);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    options.trace = Bench::ArgText(argc, argv, "trace", options.trace);
    if (const auto threads = Bench::ArgFound(argc, argv, "threads")) {
        options.threads = ParseList(*threads);
    }
    return options;
}

// The steps measured per chunk; each reads its chunk first, as a chunk task does.
enum class Step {
    READ,               // ReadJsonArray alone
    PLAIN_PARSE,        // + RapidJSON's default recursive parse (the baseline)
    CHUNK_PARSE,        // + the import's parse into the thread's pool
    BUILD,              // + every record built, its track key looked up, the parse state checked
    BUILD_NO_STATE,     // the same without the per-event parse-state check
};

const char* StepName(Step step)
{
    switch (step) {
        case Step::READ:
            return "read";
        case Step::PLAIN_PARSE:
            return "read + plain RapidJSON parse";
        case Step::CHUNK_PARSE:
            return "read + chunk parse";
        case Step::BUILD:
            return "read + chunk parse + build (null sink)";
        case Step::BUILD_NO_STATE:
            return "  the same without the state check";
    }
    return "";
}

// What the event parser does per event, short of the database: the phase, the memory-sample
// path, the builder, and the track key of the record looked up in a per-chunk cache.
class NullSink {
public:
    explicit NullSink(bool checkState) : checkState(checkState) {}

    bool Dispatch(const rapidjson::Value& events)
    {
        auto& status = Vorn::Module::ParseStatusManager::Instance();
        for (const rapidjson::Value& event : events.GetArray()) {
            if (checkState && status.GetStatus(FILE_ID) != Vorn::Module::ParseState::RUNNING) {
                return false;
            }
            if (event.IsObject()) {
                Handle(event);
            }
        }
        return true;
    }

    int64_t Records() const { return records; }

private:
    void Handle(const rapidjson::Value& event)
    {
        const std::string phase = GetPhase(event);
        if (phase.empty()) {
            return;
        }
        Trace::Event* record = nullptr;
        if (phase == "i" || phase == "I") {
            const rapidjson::Value* name = FindMemberValue(event, "name");
            if (name != nullptr && name->IsString() && std::string_view(name->GetString()) == "[memory]") {
                record = BuildMemoryCounter(event);
            } else if (phase == "i") {
                return;
            }
        }
        if (record == nullptr) {
            record = TraceEventFactory::Instance().Create(event, phase);
        }
        if (const auto* slice = dynamic_cast<Trace::Slice*>(record)) {
            Track(slice->pid, slice->tid);
        } else if (const auto* flow = dynamic_cast<Trace::Flow*>(record)) {
            Track(flow->pid, flow->tid);
        } else if (const auto* counter = dynamic_cast<Trace::Counter*>(record)) {
            Track(counter->pid, counter->tid);
        }
        records += record != nullptr ? 1 : 0;
    }

    void Track(const std::string& pid, const std::string& tid)
    {
        key.clear();
        key.append(std::to_string(pid.size())).append(":").append(pid).append("|");
        key.append(std::to_string(tid.size())).append(":").append(tid);
        const auto found = tracks.find(std::string_view(key));
        if (found == tracks.end()) {
            tracks.emplace(key, static_cast<int64_t>(tracks.size()));
        }
    }

    bool checkState;
    int64_t records = 0;
    std::string key;
    std::map<std::string, int64_t, std::less<>> tracks;
};

// Runs one step over every range on `threads` threads; returns the events handled (or the
// bytes read for READ).
int64_t RunStep(Step step, const std::string& path, const std::vector<JsonRange>& ranges, int threads)
{
    std::atomic<size_t> next{0};
    std::atomic<int64_t> total{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        Vorn::Module::FileReader reader;
        for (size_t i = next++; i < ranges.size(); i = next++) {
            const std::string text = reader.ReadJsonArray(path, ranges[i].first, ranges[i].second);
            if (step == Step::READ) {
                total += static_cast<int64_t>(text.size());
                continue;
            }
            if (step == Step::PLAIN_PARSE) {
                rapidjson::Document document;
                document.Parse(text.c_str(), text.size());
                failed = failed || document.HasParseError();
                total += document.IsArray() ? static_cast<int64_t>(document.Size()) : 0;
                continue;
            }
            const auto pool = ThreadJsonPools::Instance().GetPool();
            {
                rapidjson::Document document(pool.get(), 1024);
                if (!ParseTraceChunk(text, document) || !document.IsArray()) {
                    failed = true;
                } else if (step == Step::CHUNK_PARSE) {
                    total += static_cast<int64_t>(document.Size());
                } else {
                    NullSink sink(step == Step::BUILD);
                    failed = failed || !sink.Dispatch(document);
                    total += sink.Records();
                }
            }
            pool->Clear();
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(work);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (failed) {
        throw std::runtime_error(std::string("a chunk failed in step ") + StepName(step));
    }
    return total;
}

struct StepResult {
    double seconds = 0;
    int64_t count = 0;
    long peakKiB = 0;
};

// The step in a child process of its own, so that its peak RSS is not any other step's.
StepResult RunStepInChild(Step step, const std::string& path, const std::vector<JsonRange>& ranges, int threads)
{
    const Vorn::Bench::ChildResult child = Vorn::Bench::RunInChild([&] {
        const auto start = Clock::now();
        const int64_t count = RunStep(step, path, ranges, threads);
        return std::to_string(Bench::Seconds(Clock::now() - start)) + " " + std::to_string(count) + "\n";
    });
    StepResult result;
    std::istringstream(child.output) >> result.seconds >> result.count;
    result.peakKiB = child.peakKiB;
    return result;
}

std::string MakeTrace(const Options& options, const std::filesystem::path& folder)
{
    if (!options.trace.empty()) {
        return options.trace;
    }
    const std::string path = (folder / "trace.json").string();
    const auto start = Clock::now();
    const int code = Vorn::PythonUtil::ExecuteScript(
        std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
        {"--shape", options.shape, "--size", std::to_string(options.bytes), "--seed", std::to_string(options.seed),
         "--out", path});
    if (code != 0) {
        throw std::runtime_error("the generator failed");
    }
    std::printf("generated %s trace of %lld bytes in %.1f s\n", options.shape.c_str(),
                static_cast<long long>(std::filesystem::file_size(path)), Bench::Seconds(Clock::now() - start));
    return path;
}

void Run(const Options& options)
{
    const Vorn::Test::TempDir folder("pendrask-trace-bench");
    const std::string path = MakeTrace(options, folder.Path());
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    Vorn::Module::ParseStatusManager::Instance().SetStatus(FILE_ID, Vorn::Module::ParseState::RUNNING);

    double splitSeconds = 1e9;
    std::vector<JsonRange> ranges;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        ranges = SplitJsonTraceFile(path);
        splitSeconds = std::min(splitSeconds, Bench::Seconds(Clock::now() - start));
    }
    if (ranges.empty()) {
        throw std::runtime_error("the split failed");
    }
    std::printf("split: %zu ranges in %.3f s (best of 3), %.0f MB/s\n\n", ranges.size(), splitSeconds,
                megabytes / splitSeconds);

    std::printf("%-42s %7s %9s %11s %12s %9s %10s\n", "step", "threads", "seconds", "MB/s", "MB/s/thread",
                "vs plain", "peak RSS");
    for (const int threads : options.threads) {
        double plainSeconds = 0;
        for (const Step step : {Step::READ, Step::PLAIN_PARSE, Step::CHUNK_PARSE, Step::BUILD, Step::BUILD_NO_STATE}) {
            const StepResult result = RunStepInChild(step, path, ranges, threads);
            if (step == Step::PLAIN_PARSE) {
                plainSeconds = result.seconds;
            }
            const double rate = megabytes / result.seconds;
            const std::string ratio =
                plainSeconds > 0 ? std::to_string(result.seconds / plainSeconds).substr(0, 4) : std::string("-");
            std::printf("%-42s %7d %9.2f %11.0f %12.0f %9s %7.0f MiB\n", StepName(step), threads, result.seconds,
                        rate, rate / threads, ratio.c_str(), static_cast<double>(result.peakKiB) / 1024);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Run(ParseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "bench_JsonTraceParseBench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
