// The find bar over the WebSocket, as a user meets it, on a profiler database rank and on an
// imported JSON trace rank: "search/count" of a text, then a run of "search/slice" steps (next
// matches, previous ones, a jump to the middle, the last match, the step after the last, back
// to the first) and the count again, each timed from sending to its answer; with --next-text,
// after --next-after seconds (as a user types another search), that text's count and first step.
//
//   bench_FindBarWireBench [--tasks=100000] [--events=200000] [--input=all|profiler|trace]
//                          [--text=aten::op] [--trace-text=softmax] [--data=FOLDER] [--backend=PATH]
//                          [--next-text=TEXT] [--next-after=3]
//
// --tasks: device tasks of the generated profiler database (10^6 for the goal's figure);
// --events: the least events of the generated JSON trace (10^6 for the goal's figure). The
// generated inputs are kept in FOLDER and reused.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/ViewsOverWire.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    int64_t tasks = 100000;
    int64_t events = 200000;
    std::string input = "all";
    std::string text = "aten::op";
    std::string traceText = "softmax";
    std::string nextText;  // none
    int64_t nextAfter = 3;
    fs::path data;
};

std::string SearchParams(const std::string& card, const std::string& text, int64_t index = 0)
{
    std::string params = R"({"rankId":")" + card + R"(","dbPath":"","searchContent":")" + text +
                         R"(","isMatchCase":false,"isMatchExact":false,"metadataList":[])";
    if (index > 0) {
        params += R"(,"index":)" + std::to_string(index);
    }
    return params + "}";
}

// The find bar's requests on one rank, each printed; the slowest step and the first count.
void FindBarAsAUserAsks(Bench::WireBackend& backend, const std::string& card, const std::string& text,
                        const std::string& what, const Options& options)
{
    std::printf("%s, card %s, \"%s\" (load %s)\n", what.c_str(), card.c_str(), text.c_str(),
                Bench::LoadAverage().c_str());
    rapidjson::Document counted;
    const double count = backend.Step("search/count (first)", "timeline", "search/count", SearchParams(card, text),
                                      &counted);
    const int64_t matches = counted["body"]["totalCount"].GetInt64();
    std::printf("  (%lld matches)\n", static_cast<long long>(matches));
    if (matches < 4) {
        throw std::runtime_error("too few matches to step through");
    }
    std::vector<double> steps;
    const auto step = [&](const std::string& name, int64_t index) {
        steps.push_back(backend.Step(name + " (" + std::to_string(index) + ")", "timeline", "search/slice",
                                     SearchParams(card, text, index)));
    };
    step("first match", 1);
    for (int64_t index = 2; index <= 6; ++index) {
        step("next", index);
    }
    step("previous", 5);
    step("previous", 4);
    step("jump to the middle", matches / 2);
    step("next", matches / 2 + 1);
    step("previous", matches / 2);
    step("last match", matches);
    {
        // No match there: the answer is a failure, timed all the same.
        const auto start = Bench::Clock::now();
        backend.Session().AskModule("timeline", "search/slice", SearchParams(card, text, matches + 1));
        const double ms = Bench::Milliseconds(Bench::Clock::now() - start);
        std::printf("  after the last (%lld): %.1f ms\n", static_cast<long long>(matches + 1), ms);
        steps.push_back(ms);
    }
    step("back to the first", 1);
    const double again = backend.Step("search/count (again)", "timeline", "search/count", SearchParams(card, text));
    std::vector<double> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  => count %.1f ms (again %.1f ms); %zu steps: first %.1f ms, median %.1f ms, slowest %.1f ms; "
                "load %s\n",
                count, again, steps.size(), steps.front(), sorted[sorted.size() / 2], sorted.back(),
                Bench::LoadAverage().c_str());
    if (!options.nextText.empty()) {
        std::this_thread::sleep_for(std::chrono::seconds(options.nextAfter));
        const double next = backend.Step("search/count (next text)", "timeline", "search/count",
                                         SearchParams(card, options.nextText));
        const double first = backend.Step("its first match (1)", "timeline", "search/slice",
                                          SearchParams(card, options.nextText, 1));
        std::printf("  => \"%s\" %lld s later: count %.1f ms, first step %.1f ms; load %s\n", options.nextText.c_str(),
                    static_cast<long long>(options.nextAfter), next, first, Bench::LoadAverage().c_str());
    }
}

void BenchProfiler(int argc, char** argv, const Options& options)
{
    const std::string generated = Bench::GeneratedProfilerDb(options.data, options.tasks);
    Vorn::Test::TempDir work("pendrask-bench-find-bar");
    Bench::WireBackend backend(argc, argv);
    std::string card;
    Bench::ImportProfilerCopy(backend, work.Path(), generated, card);
    FindBarAsAUserAsks(backend, card, options.text,
                       "profiler database, " + std::to_string(options.tasks) + " tasks", options);
    std::printf("backend peak RSS %.0f MiB\n", backend.PeakRssMiB());
}

void BenchTrace(int argc, char** argv, const Options& options)
{
    const fs::path generated = Bench::GeneratedInputFile(
        "gen_json_trace.py", options.data, "find_bar_trace_" + std::to_string(options.events) + "_seed7.json",
        {"--shape", "real", "--size", "1", "--min-events", std::to_string(options.events), "--seed", "7"});
    Vorn::Test::TempDir work("pendrask-bench-find-bar");
    const fs::path output = Vorn::Test::MakeTrainingRun(work.Path() / "job", 0, "[]");
    fs::copy_file(generated, output / "trace_view.json", fs::copy_options::overwrite_existing);
    Bench::WireBackend backend(argc, argv);
    std::string card;
    for (const auto& message : backend.Import(work.Path() / "job")) {
        if (message.name == "parse/success" && card.empty()) {
            card = message.json["body"]["unit"]["metadata"]["cardId"].GetString();
        }
    }
    if (card.empty()) {
        throw std::runtime_error("the import sent no parse/success");
    }
    FindBarAsAUserAsks(backend, card, options.traceText,
                       "JSON trace, " + std::to_string(fs::file_size(generated)) + " bytes", options);
    std::printf("backend peak RSS %.0f MiB\n", backend.PeakRssMiB());
}

}  // namespace

int main(int argc, char** argv)
{
    return Bench::RunMain(
        [&] {
            Bench::RefuseUnknownArgs(argc, argv, {"tasks", "events", "input", "text", "trace-text", "data", "backend",
                                                 "next-text", "next-after"});
            Options options;
            options.tasks = Bench::ArgNumber<int64_t>(argc, argv, "tasks", options.tasks);
            options.events = Bench::ArgNumber<int64_t>(argc, argv, "events", options.events);
            options.input = Bench::ArgText(argc, argv, "input", options.input);
            options.text = Bench::ArgText(argc, argv, "text", options.text);
            options.traceText = Bench::ArgText(argc, argv, "trace-text", options.traceText);
            options.nextText = Bench::ArgText(argc, argv, "next-text", options.nextText);
            options.nextAfter = Bench::ArgNumber<int64_t>(argc, argv, "next-after", options.nextAfter);
            options.data = Bench::ArgText(argc, argv, "data", Bench::DefaultDataFolder(argv[0]).string());
            if (options.input == "all" || options.input == "profiler") {
                BenchProfiler(argc, argv, options);
            }
            if (options.input == "all" || options.input == "trace") {
                BenchTrace(argc, argv, options);
            }
        },
        "bench_FindBarWireBench: ");
}
