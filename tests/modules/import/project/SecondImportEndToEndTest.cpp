// A user opens one result and, while it is still read, another holding the same rank (a run
// profiled again), into the open view: "import/action" of the second sent at any point of the
// first's parse. Whatever the point, the later file owns the rank with its own time range:
// no failed card, no event of the earlier file after the later one's reply, and every view
// answers what a backend that only ever saw the later file answers; the test build's holds put
// the second import at the points no request can pick (the earlier file's announcement under
// way). Also a rank taken over and taken back, a file replaced in place (with a copy of another
// file imported before among them), and an unchanged file imported again, asked before its
// parse has begun.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/EventViews.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimelineViews.h"
#include "tests/support/TraceDbBuilder.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;

// Small chunks: the traces below are read in tens of chunks, each with its progress event.
const std::vector<std::string> SMALL_CHUNKS = {"--traceChunkSize=4096"};

// `steps` steps from `startUs` on two threads of a process and the overlap lanes of device 0;
// `worker` adds a third thread.
std::string StepTrace(double startUs, int steps, bool worker)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Thread(1, 3, "loader");
    if (worker) {
        trace.Thread(1, 4, "worker");
    }
    trace.Process(32, "Overlap Analysis").Thread(32, 10, "Computing").Thread(32, 13, "Free");
    for (int step = 0; step < steps; ++step) {
        const double start = startUs + 20.0 * step;
        trace.Slice(1, 2, "step", start, 15).Slice(1, 2, "op", start + 2, 5).Slice(1, 3, "load", start + 30, 4);
        if (worker) {
            trace.Slice(1, 4, "work", start + 1, 3);
        }
        trace.Slice(32, 10, "Computing", start, 10).Slice(32, 13, "Free", start + 10, 10);
    }
    return trace.Text();
}

// The earlier run: long, from 10 us; the later one: short, from 7 ms, with a thread more.
const std::string EARLIER = StepTrace(10, 600, false);
const std::string LATER = StepTrace(7000, 40, true);

bool IsReply(const NamedMessage& message)
{
    return !message.isEvent && message.name == "import/action";
}

// Reads until `done` holds for a message (kept in `messages`); false when the messages stop.
bool ReadUntil(BackendSession& backend, std::vector<NamedMessage>& messages,
               const std::function<bool(const NamedMessage&)>& done)
{
    while (auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), BackendSession::IMPORT_WAIT)) {
        messages.push_back(std::move(*message));
        if (done(messages.back())) {
            return true;
        }
    }
    return false;
}

// A point of the earlier import's parse: the message after the earlier reply (of the earlier
// file, whose path it is given) after which the later import is sent; none for the reply.
struct SecondAt {
    const char* name;
    std::function<bool(const NamedMessage&, const std::string& earlier)> reached;
};

bool Names(const NamedMessage& message, const char* member, const std::string& earlier)
{
    const auto& body = message.json["body"];
    return body.HasMember(member) && body[member].IsString() &&
           std::string(body[member].GetString()).find(earlier) != std::string::npos;
}

const std::vector<SecondAt>& JsonPoints()
{
    static const std::vector<SecondAt> points = {
        {"right after the earlier reply", nullptr},
        {"after the earlier first progress",
         [](const NamedMessage& m, const std::string&) { return m.name == "parse/progress"; }},
        {"after the earlier half way",
         [](const NamedMessage& m, const std::string&) {
             return m.name == "parse/progress" && m.json["body"]["progress"].GetInt() >= 50;
         }},
        {"after the earlier rank is in",
         [](const NamedMessage& m, const std::string& earlier) {
             return m.name == "parse/success" && Names(m, "dbPath", earlier);
         }},
    };
    return points;
}

struct Imported {
    std::vector<NamedMessage> beforeLaterReply;  // the earlier import's messages
    std::vector<NamedMessage> afterLaterReply;   // the later reply and what followed it
};

// Imports `earlier`, then `later` once `point` is reached, and reads until the later import
// has ended.
Imported ImportTwice(BackendSession& backend, const fs::path& earlier, const fs::path& later, const SecondAt& point)
{
    Imported imported;
    backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", "import/action",
                                         Vorn::Test::ImportParams("earlier", earlier.string(), "1")));
    // Late events of the import before (its own files' units) come first.
    EXPECT_TRUE(ReadUntil(backend, imported.beforeLaterReply, IsReply)) << point.name;
    if (point.reached) {
        const auto reached = [&point, &earlier](const NamedMessage& message) {
            return point.reached(message, earlier.string());
        };
        // A unit of the earlier file may end after its "allPagesSuccess": read on past it.
        EXPECT_TRUE(ReadUntil(backend, imported.beforeLaterReply, reached)) << point.name;
    }
    backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", "import/action",
                                         Vorn::Test::ImportParams("later", later.string(), "1")));
    EXPECT_TRUE(ReadUntil(backend, imported.beforeLaterReply, IsReply)) << point.name;
    imported.afterLaterReply.push_back(std::move(imported.beforeLaterReply.back()));
    imported.beforeLaterReply.pop_back();
    EXPECT_TRUE(ReadUntil(backend, imported.afterLaterReply,
                          [](const NamedMessage& message) { return message.name == "allPagesSuccess"; }))
        << point.name;
    return imported;
}

const NamedMessage* OnlySuccess(const std::vector<NamedMessage>& messages)
{
    const NamedMessage* found = nullptr;
    for (const auto& message : messages) {
        if (message.name == "parse/success") {
            EXPECT_EQ(found, nullptr) << "a second parse/success: " << message.text;
            found = &message;
        }
    }
    return found;
}

// The views of the rank announced among `messages`, its run's folder written as "<run>".
std::map<std::string, std::string> ViewsOfTheRank(BackendSession& backend, const std::vector<NamedMessage>& messages,
                                                  const fs::path& run)
{
    std::map<std::string, std::string> views;
    const NamedMessage* success = OnlySuccess(messages);
    if (success == nullptr) {
        ADD_FAILURE() << "no parse/success" << backend.Server().ReadLog();
        return views;
    }
    for (auto& [view, text] : Vorn::Test::AskTimelineViews(backend, success->json["body"])) {
        views[view] = Vorn::Test::ReplaceAll(text, run.string(), "<run>");
    }
    return views;
}

void ExpectSameViews(const std::map<std::string, std::string>& views,
                     const std::map<std::string, std::string>& expected, const std::string& context)
{
    EXPECT_EQ(views.size(), expected.size()) << context;
    for (const auto& [view, text] : expected) {
        const auto found = views.find(view);
        EXPECT_TRUE(found != views.end() && found->second == text)
            << context << ": " << view << "\n  got:      " << (found == views.end() ? "(none)" : found->second)
            << "\n  expected: " << text;
    }
}

// The rank's views in a fresh backend (started with `args`) that imported only `run`, as the
// later project.
std::map<std::string, std::string> FreshViews(const fs::path& run, const std::vector<std::string>& args = {})
{
    BackendSession fresh(args);
    EXPECT_TRUE(fresh.IsReady());
    auto views = ViewsOfTheRank(fresh, fresh.Import("later", run), run);
    EXPECT_GT(views.size(), 4U);
    return views;
}

// After two imports of one rank, the later one owns it: no failure came, nor any event of
// the earlier file after the later reply (but its folder's cluster events, and its own units'
// ends when `earlierUnitsMayEnd`), and the rank's views are the later file's as `expected`
// holds them.
void ExpectOnlyTheLaterFile(BackendSession& backend, const Imported& imported, const fs::path& earlier,
                            const fs::path& later, const std::map<std::string, std::string>& expected,
                            bool earlierUnitsMayEnd, const std::string& context)
{
    for (const auto* messages : {&imported.beforeLaterReply, &imported.afterLaterReply}) {
        const auto failures = Vorn::Test::ParseFailTexts(*messages);
        EXPECT_TRUE(failures.empty()) << failures.front() << "\n" << backend.Server().ReadLog();
    }
    // The earlier folder's cluster events are its project's, which stays open beside.
    for (const auto& message : imported.afterLaterReply) {
        const bool earlierOwn = message.name.rfind("parse/cluster", 0) == 0 ||
                                (earlierUnitsMayEnd && message.name == "parse/unitCompleted");
        EXPECT_TRUE(message.text.find(earlier.string()) == std::string::npos || earlierOwn)
            << "the earlier file after the later reply: " << message.text;
    }
    ExpectSameViews(ViewsOfTheRank(backend, imported.afterLaterReply, later), expected, context);
}

// For each point: an earlier and a later run of the rank written by `write`, the later one
// imported at that point of the earlier one's import; afterwards the rank's views are the
// later file's as `expected` holds them, and no failure came, nor any event of the earlier
// file after the later reply (but its folder's cluster events, and its own units' ends when
// `earlierUnitsMayEnd`).
void ExpectTheLaterFileOwnsTheRank(BackendSession& backend, const fs::path& data, const std::vector<SecondAt>& points,
                                   const std::function<void(const fs::path&, const fs::path&)>& write,
                                   const std::map<std::string, std::string>& expected, bool earlierUnitsMayEnd)
{
    int index = 0;
    for (const SecondAt& point : points) {
        SCOPED_TRACE(point.name);
        const fs::path earlier = data / ("earlier" + std::to_string(index));
        const fs::path later = data / ("later" + std::to_string(index));
        ++index;
        write(earlier, later);
        ExpectOnlyTheLaterFile(backend, ImportTwice(backend, earlier, later, point), earlier, later, expected,
                               earlierUnitsMayEnd, point.name);
    }
}

}  // namespace

TEST(SecondImportEndToEnd, AJsonRankImportedAgainWhileItIsReadShowsTheLaterFile)
{
    Vorn::Test::TempDir data("pendrask-second-json");
    Vorn::Test::MakeTrainingRun(data / "fresh", 0, LATER);
    const auto expected = FreshViews(data / "fresh", SMALL_CHUNKS);
    ASSERT_GT(expected.size(), 10U);
    BackendSession backend(SMALL_CHUNKS);
    ASSERT_TRUE(backend.IsReady());
    ExpectTheLaterFileOwnsTheRank(
        backend, data.Path(), JsonPoints(),
        [](const fs::path& earlier, const fs::path& later) {
            Vorn::Test::MakeTrainingRun(earlier, 0, EARLIER);
            Vorn::Test::MakeTrainingRun(later, 0, LATER);
        },
        expected, false);
}

namespace {

// A generated profiler database of the one host the generator writes, device 0: seeds and
// sizes give different tasks and time ranges.
void GenerateProfilerDb(const fs::path& out, int tasks, int seed)
{
    fs::create_directories(out.parent_path());
    const auto generated = Vorn::Test::RunCommand(
        "python3", {std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", "--tasks", std::to_string(tasks),
                    "--seed", std::to_string(seed), "--out", out.string()});
    ASSERT_EQ(generated.exitCode, 0) << generated.output;
}

const std::vector<SecondAt>& ProfilerPoints()
{
    static const std::vector<SecondAt> points = {
        {"right after the earlier reply", nullptr},
        {"after the earlier rank is in",
         [](const NamedMessage& m, const std::string& earlier) {
             return m.name == "parse/success" && Names(m, "dbPath", earlier);
         }},
        {"after the earlier first unit",
         [](const NamedMessage& m, const std::string& earlier) {
             return m.name == "parse/unitCompleted" && Names(m, "dbId", earlier);
         }},
        {"after the earlier import ended",
         [](const NamedMessage& m, const std::string&) { return m.name == "allPagesSuccess"; }},
    };
    return points;
}

}  // namespace

TEST(SecondImportEndToEnd, AProfilerRankImportedAgainWhileItIsReadShowsTheLaterFile)
{
    Vorn::Test::TempDir data("pendrask-second-profiler");
    const fs::path file = fs::path("node") / "dravik_1.db";
    // The earlier run is long enough to be still read when the later import comes at once.
    GenerateProfilerDb(data / "generated" / "earlier.db", 100000, 1);
    GenerateProfilerDb(data / "generated" / "later.db", 4000, 2);
    const auto copyOf = [&data, &file](const char* generated, const fs::path& run) {
        fs::create_directories((run / file).parent_path());
        fs::copy_file(data / "generated" / generated, run / file);
    };
    copyOf("later.db", data / "fresh");
    const auto expected = FreshViews(data / "fresh");
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    // The earlier file's own units may still end: they are its file's (a baseline of it reads
    // them), and nothing of them speaks for the rank.
    ExpectTheLaterFileOwnsTheRank(
        backend, data.Path(), ProfilerPoints(),
        [&copyOf](const fs::path& earlier, const fs::path& later) {
            copyOf("earlier.db", earlier);
            copyOf("later.db", later);
        },
        expected, true);
}

namespace {

// The road of the backend held at `step` (the test build's "holdtest/hold") the next time it
// is reached for a database path holding `file`: the road waits there until Release.
class Hold {
public:
    Hold(BackendSession& backend, const fs::path& folder, const std::string& step, const std::string& file)
        : reached_(folder / ("reached-" + step)), release_(folder / ("release-" + step))
    {
        const auto answer = backend.AskModule("holdtest", "holdtest/hold",
                                              R"({"step":")" + step + R"(","file":")" + file + R"(","reachedFile":")" +
                                                  reached_.string() + R"(","releaseFile":")" + release_.string() +
                                                  R"("})");
        armed_ = answer.IsObject() && answer.HasMember("result") && answer["result"].IsBool() &&
                 answer["result"].GetBool();
    }
    ~Hold() { Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    bool Armed() const { return armed_; }
    // True once the road is held, false when it is not within the import wait.
    bool WaitReached() const
    {
        const auto until = std::chrono::steady_clock::now() + BackendSession::IMPORT_WAIT;
        while (!fs::exists(reached_)) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void Release() const { std::ofstream(release_).put('\n'); }

private:
    fs::path reached_;
    fs::path release_;
    bool armed_ = false;
};

bool IsImportEnd(const NamedMessage& message)
{
    return message.name == "allPagesSuccess";
}

void SendImport(BackendSession& backend, const std::string& projectName, const fs::path& path)
{
    backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", "import/action",
                                         Vorn::Test::ImportParams(projectName, path.string(), "1")));
}

}  // namespace

// The later run of a rank imported while the earlier file's "parse/success" is on its way (its
// lane tree built, the event not sent yet, which takes long on a large file): the earlier file
// is not announced after the later one, and the rank is the later file's.
TEST(SecondImportEndToEnd, AProfilerRankImportedAgainAsTheEarlierIsAnnouncedShowsTheLaterFile)
{
    Vorn::Test::TempDir data("pendrask-second-announced");
    const fs::path file = fs::path("node") / "dravik_1.db";
    const fs::path earlier = data / "earlier";
    const fs::path later = data / "later";
    GenerateProfilerDb(earlier / file, 20000, 1);
    GenerateProfilerDb(later / file, 4000, 2);
    fs::create_directories((data / "fresh" / file).parent_path());
    fs::copy_file(later / file, data / "fresh" / file);
    const auto expected = FreshViews(data / "fresh");
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const Hold announcing(backend, data.Path(), "announce", earlier.string());
    ASSERT_TRUE(announcing.Armed());
    Imported imported;
    SendImport(backend, "earlier", earlier);
    ASSERT_TRUE(ReadUntil(backend, imported.beforeLaterReply, IsReply));
    ASSERT_TRUE(announcing.WaitReached()) << backend.Server().ReadLog();
    SendImport(backend, "later", later);
    ASSERT_TRUE(ReadUntil(backend, imported.beforeLaterReply, IsReply));
    imported.afterLaterReply.push_back(std::move(imported.beforeLaterReply.back()));
    imported.beforeLaterReply.pop_back();
    ASSERT_TRUE(ReadUntil(backend, imported.afterLaterReply, [&later](const NamedMessage& message) {
        return message.name == "parse/success" && Names(message, "dbPath", later.string());
    }));
    announcing.Release();
    ASSERT_TRUE(ReadUntil(backend, imported.afterLaterReply, IsImportEnd));
    ExpectOnlyTheLaterFile(backend, imported, earlier, later, expected, true, "announced while the later came");
}

// An unchanged profiler database imported again into the open view: the rank's views asked
// after the reply, before the new parse has read anything, answer as they did before (the
// rank keeps its time range meanwhile), and so they do once it has ended.
TEST(SecondImportEndToEnd, AnUnchangedProfilerDatabaseImportedAgainAnswersAsBeforeFromItsReply)
{
    Vorn::Test::TempDir data("pendrask-unchanged-again");
    const fs::path job = data / "job";
    GenerateProfilerDb(job / "node" / "dravik_1.db", 4000, 1);
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto first = backend.Import("job", job);
    const NamedMessage* success = OnlySuccess(first);
    ASSERT_NE(success, nullptr) << backend.Server().ReadLog();
    const auto before = Vorn::Test::AskTimelineViews(backend, success->json["body"]);
    ASSERT_GT(before.size(), 4U);

    const Hold parsing(backend, data.Path(), "parse", job.string());
    ASSERT_TRUE(parsing.Armed());
    std::vector<NamedMessage> again;
    SendImport(backend, "job", job);
    ASSERT_TRUE(ReadUntil(backend, again, IsReply));
    ASSERT_TRUE(parsing.WaitReached()) << backend.Server().ReadLog();
    ExpectSameViews(Vorn::Test::AskTimelineViews(backend, success->json["body"]), before, "before its parse");
    parsing.Release();
    ASSERT_TRUE(ReadUntil(backend, again, IsImportEnd));
    const NamedMessage* announced = OnlySuccess(again);
    ASSERT_NE(announced, nullptr);
    ExpectSameViews(Vorn::Test::AskTimelineViews(backend, announced->json["body"]), before, "after its parse");
}

namespace {

// "import/action" of the recorded project with projectAction 0, as the front end switches
// back to it; every message up to "allPagesSuccess".
std::vector<NamedMessage> Reopen(BackendSession& backend, const std::string& projectName)
{
    backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", "import/action",
                                         Vorn::Test::ImportParams(projectName, "", "0")));
    std::vector<NamedMessage> messages;
    EXPECT_TRUE(ReadUntil(backend, messages, IsReply));
    EXPECT_TRUE(ReadUntil(backend, messages, [](const NamedMessage& m) { return m.name == "allPagesSuccess"; }));
    return messages;
}

}  // namespace

// Folder z, then folder a (the same rank), then z again, each into the open view: z's own
// database is read again, with z's own lanes, whatever a numbered its threads.
TEST(SecondImportEndToEnd, AJsonRankTakenOverAndTakenBackAnswersAsAFreshImport)
{
    Vorn::Test::TempDir data("pendrask-taken-back");
    const fs::path z = data / "z";
    const fs::path a = data / "a";
    Vorn::Test::MakeTrainingRun(z, 0, StepTrace(10, 30, false));
    // The same lanes met in another order, and one more: a's threads get other track ids.
    Vorn::Test::JsonTraceText other;
    other.Process(32, "Overlap Analysis").Thread(32, 13, "Free").Process(1, "python3").Thread(1, 4, "worker");
    other.Thread(1, 3, "loader").Thread(1, 2, "main");
    for (int step = 0; step < 20; ++step) {
        const double start = 500.0 + 30 * step;
        other.Slice(32, 13, "Free", start, 9).Slice(1, 4, "work", start, 3).Slice(1, 3, "load", start + 4, 4);
        other.Slice(1, 2, "step", start + 10, 12);
    }
    Vorn::Test::MakeTrainingRun(a, 0, other.Text());

    std::map<std::string, std::string> expected;
    {
        BackendSession fresh;
        ASSERT_TRUE(fresh.IsReady());
        expected = ViewsOfTheRank(fresh, fresh.Import("z", z), z);
    }
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    ASSERT_FALSE(backend.Import("z", z).empty());
    ASSERT_FALSE(backend.Import("a", a).empty());
    ExpectSameViews(ViewsOfTheRank(backend, backend.Import("z", z), z), expected, "taken back");
    ExpectSameViews(ViewsOfTheRank(backend, Reopen(backend, "z"), z), expected, "reopened");
}

namespace {

// An ftrace database as the tracing tool writes it (no stamp of ours): the scheduling lanes of
// two tasks on CPU 0, their states and interrupts, from `startNs` on, `runs` runs of each.
void WriteFtraceDb(const fs::path& path, int64_t startNs, int runs)
{
    std::string rows = "INSERT INTO process (pid, process_name, label, process_sort_index) VALUES "
                       "('1', 'CPU Scheduling', '', 0), ('2', 'Process Scheduling', '', 1);"
                       "INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES "
                       "(1, 'CPU 0', '1', 'CPU 0', 0), (2, 'bash:100', '2', 'bash:100', 0), "
                       "(3, 'zsh:7', '2', 'zsh:7', 1);";
    const auto slice = [&rows](int64_t start, int64_t duration, const std::string& name, int track,
                               const std::string& args) {
        rows += "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, args, end_time) VALUES (" +
                std::to_string(start) + ", " + std::to_string(duration) + ", '" + name + "', 0, " +
                std::to_string(track) + ", '', '" + args + "', " + std::to_string(start + duration) + ");";
    };
    for (int run = 0; run < runs; ++run) {
        const int64_t at = startNs + 10000 * run;
        slice(at, 5000, "Running", 2, R"({"cpu":"0"})");
        slice(at + 5000, 3000, "Sleeping", 2, R"({"cpu":"0"})");
        slice(at + 5000, 2000, "Running", 3, R"({"cpu":"0"})");
        slice(at + 1000, 500, "irq", 1, R"({"task":"bash:100","name":"timer"})");
        slice(at + 4900, 100, "sched_switch", 1, R"({"prev_comm":"bash","prev_pid":"100","prev_state":"S"})");
    }
    fs::create_directories(path.parent_path());
    fs::remove(path);
    Vorn::Test::TraceDbBuilder().Schema().Sql(rows).Sql("PRAGMA user_version = 0;").Build(path);
}

}  // namespace

// An ftrace database imported, then recorded again at its path (renamed over it, or copied
// over it in place) and imported again into the open view: every view, the statistics too,
// answers as a backend that only saw the new file. The new file may be one an import of this
// build read before elsewhere: it carries the same version stamp as the file it replaced.
TEST(SecondImportEndToEnd, AnFtraceDatabaseWrittenAnewAnswersAsAFreshImport)
{
    struct Rewrite {
        const char* name;
        bool renamed;
        bool importedBefore;
    };
    const std::vector<Rewrite> rewrites = {
        {"renamed over", true, false},
        {"copied in place", false, false},
        {"renamed over, imported before", true, true},
        {"copied in place, imported before", false, true},
    };
    Vorn::Test::TempDir data("pendrask-ftrace-again");
    int index = 0;
    for (const Rewrite& rewrite : rewrites) {
        SCOPED_TRACE(rewrite.name);
        const fs::path folder = data / ("case" + std::to_string(index));
        const fs::path db = folder / "rank0_ftrace_data.db";
        const fs::path staged = data / ("staged" + std::to_string(index)) / "staged_ftrace_data.db";
        ++index;
        WriteFtraceDb(db, 1000000, 3);
        BackendSession backend;
        ASSERT_TRUE(backend.IsReady());
        ASSERT_FALSE(backend.Import("ftrace", db).empty()) << backend.Server().ReadLog();
        WriteFtraceDb(staged, 7000000, 8);
        if (rewrite.importedBefore) {
            BackendSession other;
            ASSERT_TRUE(other.IsReady());
            ASSERT_FALSE(other.Import("staged", staged).empty()) << other.Server().ReadLog();
        }
        if (rewrite.renamed) {
            fs::rename(staged, db);
        } else {
            fs::copy_file(staged, db, fs::copy_options::overwrite_existing);
        }
        if (rewrite.importedBefore) {
            ASSERT_NE(Vorn::Test::ReadSqlRows(db, "PRAGMA user_version"), std::vector<std::string>{"0"})
                << "the new file carries the stamp of its own import";
        }
        const auto again = backend.Import("ftrace", db);
        auto views = ViewsOfTheRank(backend, again, folder);
        const std::string statistic = R"({"rankId":")" + db.string() + R"(","layer":"thread","current":1,"pageSize":100})";
        const auto askStatistic = [&statistic, &db](BackendSession& session) {
            const auto answer = session.Ask("systemView/systemViewFtraceStat", statistic, db.string());
            return answer.IsObject() && answer.HasMember("body") ? BackendSession::Text(answer["body"]) : "";
        };
        views["systemView/systemViewFtraceStat"] = askStatistic(backend);
        BackendSession fresh;
        ASSERT_TRUE(fresh.IsReady());
        auto expected = ViewsOfTheRank(fresh, fresh.Import("ftrace", db), folder);
        expected["systemView/systemViewFtraceStat"] = askStatistic(fresh);
        EXPECT_NE(expected["systemView/systemViewFtraceStat"].find("bash"), std::string::npos)
            << expected["systemView/systemViewFtraceStat"];
        ExpectSameViews(views, expected, rewrite.name);
    }
}

// A rank of a trace and its memory files imported again unchanged into the open view, the
// memory and advice pages asked at the reply and at every event of the import: each answers
// as the quiet backend did before (its times from the same start, its rows whole).
TEST(SecondImportEndToEnd, ViewsAskedWhileARankIsImportedAgainAnswerAsAQuietBackend)
{
    Vorn::Test::TempDir data("pendrask-views-again");
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "Python").Thread(1, 2, "main").Thread(1, 4, "other");
    trace.Slice(1, 2, "aten::gelu", 10, 2, "cpu_op").Slice(1, 2, "aten::silu", 10.5, 0.5, "cpu_op");
    trace.Slice(1, 4, "aten::rsqrt", 30, 1, "cpu_op").Slice(1, 4, "aten::mul", 31, 1, "cpu_op");
    Vorn::Test::MemoryRankFiles files;
    files.trace = trace.Text();
    // The memory starts 79 us after the trace.
    files.operators = std::vector<std::string>{"op_a,4,89,95,95,6,6,1,1,1,1,1,1,s1,NPU:0",
                                               "op_b,8,90,99,99,9,9,2,2,2,1,1,1,s1,NPU:0"};
    files.records = {"ZEVK+QORM,89,1,2,0.5,s1,NPU:0", "ZEVK+QORM,99,3,4,0.5,s1,NPU:0"};
    const fs::path folder = Vorn::Test::WriteMemoryRank(data / "job", files);

    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto first = backend.Import("job", folder);
    ASSERT_FALSE(first.empty()) << backend.Server().ReadLog();
    const std::string rank = first.front().json["body"]["result"][0]["rankId"].GetString();
    const std::vector<Vorn::Test::ViewRequest> views = {
        {"memory", "Memory/view/operator",
         R"({"rankId":")" + rank + R"(","type":"Overall","currentPage":1,"pageSize":100})", ""},
        {"advisor", "advisor/affinity_api",
         R"({"rankId":")" + rank +
             R"(","current":1,"pageSize":10,"orderBy":"startTime","order":"ascend","startTime":0,"endTime":0})",
         ""},
    };
    std::map<std::string, std::string> quiet;
    for (const auto& view : views) {
        const auto answer = backend.AskModule(view.moduleName, view.command, view.params);
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
        quiet[view.command] = BackendSession::Text(answer["body"]);
    }
    ASSERT_NE(quiet["Memory/view/operator"].find("op_b"), std::string::npos) << quiet["Memory/view/operator"];
    ASSERT_NE(quiet["advisor/affinity_api"].find("aten::rsqrt"), std::string::npos) << quiet["advisor/affinity_api"];

    int requestId = 1000;
    const auto asked = Vorn::Test::AskViewsAtEvents(
        backend.Client(), requestId,
        Vorn::Test::RequestJson(++requestId, "timeline", "import/action",
                                Vorn::Test::ImportParams("job", folder.string(), "1")),
        {"allPagesSuccess"}, [&views](const NamedMessage& message) {
            return message.isEvent || message.name == "import/action" ? views
                                                                        : std::vector<Vorn::Test::ViewRequest>{};
        });
    ASSERT_GT(asked.size(), 4U) << backend.Server().ReadLog();
    for (const auto& view : asked) {
        const bool answered = view.answer.IsObject() && view.answer.HasMember("body");
        EXPECT_TRUE(answered && BackendSession::Text(view.answer["body"]) == quiet[view.request.command])
            << view.request.command << " asked at " << view.eventText << "\n  got:      "
            << (answered ? BackendSession::Text(view.answer) : "(none)") << "\n  expected: " << quiet[view.request.command];
    }
}
