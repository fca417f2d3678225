// The timeline views of a rank as the unit tree asks them, over the WebSocket after a real
// "import/action", each timed from sending to its answer:
//   profiler  a generated profiler database of N tasks (project "job"), beside a second run of
//             the same machine (another seed, project "base", imported first): for every lane of
//             the "parse/success" tree its slices over the whole time range and over a window of
//             1 % (each twice), the first slice's details ("unit/threadDetail") and flows
//             ("unit/flows"), "search/all/slices" of that slice's name; then "global/setBaseline"
//             to "base" and the same views of the baseline's card;
//   trace     a generated JSON trace (framework-profiler shape) of B bytes, the same views.
// Requests carry an empty "dbPath" and the open project, as the front end sends them. Per view
// the median and the slowest over the lanes, and the count of views that failed.
// "--backend" starts another build of the backend, to run an old build and a new one in turn.
//
//   bench_TimelineViewsWireBench [--tasks=1000000] [--bytes=350000000] [--input=all|profiler|trace]
//                                [--data=FOLDER] [--backend=PATH] [--lanes=0]
// "--lanes=1" prints the whole range's two requests of every lane as well.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "bench/BenchBasics.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/ViewsOverWire.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace fs = std::filesystem;

namespace {

// Pixels across the lanes: a lane request's time per pixel is its window over this.
constexpr int64_t SCREEN_PIXELS = 2000;

struct Options {
    int64_t tasks = 1000000;
    int64_t bytes = 350000000;
    std::string input = "all";
    fs::path data;
    bool perLane = false;
};

std::string TextMember(const rapidjson::Value& object, const char* name)
{
    return object.IsObject() && object.HasMember(name) && object[name].IsString() ? object[name].GetString() : "";
}

struct Lane {
    std::string pid;
    std::string tid;
    std::string metaType;
};

// The lanes of a "parse/success" body: every node of the tree with a thread id, below the
// process that holds it.
void CollectLanes(const rapidjson::Value& node, const std::string& pid, std::vector<Lane>& lanes)
{
    if (!node.IsObject() || !node.HasMember("children") || !node["children"].IsArray()) {
        return;
    }
    for (const auto& child : node["children"].GetArray()) {
        const auto& metadata = child["metadata"];
        const std::string own = TextMember(metadata, "processId");
        const std::string processId = own.empty() ? pid : own;
        const std::string tid = TextMember(metadata, "threadId");
        if (!tid.empty()) {
            lanes.push_back({processId, tid, TextMember(metadata, "metaType")});
        }
        CollectLanes(child, processId, lanes);
    }
}

// The milliseconds of each view kind over the lanes, and its failures.
class ViewTimes {
public:
    void Add(const std::string& view, double ms, bool ok)
    {
        if (times.find(view) == times.end()) {
            order.push_back(view);
        }
        times[view].push_back(ms);
        if (!ok) {
            ++failed[view];
        }
    }

    void Print(const std::string& title) const
    {
        std::printf("%s (load %s)\n", title.c_str(), Bench::LoadAverage().c_str());
        for (const std::string& view : order) {
            const auto& all = times.at(view);
            const auto failures = failed.find(view);
            std::printf("  %-34s median %8.2f ms  slowest %8.2f ms  views %3zu  failed %d\n", view.c_str(),
                        Bench::Median(all), *std::max_element(all.begin(), all.end()), all.size(),
                        failures == failed.end() ? 0 : failures->second);
        }
    }

private:
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, int> failed;
};

class LaneViews {
public:
    LaneViews(Bench::WireBackend& backend, std::string project, bool perLane)
        : backend(backend), project(std::move(project)), perLane(perLane)
    {
    }

    // Every view of the rank whose lane tree is `success` (a "parse/success" body), shown
    // under the card `card`.
    ViewTimes AskAll(const rapidjson::Value& success, const std::string& card)
    {
        ViewTimes times;
        const uint64_t range = success.HasMember("maxTimeStamp") && success["maxTimeStamp"].IsNumber()
                                   ? success["maxTimeStamp"].GetUint64()
                                   : 0;
        if (range == 0) {
            throw std::runtime_error("parse/success gives no time range");
        }
        std::vector<Lane> lanes;
        CollectLanes(success["unit"], "", lanes);
        std::printf("  %zu lanes, time range %llu ns\n", lanes.size(), static_cast<unsigned long long>(range));
        std::string searched;
        size_t drawn = 0;
        for (const Lane& lane : lanes) {
            const std::string whole = LaneParams(card, lane, 0, range);
            rapidjson::Document slices;
            const double first = Timed(times, "unit/threadTraces whole", "unit/threadTraces", whole, &slices);
            const double again = Timed(times, "unit/threadTraces whole again", "unit/threadTraces", whole);
            if (perLane) {
                std::printf("    lane %s/%s %s: whole %.2f ms, again %.2f ms, %zu slices drawn\n", lane.pid.c_str(),
                            lane.tid.c_str(), lane.metaType.c_str(), first, again, SliceCount(slices));
            }
            const uint64_t windowStart = range / 2;
            const std::string window = LaneParams(card, lane, windowStart, windowStart + range / 100);
            Timed(times, "unit/threadTraces 1 %", "unit/threadTraces", window);
            Timed(times, "unit/threadTraces 1 % again", "unit/threadTraces", window);
            drawn += SliceCount(slices);
            const rapidjson::Value* shown = FirstSlice(slices);
            if (shown == nullptr) {
                continue;
            }
            const std::string slice = R"({"rankId":")" + card + R"(","dbPath":"","pid":")" + lane.pid +
                                      R"(","tid":")" + lane.tid + R"(","id":")" + TextMember(*shown, "id") +
                                      R"(","metaType":")" + lane.metaType + R"(","startTime":)" +
                                      std::to_string(Number(*shown, "startTime")) + R"(,"depth":)" +
                                      std::to_string(Number(*shown, "depth"));
            Timed(times, "unit/threadDetail", "unit/threadDetail", slice + "}");
            Timed(times, "unit/threadDetail again", "unit/threadDetail", slice + "}");
            const std::string flows = slice + R"(,"endTime":)" + std::to_string(range) + "}";
            Timed(times, "unit/flows", "unit/flows", flows);
            Timed(times, "unit/flows again", "unit/flows", flows);
            if (searched.empty()) {
                searched = TextMember(*shown, "name");
            }
        }
        std::printf("  %zu slices drawn over the whole range, search of \"%s\"\n", drawn, searched.c_str());
        if (!searched.empty()) {
            const std::string search = R"({"rankId":")" + card + R"(","dbPath":"","searchContent":")" + searched +
                                       R"(","isMatchCase":false,"isMatchExact":false,"current":1,"pageSize":100,)"
                                       R"("order":"","orderBy":""})";
            Timed(times, "search/all/slices page 1", "search/all/slices", search);
            Timed(times, "search/all/slices page 1 again", "search/all/slices", search);
        }
        return times;
    }

private:
    static std::string LaneParams(const std::string& card, const Lane& lane, uint64_t start, uint64_t end)
    {
        const uint64_t perPixel = std::max<uint64_t>(1, (end - start) / SCREEN_PIXELS);
        return R"({"cardId":")" + card + R"(","dbPath":"","processId":")" + lane.pid + R"(","threadId":")" + lane.tid +
               R"(","metaType":")" + lane.metaType + R"(","startTime":)" + std::to_string(start) +
               R"(,"endTime":)" + std::to_string(end) + R"(,"timePerPx":)" + std::to_string(perPixel) + "}";
    }

    static uint64_t Number(const rapidjson::Value& object, const char* name)
    {
        return object.HasMember(name) && object[name].IsNumber() ? object[name].GetUint64() : 0;
    }

    // The slices of a "unit/threadTraces" answer.
    static size_t SliceCount(const rapidjson::Document& answer)
    {
        size_t count = 0;
        if (answer.IsObject() && answer.HasMember("body") && answer["body"].HasMember("data") &&
            answer["body"]["data"].IsArray()) {
            for (const auto& row : answer["body"]["data"].GetArray()) {
                count += row.IsArray() ? row.Size() : 0;
            }
        }
        return count;
    }

    // The first slice of a "unit/threadTraces" answer; null when it has none.
    static const rapidjson::Value* FirstSlice(const rapidjson::Document& answer)
    {
        if (!answer.IsObject() || !answer.HasMember("body") || !answer["body"].HasMember("data") ||
            !answer["body"]["data"].IsArray()) {
            return nullptr;
        }
        for (const auto& row : answer["body"]["data"].GetArray()) {
            if (row.IsArray() && !row.Empty()) {
                return &row[0];
            }
        }
        return nullptr;
    }

    double Timed(ViewTimes& times, const std::string& view, const std::string& command, const std::string& params,
                 rapidjson::Document* answer = nullptr)
    {
        auto& session = backend.Session();
        const std::string request =
            Vorn::Test::RequestJson(session.NextRequestId(), "timeline", command, params, project);
        const auto start = Bench::Clock::now();
        rapidjson::Document got = session.SendAndAwait(request, command);
        const double ms = Bench::Milliseconds(Bench::Clock::now() - start);
        const bool ok = got.IsObject() && got.HasMember("result") && got["result"].IsBool() && got["result"].GetBool();
        times.Add(view, ms, ok);
        if (answer != nullptr) {
            *answer = std::move(got);
        }
        return ms;
    }

    Bench::WireBackend& backend;
    std::string project;
    bool perLane;
};

// The "parse/success" body among `messages` (copied into `into`) and its card.
std::string SuccessOf(const std::vector<Vorn::Test::NamedMessage>& messages, rapidjson::Document& into)
{
    for (const auto& message : messages) {
        if (message.name == "parse/success") {
            into.CopyFrom(message.json["body"], into.GetAllocator());
            return TextMember(into["unit"]["metadata"], "cardId");
        }
    }
    throw std::runtime_error("the import sent no parse/success");
}

// Copies `generated` into "<work>/<project>/node/dravik_1.db" and imports it as `project`, up to
// its "parse/operatorCompleted"; its "parse/success" body lands in `success`, its card is returned.
std::string ImportProfiler(Bench::WireBackend& backend, const fs::path& work, const std::string& project,
                           const std::string& generated, rapidjson::Document& success)
{
    fs::create_directories(work / project / "node");
    fs::copy_file(generated, work / project / "node" / "dravik_1.db");
    const auto start = Bench::Clock::now();
    auto messages = backend.Session().Import(project, work / project);
    if (messages.empty()) {
        throw std::runtime_error("the import of " + project + " did not end");
    }
    const bool operatorsDone = std::any_of(messages.begin(), messages.end(),
                                           [](const auto& message) { return message.name == "parse/operatorCompleted"; });
    if (!operatorsDone && Vorn::Test::ReceiveMessagesUntil(backend.Session().Client(), "parse/operatorCompleted", 1,
                                                           std::chrono::minutes(10))
                              .empty()) {
        throw std::runtime_error("the import of " + project + " sent no parse/operatorCompleted");
    }
    std::printf("  import of %s: %.1f s\n", project.c_str(), Bench::Seconds(Bench::Clock::now() - start));
    return SuccessOf(messages, success);
}

struct BaselineSet {
    std::string card;
    double repliedMs = 0;
    double pagesMs = 0;
};

// "global/setBaseline" to the project `baseline` (its folder `folder`) asked in `project`: the
// baseline's card, the time to the reply and to the "allPagesSuccess" that follows it.
BaselineSet SetBaseline(Bench::WireBackend& backend, const std::string& baseline, const fs::path& folder,
                        const std::string& project)
{
    auto& session = backend.Session();
    const auto start = Bench::Clock::now();
    session.Send(Vorn::Test::RequestJson(
        session.NextRequestId(), "global", "global/setBaseline",
        R"({"projectName":")" + baseline + R"(","filePath":")" + folder.string() + R"("})", project));
    BaselineSet set;
    bool replied = false;
    bool pages = false;
    while (!replied || !pages) {
        auto message = Vorn::Test::ReceiveNamedMessage(session.Client(), std::chrono::minutes(10));
        if (!message.has_value()) {
            throw std::runtime_error("global/setBaseline: no reply or no allPagesSuccess");
        }
        const double ms = Bench::Milliseconds(Bench::Clock::now() - start);
        if (!message->isEvent && message->name == "global/setBaseline") {
            const auto& json = message->json;
            if (!json.HasMember("body") || !json["body"].HasMember("cardId") || !json["body"]["cardId"].IsString()) {
                throw std::runtime_error("global/setBaseline failed: " + message->text);
            }
            set.card = json["body"]["cardId"].GetString();
            set.repliedMs = ms;
            replied = true;
        } else if (message->name == "allPagesSuccess") {
            set.pagesMs = ms;
            pages = true;
        }
    }
    return set;
}

void BenchProfiler(int argc, char** argv, const Options& options)
{
    const std::string tasks = std::to_string(options.tasks);
    const std::string communication = std::to_string(std::max<int64_t>(1, options.tasks / 100));
    const std::string current = Bench::GeneratedProfilerDb(options.data, options.tasks);
    const std::string baseline = Bench::GeneratedProfilerDbFile(
        options.data, "profiler_" + tasks + "_seed8.db",
        {"--tasks", tasks, "--devices", "1", "--streams", "8", "--communication-ops", communication, "--seed", "8"});
    Vorn::Test::TempDir work("pendrask-bench-timeline-views");
    Bench::WireBackend backend(argc, argv);
    rapidjson::Document baseSuccess;
    rapidjson::Document jobSuccess;
    ImportProfiler(backend, work.Path(), "base", baseline, baseSuccess);
    const std::string card = ImportProfiler(backend, work.Path(), "job", current, jobSuccess);
    LaneViews views(backend, "job", options.perLane);
    views.AskAll(jobSuccess, card).Print("profiler database, " + tasks + " tasks, card " + card);

    const BaselineSet set = SetBaseline(backend, "base", work.Path() / "base" / "node", "job");
    std::printf("global/setBaseline: answered in %.1f ms, allPagesSuccess after %.1f ms (load %s)\n", set.repliedMs,
                set.pagesMs, Bench::LoadAverage().c_str());
    const std::string baselineCard = set.card;
    baseSuccess["unit"]["metadata"]["cardId"].SetString(baselineCard.c_str(), baseSuccess.GetAllocator());
    views.AskAll(baseSuccess, baselineCard).Print("the baseline's card " + baselineCard);
    std::printf("backend peak RSS %.0f MiB\n", backend.PeakRssMiB());
}

void BenchTrace(int argc, char** argv, const Options& options)
{
    const fs::path generated =
        Bench::GeneratedInputFile("gen_json_trace.py", options.data, "trace_" + std::to_string(options.bytes) + "_seed7.json",
                                  {"--shape", "real", "--size", std::to_string(options.bytes), "--seed", "7"});
    Vorn::Test::TempDir work("pendrask-bench-timeline-views");
    const fs::path output = Vorn::Test::MakeTrainingRun(work.Path() / "job", 0, "[]");
    fs::copy_file(generated, output / "trace_view.json", fs::copy_options::overwrite_existing);
    Bench::WireBackend backend(argc, argv);
    rapidjson::Document success;
    const std::string card = SuccessOf(backend.Import(work.Path() / "job"), success);
    LaneViews views(backend, "job", options.perLane);
    views.AskAll(success, card).Print("JSON trace, " + std::to_string(fs::file_size(generated)) + " bytes, card " + card);
    std::printf("backend peak RSS %.0f MiB\n", backend.PeakRssMiB());
}

}  // namespace

int main(int argc, char** argv)
{
    return Bench::RunMain(
        [&] {
            Bench::RefuseUnknownArgs(argc, argv, {"tasks", "bytes", "input", "data", "backend", "lanes"});
            Options options;
            options.tasks = Bench::ArgNumber<int64_t>(argc, argv, "tasks", options.tasks);
            options.bytes = Bench::ArgNumber<int64_t>(argc, argv, "bytes", options.bytes);
            options.input = Bench::ArgText(argc, argv, "input", options.input);
            options.perLane = Bench::ArgNumber<int>(argc, argv, "lanes", 0) != 0;
            options.data = Bench::ArgText(argc, argv, "data", Bench::DefaultDataFolder(argv[0]).string());
            if (options.input == "all" || options.input == "profiler") {
                BenchProfiler(argc, argv, options);
            }
            if (options.input == "all" || options.input == "trace") {
                BenchTrace(argc, argv, options);
            }
        },
        "bench_TimelineViewsWireBench: ");
}
