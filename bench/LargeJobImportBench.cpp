// Jobs of many small profiler-database ranks as a user meets them: the release backend, one
// WebSocket client sending "import/action", then "parse/cards" for every held-back card (more
// than 16 ranks wait for it), the clock stopped at "allPagesSuccess". Every rank is the
// profiler builder's sample rank on a host of its own. The backend's threads, open descriptors
// and resident set are sampled from /proc every few milliseconds during the import and for
// SETTLE_SECONDS after it (the background reads of the openings go on after the last page), with
// its CPU time (user+sys of every thread) at the end.
//
//   bench_LargeJobImportBench [--ranks=64,256] [--server=PROGRAM]   (another backend build)
//                             [--kernels=N]   (N more compute kernels a rank, each with a counter)
//                             [--ask-every-rank]   (then every rank's detail page, kernels and lane)
//                             [--open-files=N]   (the backend's limit of open files, lowered to N)
//
// While the "import/action" reply is awaited, a "moduleConfig/get" sent right after it and a
// "heartCheck" every 200 ms show whether a request of another module waits behind the reply.
//
// At the end the backend's descriptors are named by what they hold: the ranks' profiler files,
// their write-ahead logs and shared indexes, the backend's own databases, sockets, the rest.
//
// PENDRASK_LARGE_JOB_RANKS works as --ranks (an argument wins). Each count is imported by a
// fresh backend in a fresh temporary folder.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/ProcessMemory.h"
#include "framework/ServerLog.h"
#include "tests/support/BackendSession.h"
#include "tests/support/FileDescriptors.h"
#include "tests/support/LargeJob.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto SAMPLE_EVERY = std::chrono::milliseconds(5);
constexpr double SETTLE_SECONDS = 5.0;
// While the reply is awaited a "heartCheck" goes out this often.
constexpr auto PROBE_EVERY = std::chrono::milliseconds(200);

struct Options {
    std::vector<size_t> ranks;
    std::string server = PENDRASK_SERVER;
    size_t kernels = 0;
    bool askEveryRank = false;
    size_t openFiles = 0;  // 0: the backend's own limit
};

Options ParseOptions(int argc, char** argv)
{
    std::string list = "64,256";
    if (const char* fromEnvironment = std::getenv("PENDRASK_LARGE_JOB_RANKS")) {
        list = fromEnvironment;
    }
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"ranks", "server", "kernels", "open-files"}, {"ask-every-rank"});
    list = Bench::ArgText(argc, argv, "ranks", list);
    options.server = Bench::ArgText(argc, argv, "server", options.server);
    options.kernels = Bench::ArgNumber(argc, argv, "kernels", options.kernels);
    options.openFiles = Bench::ArgNumber(argc, argv, "open-files", options.openFiles);
    options.askEveryRank = Bench::ArgFlag(argc, argv, "ask-every-rank");
    std::vector<size_t>& ranks = options.ranks;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        ranks.push_back(std::stoul(item));
    }
    return options;
}

size_t DescriptorCount(pid_t pid)
{
    std::error_code error;
    const fs::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0 : static_cast<size_t>(std::distance(entries, fs::directory_iterator()));
}

// The backend's descriptors by what they hold; `job` is the folder of the ranks' files.
struct DescriptorKinds {
    size_t profilerFiles = 0;  // the ranks' databases
    size_t logs = 0;           // their -wal files
    size_t sharedIndexes = 0;  // their -shm files
    size_t ownDatabases = 0;   // any other database file (and its -wal, -shm)
    size_t sockets = 0;
    size_t other = 0;
    size_t filesOpen = 0;       // distinct profiler files
    size_t mostOnOneFile = 0;   // descriptors on the busiest profiler file
};

DescriptorKinds ReadDescriptorKinds(pid_t pid, const fs::path& job)
{
    DescriptorKinds kinds;
    std::map<std::string, size_t> perFile;
    const std::string jobPrefix = job.string() + "/";
    for (const auto& [number, open] : Vorn::Test::OpenDescriptors(pid)) {
        const std::string target = open.string();
        const auto endsWith = [&target](const std::string& suffix) {
            return target.size() >= suffix.size() && target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        const bool inJob = target.rfind(jobPrefix, 0) == 0;
        if (target.rfind("socket:", 0) == 0) {
            ++kinds.sockets;
        } else if (inJob && endsWith(".db")) {
            ++kinds.profilerFiles;
            ++perFile[target];
        } else if (inJob && endsWith(".db-wal")) {
            ++kinds.logs;
        } else if (inJob && endsWith(".db-shm")) {
            ++kinds.sharedIndexes;
        } else if (endsWith(".db") || endsWith(".db-wal") || endsWith(".db-shm") || endsWith(".sidx")) {
            ++kinds.ownDatabases;
        } else {
            ++kinds.other;
        }
    }
    kinds.filesOpen = perFile.size();
    for (const auto& entry : perFile) {
        kinds.mostOnOneFile = std::max(kinds.mostOnOneFile, entry.second);
    }
    return kinds;
}

// Peaks of the backend's threads, descriptors and resident set over a stretch of time.
struct Peaks {
    size_t threads = 0;
    size_t descriptors = 0;
    double residentMiB = 0;
};

// Samples the backend on a thread of its own; Cut hands back the peaks since the last cut.
class Sampler {
public:
    explicit Sampler(pid_t pid) : pid_(pid), thread_([this] { Run(); }) {}
    ~Sampler()
    {
        stop_.store(true);
        thread_.join();
    }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    Peaks Cut()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(peaks_, Peaks{});
    }

private:
    void Run()
    {
        while (!stop_.load()) {
            const Vorn::Bench::ProcessMemory status = Vorn::Bench::ReadProcessMemory(pid_);
            const size_t descriptors = DescriptorCount(pid_);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                peaks_.threads = std::max(peaks_.threads, status.threads);
                peaks_.descriptors = std::max(peaks_.descriptors, descriptors);
                peaks_.residentMiB = std::max(peaks_.residentMiB, status.residentMiB);
            }
            std::this_thread::sleep_for(SAMPLE_EVERY);
        }
    }

    pid_t pid_;
    std::mutex mutex_;
    Peaks peaks_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct JobFigures {
    double seconds = 0;
    double replySeconds = 0;  // to the "import/action" reply
    std::vector<double> heartChecksMs;  // round trips of the "heartCheck"s sent during the reply
    double otherModuleMs = -1;          // round trip of the "moduleConfig/get" sent right after it
    bool otherBeforeReply = false;
    size_t parsed = 0;
    Peaks during;
    Peaks after;
    size_t threadsAtEnd = 0;
    size_t descriptorsAtEnd = 0;
    double residentAtEndMiB = 0;
    double cpuSeconds = 0;
    double lastRankPageSeconds = 0;
    bool lastRankPageAnswered = false;
    DescriptorKinds kindsAtEnd;
    size_t ranksAsked = 0;
    size_t ranksAnswered = 0;
    size_t ranksDiffering = 0;
    double askSeconds = 0;
    size_t descriptorsAfterAsking = 0;
    DescriptorKinds kindsAfterAsking;
};

// The first detail page of one rank, as the user opens it: seconds to the answer.
double DetailPageSeconds(Vorn::Test::BackendSession& backend, const std::string& rankId, bool& answered)
{
    const auto asked = Clock::now();
    const auto page = backend.AskModule("operator", "operator/details",
                                        R"({"rankId":")" + rankId +
                                            R"(","group":"Operator","topK":-1,"current":1,"pageSize":10})");
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    answered = page.IsObject() && page.HasMember("result") && page["result"].GetBool();
    if (!answered) {
        std::fprintf(stderr, "detail page of %s: %s\n", rankId.c_str(),
                     Vorn::Test::BackendSession::Text(page).substr(0, 300).c_str());
    }
    return seconds;
}

// The answer's body; empty (the failure printed, the first few only) when "result" is not true.
std::string AnsweredBody(const rapidjson::Document& answer, const std::string& what, size_t& failuresShown)
{
    constexpr size_t FAILURES_SHOWN = 5;
    const bool ok = answer.IsObject() && answer.HasMember("result") && answer["result"].GetBool();
    if (!ok && failuresShown++ < FAILURES_SHOWN) {
        std::fprintf(stderr, "%s: %s\n", what.c_str(), Vorn::Test::BackendSession::Text(answer).substr(0, 300).c_str());
    }
    return ok && answer.HasMember("body") ? Vorn::Test::BackendSession::Text(answer["body"]) : "";
}

struct EveryRankAnswers {
    size_t answered = 0;  // ranks whose three answers came back
    size_t differing = 0; // of them, ranks whose answers differ from the first rank's
};

// Every rank's first detail page, first kernel page and stream lane, as a user going through
// the cluster's cards asks them. Every rank holds the same sample rows, so every rank's
// answers must be the first rank's.
EveryRankAnswers AskEveryRank(Vorn::Test::BackendSession& backend, const std::vector<Vorn::Test::JobCard>& cards)
{
    EveryRankAnswers result;
    size_t failuresShown = 0;
    std::vector<std::string> first;
    for (const auto& card : cards) {
        const std::string& rank = card.rankId;
        const std::vector<std::string> bodies{
            AnsweredBody(backend.AskModule("operator", "operator/details",
                                           R"({"rankId":")" + rank +
                                               R"(","group":"Operator","topK":-1,"current":1,"pageSize":10})"),
                         "detail page of " + rank, failuresShown),
            AnsweredBody(backend.Ask("unit/kernelDetails",
                                     R"({"rankId":")" + rank +
                                         R"(","current":1,"pageSize":10,"orderBy":"startTime","order":"ascend"})",
                                     card.dbPath),
                         "kernels of " + rank, failuresShown),
            AnsweredBody(backend.Ask("unit/threadTraces",
                                     R"({"cardId":")" + rank +
                                         R"(","processId":"0","threadId":"2","metaType":"Zorbel Hardware",)"
                                         R"("startTime":0,"endTime":1000000000,"timePerPx":1})",
                                     card.dbPath),
                         "lane of " + rank, failuresShown)};
        if (std::any_of(bodies.begin(), bodies.end(), [](const std::string& body) { return body.empty(); })) {
            continue;
        }
        ++result.answered;
        if (first.empty()) {
            first = bodies;
        } else if (bodies != first) {
            ++result.differing;
            for (size_t view = 0; view < bodies.size() && failuresShown < 8; ++view) {
                if (bodies[view] != first[view]) {
                    ++failuresShown;
                    std::fprintf(stderr, "answer %zu of %s differs from the first rank's: %s\n", view, rank.c_str(),
                                 bodies[view].substr(0, 300).c_str());
                }
            }
        }
    }
    return result;
}

// `kernels` compute kernels after the sample rank's, 100 ns apart on stream 2 of device 0, of
// the sample's kernel names, each with one counter row.
std::string MoreKernelsSql(size_t kernels)
{
    const std::string count = std::to_string(kernels);
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count + ") ";
    return numbers +
           "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
           "streamId, taskId, modelId, depth) SELECT 10000 + i * 100, 10000 + i * 100 + (i % 97), 0, 1000000 + i, "
           "1000 + i, 42, 7, 0, 2, 1000 + i, 0, 0 FROM n; " +
           numbers +
           "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, mixBlockDim, taskType, opType, inputFormats, "
           "inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, attrInfo, waitNs, gridDim, "
           "blockDim) SELECT CASE i % 2 WHEN 0 THEN 1 ELSE 18 END, 1000 + i, 8, 0, 7, 1, 8, 9, 10, 8, 9, 10, 0, "
           "i % 50, 8, 8 FROM n; " +
           numbers + "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) SELECT 1000 + i, 15, (i % 13) / 4.0 FROM n;";
}

// The answers to the probes sent while the "import/action" reply is awaited.
struct ReplyProbes {
    std::vector<Vorn::Test::JobCard> cards;
    std::vector<double> heartChecksMs;
    double otherModuleMs = -1;  // -1: not answered
    bool otherBeforeReply = false;
};

// The answer to the other module's request when it did not come before the reply: nothing else
// is sent before the cards are asked for.
void AwaitOtherModule(Vorn::Test::BackendSession& backend, int otherId, Clock::time_point sent, ReplyProbes& probes)
{
    constexpr auto OTHER_WAIT = std::chrono::seconds(10);
    while (probes.otherModuleMs < 0) {
        auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), OTHER_WAIT);
        if (!message.has_value()) {
            return;
        }
        if (!message->isEvent && message->json.HasMember("requestId") && message->json["requestId"].GetInt64() == otherId) {
            probes.otherModuleMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        }
    }
}

// "import/action" of `job` as the front end sends it, a request of another module right after
// it, and a "heartCheck" every PROBE_EVERY until the reply comes; then "parse/cards" for the
// held-back cards. The probes' round trips tell whether a request waits behind the reply.
ReplyProbes StartImportWithProbes(Vorn::Test::BackendSession& backend, const fs::path& job,
                                  std::chrono::milliseconds replyWait)
{
    using Vorn::Test::RequestJson;
    ReplyProbes probes;
    const std::string params = R"({"projectName":"job","path":[")" + job.string() + R"("],"projectAction":1})";
    if (!backend.Send(RequestJson(backend.NextRequestId(), "timeline", "import/action", params))) {
        return probes;
    }
    std::map<int64_t, Clock::time_point> heartChecksSent;
    const int otherId = backend.NextRequestId();
    const auto otherSent = Clock::now();
    backend.Send(RequestJson(otherId, "global", "moduleConfig/get"));
    const auto deadline = Clock::now() + replyWait;
    // Not at once: the test client's socket holds a small write back until the server acknowledges
    // the one before (some 40 ms), which says nothing of the backend.
    auto nextProbe = Clock::now() + PROBE_EVERY;
    const auto millisecondsSince = [](Clock::time_point sent) {
        return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    };
    while (Clock::now() < deadline) {
        if (Clock::now() >= nextProbe) {
            const int id = backend.NextRequestId();
            heartChecksSent[id] = Clock::now();
            backend.Send(Vorn::Test::HeartCheckJson(id));
            nextProbe += PROBE_EVERY;
        }
        auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), std::chrono::milliseconds(5));
        if (!message.has_value() || message->isEvent || !message->json.HasMember("requestId")) {
            continue;
        }
        const int64_t answered = message->json["requestId"].GetInt64();
        if (const auto sent = heartChecksSent.find(answered); sent != heartChecksSent.end()) {
            probes.heartChecksMs.push_back(millisecondsSince(sent->second));
        } else if (answered == otherId) {
            probes.otherModuleMs = millisecondsSince(otherSent);
            probes.otherBeforeReply = true;
        } else if (message->name == "import/action") {
            const auto& reply = message->json;
            if (!reply["result"].GetBool()) {
                return probes;
            }
            for (const auto& entry : reply["body"]["result"].GetArray()) {
                probes.cards.push_back({entry["rankId"].GetString(), entry["dbPath"].GetString()});
            }
            AwaitOtherModule(backend, otherId, otherSent, probes);
            if (reply["body"]["isPending"].GetBool() && !Vorn::Test::AskForCards(backend, probes.cards)) {
                probes.cards.clear();
            }
            return probes;
        }
    }
    return probes;
}

// Seconds from "import/action" to "allPagesSuccess", the "parse/success" events seen and the
// backend's figures during and after the import.
JobFigures ImportJob(size_t ranks, const Options& options)
{
    Vorn::Test::TempDir work("bench-large-job");
    const fs::path job = work.Path() / "job";
    const std::string moreKernels = options.kernels > 0 ? MoreKernelsSql(options.kernels) : "";
    for (size_t rank = 0; rank < ranks; ++rank) {
        Vorn::Test::WriteProfilerDbRank(job, rank);
        if (!moreKernels.empty()) {
            const std::string id = std::to_string(rank);
            Vorn::Test::WriteSqlDatabase((job / ("node" + id) / ("dravik_" + id + ".db")).string(), moreKernels);
        }
    }
    Vorn::Test::BackendSession backend({}, options.server);
    if (!backend.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    const pid_t pid = backend.Server().Pid();
    if (options.openFiles > 0 && !backend.Server().LimitOpenFiles(options.openFiles)) {
        throw std::runtime_error("the backend's limit of open files could not be lowered");
    }
    Sampler sampler(pid);
    const auto started = Clock::now();
    // A thousand ranks' reply takes longer than a session's default wait.
    ReplyProbes probes = StartImportWithProbes(backend, job, std::chrono::minutes(10));
    const double replySeconds = std::chrono::duration<double>(Clock::now() - started).count();
    const auto& cards = probes.cards;
    if (cards.size() != ranks) {
        const std::string log = backend.Server().ReadLog();
        std::fprintf(stderr, "backend log (last 3000 bytes):\n%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
        throw std::runtime_error("the reply named " + std::to_string(cards.size()) + " cards");
    }
    const auto messages = Vorn::Test::AwaitAllPages(backend, std::chrono::minutes(10));
    JobFigures figures;
    figures.replySeconds = replySeconds;
    figures.heartChecksMs = std::move(probes.heartChecksMs);
    figures.otherModuleMs = probes.otherModuleMs;
    figures.otherBeforeReply = probes.otherBeforeReply;
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    figures.during = sampler.Cut();
    if (messages.empty()) {
        throw std::runtime_error("no allPagesSuccess");
    }
    figures.parsed = Vorn::Test::BackendSession::Cards(messages).size();
    // The last rank opened, whose background reads queue behind every other rank's.
    figures.lastRankPageSeconds = DetailPageSeconds(backend, cards.back().rankId, figures.lastRankPageAnswered);
    // A bench watches a stretch of time: the background reads have no event of their end.
    std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE_SECONDS));
    figures.after = sampler.Cut();
    const Vorn::Bench::ProcessMemory atEnd = Vorn::Bench::ReadProcessMemory(pid);
    figures.threadsAtEnd = atEnd.threads;
    figures.descriptorsAtEnd = DescriptorCount(pid);
    figures.residentAtEndMiB = atEnd.residentMiB;
    figures.kindsAtEnd = ReadDescriptorKinds(pid, job);
    if (options.askEveryRank) {
        const auto asked = Clock::now();
        figures.ranksAsked = cards.size();
        const EveryRankAnswers answers = AskEveryRank(backend, cards);
        figures.ranksAnswered = answers.answered;
        figures.ranksDiffering = answers.differing;
        figures.askSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
        figures.descriptorsAfterAsking = DescriptorCount(pid);
        figures.kindsAfterAsking = ReadDescriptorKinds(pid, job);
    }
    figures.cpuSeconds = Vorn::Bench::ReadProcessCpuSeconds(pid);
    return figures;
}

// "n heartCheck(s) during the reply: median M ms, at most X ms" of the round trips.
void PrintProbes(const JobFigures& job)
{
    std::vector<double> trips = job.heartChecksMs;
    std::sort(trips.begin(), trips.end());
    if (trips.empty()) {
        std::printf("  no heartCheck answered during the reply");
    } else {
        std::printf("  %zu heartCheck during the reply: median %.2f ms, at most %.2f ms", trips.size(),
                    trips[trips.size() / 2], trips.back());
    }
    if (job.otherModuleMs < 0) {
        std::printf("; moduleConfig/get sent after import/action: not answered\n");
    } else {
        std::printf("; moduleConfig/get sent after import/action: %.1f ms (%s the reply)\n", job.otherModuleMs,
                    job.otherBeforeReply ? "before" : "after");
    }
}

void PrintKinds(const char* when, const DescriptorKinds& kinds)
{
    std::printf("  %s: %zu on %zu profiler files (at most %zu on one), %zu logs, %zu shared indexes, %zu of own "
                "databases, %zu sockets, %zu other\n",
                when, kinds.profilerFiles, kinds.filesOpen, kinds.mostOnOneFile, kinds.logs, kinds.sharedIndexes,
                kinds.ownDatabases, kinds.sockets, kinds.other);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        const Options options = ParseOptions(argc, argv);
        for (const size_t ranks : options.ranks) {
            const JobFigures job = ImportJob(ranks, options);
            std::printf("%zu ranks: %.2f s to allPagesSuccess (%.1f ms a rank; the reply after %.2f s), %zu parse/success\n",
                        ranks, job.seconds, 1000.0 * job.seconds / static_cast<double>(ranks), job.replySeconds,
                        job.parsed);
            PrintProbes(job);
            std::printf("  first detail page of the last rank right after allPagesSuccess: %.3f s%s\n",
                        job.lastRankPageSeconds, job.lastRankPageAnswered ? "" : " (not answered)");
            std::printf("  during: peak %zu threads, %zu descriptors, %.0f MiB RSS\n", job.during.threads,
                        job.during.descriptors, job.during.residentMiB);
            std::printf("  %.0f s after: peak %zu threads, %zu descriptors, %.0f MiB RSS; at the end %zu threads, %zu "
                        "descriptors, %.0f MiB RSS; backend CPU %.2f s\n",
                        SETTLE_SECONDS, job.after.threads, job.after.descriptors, job.after.residentMiB,
                        job.threadsAtEnd, job.descriptorsAtEnd, job.residentAtEndMiB, job.cpuSeconds);
            PrintKinds("descriptors at the end", job.kindsAtEnd);
            if (job.ranksAsked > 0) {
                std::printf("  every rank asked (detail page, kernels, lane): %zu of %zu answered all three (%zu unlike "
                            "the first rank's) in %.2f s; then %zu descriptors\n",
                            job.ranksAnswered, job.ranksAsked, job.ranksDiffering, job.askSeconds,
                            job.descriptorsAfterAsking);
                PrintKinds("descriptors after asking", job.kindsAfterAsking);
            }
            if (job.parsed != ranks || job.ranksAnswered != job.ranksAsked || job.ranksDiffering > 0) {
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_LargeJobImportBench: %s\n", error.what());
        return 1;
    }
}
