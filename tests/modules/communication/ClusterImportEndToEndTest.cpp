// The cluster import over the WebSocket, as the front end drives it: "import/action" of a text
// cluster or of profiler databases, the two cluster events, and what the cluster database holds
// afterwards. The backend runs with "--scriptDir=" naming a private copy of the stand-in of the
// cluster analysis script, whose outputs each test sets up.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterMfuFixture.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ClusterScriptStandIn.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::Answer;
using Vorn::Test::ClusterDbBuilder;
using Vorn::Test::ClusterOutputBuilder;
using Vorn::Test::ClusterScriptStandIn;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::ReadSqlRows;
using Vorn::Test::RequestJson;
using Vorn::Test::ServerProcess;
using Vorn::Test::WsTestClient;

// With these four in place neither step has to run the script.
const std::vector<std::string> ALL_TEXT_OUTPUTS = {ClusterOutputBuilder::GROUP_FILE, ClusterOutputBuilder::MATRIX_FILE,
                                                   ClusterOutputBuilder::STEP_FILE,
                                                   ClusterOutputBuilder::COMMUNICATION_FILE};
// What the first step reads. A project with just these makes the script run once, for the
// communication file of the second step.
const std::vector<std::string> MATRIX_OUTPUTS = {ClusterOutputBuilder::GROUP_FILE, ClusterOutputBuilder::MATRIX_FILE,
                                                 ClusterOutputBuilder::STEP_FILE};

std::string ParseResult(const std::optional<Answer>& event)
{
    return event && event->json["body"].HasMember("parseResult") ? event->json["body"]["parseResult"].GetString()
                                                                   : "<none>";
}

// The analysis database of the fixture model, as the profiler's cluster analysis writes it.
ClusterDbBuilder AnalysisOfTheModel(bool withOperatorMfu)
{
    ClusterDbBuilder::AnalysisOptions options;
    options.withOperatorMfu = withOperatorMfu;
    // Returned unbuilt, so a caller can write it to a file with Build or hand its SQL to the
    // script with Text.
    ClusterDbBuilder builder;
    builder.AnalysisSchema(options).Sql(ClusterOutputBuilder().AnalysisSql());
    return builder;
}

// A test sets up the script's outputs, starts the backend, lays out a project under `data`,
// imports it over the WebSocket, and then checks the events and the rows in the database file. One
// backend serves the whole test, so its log and the script's call list grow from import to import.
class ClusterImportEndToEnd : public ::testing::Test {
protected:
    struct Outcome {
        std::optional<Answer> completed;
        // Stays empty when Import was told not to wait for it.
        std::optional<Answer> step2;
        std::vector<std::string> seen;  // names of the messages read meanwhile
    };

    // The assertions here end Start alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
    // otherwise a test would go on without a client.
    void Start(std::vector<std::string> args)
    {
        server = std::make_unique<ServerProcess>(std::move(args));
        ASSERT_TRUE(server->IsListening()) << ClusterLog();
        client = std::make_unique<WsTestClient>();
        // 101 is the HTTP status of an accepted switch to the WebSocket protocol.
        ASSERT_EQ(client->Connect(server->Port()), 101);
    }
    void Start() { Start({script.ScriptDirOption()}); }

    // A text project: two rank runs and `files` of the fixture model in its cluster folder.
    fs::path TextProject(const std::string& name, const std::vector<std::string>& files) const
    {
        const fs::path root = data.Path() / name;
        // Ranks 0 and 1 match the fixture model, whose one group is "(0, 1)".
        Vorn::Test::MakeTrainingRun(root / "cluster" / "run0", 0);
        Vorn::Test::MakeTrainingRun(root / "cluster" / "run1", 1);
        const ClusterOutputBuilder outputs;
        const fs::path folder = root / "cluster" / "cluster_analysis_output";
        // Created even when `files` is empty, so such a project has an output folder with nothing
        // in it.
        fs::create_directories(folder);
        for (const std::string& file : files) {
            // WriteAll writes the whole set, so it goes to a scratch folder outside the project
            // and just the wanted file is copied over. The set is written again for each file,
            // with the same contents.
            outputs.WriteAll(data.Path() / "scratch");
            fs::copy_file(data.Path() / "scratch" / file, folder / file, fs::copy_options::overwrite_existing);
        }
        return root;
    }

    // "import/action", then the cluster events; with `step2` the second one is awaited too,
    // else the reading stops at a "heartCheck" answered after the first.
    Outcome Import(const std::string& project, const fs::path& root, bool step2, const char* action = "1")
    {
        Outcome outcome;
        EXPECT_TRUE(client->SendText(
            RequestJson(++requestId, "timeline", "import/action", Vorn::Test::ImportParams(project, root.string(), action))));
        // Names of other messages read while waiting go into `seen`, so a test can later look for
        // events that came in between.
        outcome.completed = Vorn::Test::ReceiveCommand(*client, "parse/clusterCompleted", &outcome.seen);
        if (step2) {
            outcome.step2 = Vorn::Test::ReceiveCommand(*client, "parse/clusterStep2Completed", &outcome.seen);
        } else {
            // The reply marks a point in the message stream: a second cluster event sent before it
            // would be listed in `seen`.
            EXPECT_TRUE(client->SendText(Vorn::Test::HeartCheckJson(++requestId)));
            EXPECT_TRUE(Vorn::Test::ReceiveCommand(*client, "heartCheck", &outcome.seen).has_value());
        }
        return outcome;
    }

    // The log lines about clusters, for failure messages (the log may hold other binary text).
    std::string ClusterLog() const
    {
        std::string lines;
        size_t start = 0;
        const std::string log = server->ReadLog();
        while (start < log.size()) {
            // The last line may lack a newline. find then gives npos, which min brings down to the
            // log's size, so the line is kept and the next `start` lies past the end and stops the
            // loop.
            const size_t end = std::min(log.find('\n', start), log.size());
            const std::string line = log.substr(start, end - start);
            // The first letters are left off so that "Cluster" and "cluster", "Fail" and "fail"
            // match alike.
            if (line.find("luster") != std::string::npos || line.find("ail") != std::string::npos) {
                lines += line + "\n";
            }
            start = end + 1;
        }
        return lines;
    }

    // The backend still answers.
    void ExpectServing()
    {
        ASSERT_TRUE(client->SendText(Vorn::Test::HeartCheckJson(++requestId)));
        EXPECT_TRUE(Vorn::Test::ReceiveCommand(*client, "heartCheck").has_value()) << ClusterLog();
    }

    // Reads the file directly while the backend is still running, so it shows what was stored, not
    // what the backend answers.
    std::vector<std::string> Text(const fs::path& root, const std::string& sql) const
    {
        return ReadSqlColumn(root / "cluster" / "cluster.db", sql);
    }

    // The operators rank 0 of the fixture model's group shows in step 1, as the operator
    // details view lists them, sorted; "<no answer>" when the view does not answer.
    std::vector<std::string> OperatorsOfRankZero(const fs::path& root)
    {
        // The path is put into the JSON without escaping, so `root` must hold no quotes or
        // backslashes. A page of 50 is far more than the fixture's two operators, so one page is
        // enough.
        const std::string params = R"({"iterationId":"1","rankId":"0","stage":"s","groupIdHash":"g01",)"
                                   R"("pageSize":50,"currentPage":1,"clusterPath":")" +
                                   (root / "cluster").string() + R"("})";
        EXPECT_TRUE(client->SendText(RequestJson(++requestId, "communication", "communication/operatorDetails", params)));
        const auto answer = Vorn::Test::ReceiveCommand(*client, "communication/operatorDetails");
        // A missing answer and a refused request look the same to the caller, and differ from an
        // empty list of operators.
        if (!answer || !answer->json["result"].GetBool()) {
            return {"<no answer>"};
        }
        std::vector<std::string> names;
        for (const auto& row : answer->json["body"]["allOperators"].GetArray()) {
            names.emplace_back(row["operatorName"].GetString());
        }
        // The order in which the view lists them is not under test.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are destroyed from the last to the first: the client goes before the server, and the
    // server before the folders it works in.
    ClusterScriptStandIn script;
    Vorn::Test::TempDir data{"pendrask-cluster-e2e"};
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<WsTestClient> client;
    int requestId = 0;
};

TEST_F(ClusterImportEndToEnd, ATextClusterWithEveryOutputIsImportedThenReused)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const fs::path root = TextProject("full", ALL_TEXT_OUTPUTS);
    const std::string cluster = (root / "cluster").string();
    // The events are awaited in the order they are sent: the first follows the group, matrix and
    // step files, the second the communication file.
    const Outcome first = Import("full", root, true);
    ASSERT_TRUE(first.completed.has_value()) << ClusterLog();
    EXPECT_EQ(ParseResult(first.completed), "ok") << first.completed->text;
    EXPECT_STREQ(first.completed->json["body"]["clusterPath"].GetString(), cluster.c_str());
    EXPECT_EQ(ParseResult(first.step2), "ok") << ClusterLog();
    // The outputs are complete, so the script is not run at all.
    EXPECT_TRUE(script.Calls().empty());

    EXPECT_EQ(Text(root, "SELECT rank_set || '|' || group_id_hash || '|' || pg_name FROM group_id"),
              (std::vector<std::string>{"(0, 1)|g01|dp"}));
    EXPECT_EQ(Text(root, "SELECT COUNT(*) FROM communication_matrix WHERE group_id = '1'"),
              (std::vector<std::string>{"4"}));
    EXPECT_EQ(Text(root, "SELECT COUNT(*) FROM step_statistic_info"), (std::vector<std::string>{"2"}));
    // The rows come sorted by key. Ranks and steps are stored as JSON lists of texts, and the
    // sizes are the highest index plus one, so two ranks with dp index 0 and 1 give dp_size 2.
    EXPECT_EQ(ReadSqlRows(root / "cluster" / "cluster.db",
                          "SELECT key, value FROM cluster_base_info WHERE key IN ('file_path', 'ranks', 'steps', "
                          "'algorithm', 'dp_size', 'pp_size', 'tp_size', 'level', 'parse_status') ORDER BY key"),
              (std::vector<std::string>{"algorithm|megatron-lm(tp-cp-ep-dp-pp)", "dp_size|2", "file_path|" + cluster,
                                        "level|collected", "parse_status|FINISH", "pp_size|1", "ranks|[\"0\",\"1\"]",
                                        "steps|[\"1\"]", "tp_size|1"}));
    // Two operators on two ranks and one total per rank; two transports of each.
    EXPECT_EQ(Text(root, "SELECT COUNT(*) || '|' || SUM(op_name = 'Total Op Info') FROM communication_time_info"),
              (std::vector<std::string>{"6|2"}));
    EXPECT_EQ(Text(root, "SELECT COUNT(*) FROM communication_bandwidth_info"), (std::vector<std::string>{"12"}));
    // In LIKE the underscore matches exactly one character, so this finds idx1 but would not find
    // idx10.
    EXPECT_EQ(Text(root, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name LIKE 'idx_' ORDER BY name"),
              (std::vector<std::string>{"idx1", "idx2", "idx3"}));
    // The number is part of the reuse check: the loop below sets another one and expects a
    // rebuild. The analysis database of the profiler road carries the same number.
    EXPECT_EQ(Text(root, "PRAGMA user_version"), (std::vector<std::string>{"2026102317"}));

    // A second import reuses the finished file.
    Vorn::Test::WriteSqlDatabase((root / "cluster" / "cluster.db").string(),
                                 "INSERT INTO group_id(rank_set, type) VALUES ('(9)', 'marker');");
    const Outcome again = Import("full", root, true);
    EXPECT_EQ(ParseResult(again.completed), "ok");
    EXPECT_EQ(ParseResult(again.step2), "ok");
    // The log is written by another process, so the line is waited for and not read just once.
    EXPECT_TRUE(server->WaitForLog("cluster db file is already exist, skip parse ")) << ClusterLog();
    // No import writes a row of type "marker". If it is still there the file was kept; a rebuild
    // drops it.
    EXPECT_EQ(Text(root, "SELECT COUNT(*) FROM group_id WHERE type = 'marker'"), (std::vector<std::string>{"1"}));

    // An unfinished file, or one of another version, is rebuilt.
    for (const char* change : {"UPDATE cluster_base_info SET value = 'NOT_FINISH' WHERE key = 'parse_status';",
                               "PRAGMA user_version = 7;"}) {
        SCOPED_TRACE(change);
        // Inserted in both rounds, because the rebuild of the first round removes the row again.
        Vorn::Test::WriteSqlDatabase((root / "cluster" / "cluster.db").string(),
                                     "INSERT INTO group_id(rank_set, type) VALUES ('(9)', 'marker');");
        Vorn::Test::WriteSqlDatabase((root / "cluster" / "cluster.db").string(), change);
        const Outcome rebuilt = Import("full", root, true);
        EXPECT_EQ(ParseResult(rebuilt.step2), "ok") << ClusterLog();
        // A count of 0 shows that the tables were made anew and not just filled up, which would
        // also have doubled the other rows.
        EXPECT_EQ(Text(root, "SELECT COUNT(*) FROM group_id WHERE type = 'marker'"), (std::vector<std::string>{"0"}));
        EXPECT_EQ(Text(root, "SELECT value FROM cluster_base_info WHERE key = 'parse_status'"),
                  (std::vector<std::string>{"FINISH"}));
    }
}

// A folder named with quotes, ";", "$", "&" and "|" is a user's folder like any other: the
// script gets its path as one argument, as it stands.
TEST_F(ClusterImportEndToEnd, WithoutOutputsTheScriptMakesThemInBothSteps)
{
    const ClusterOutputBuilder outputs;
    // The steps ask the script for different modes: "communication_matrix" makes the three files
    // of the first step, "communication_time" the one of the second.
    script.TextOutputs("communication_matrix", outputs, MATRIX_OUTPUTS);
    script.TextOutputs("communication_time", outputs, {ClusterOutputBuilder::COMMUNICATION_FILE});
    ASSERT_NO_FATAL_FAILURE(Start());
    // The script's call list covers the whole test, so the expected list grows with it: two
    // entries after the first project, four after the second.
    std::vector<std::string> calls;
    for (const std::string name : {"bare", "it's;$(x) & y|z"}) {
        SCOPED_TRACE(name);
        const fs::path root = TextProject(name, {});
        const Outcome outcome = Import(name, root, true);
        EXPECT_EQ(ParseResult(outcome.completed), "ok") << ClusterLog();
        EXPECT_EQ(ParseResult(outcome.step2), "ok") << ClusterLog();
        const std::string cluster = (root / "cluster").string();
        // A call is recorded as the mode, a tab and the folder. With the odd folder name this also
        // shows that no shell split or expanded the path.
        calls.insert(calls.end(), {"communication_matrix\t" + cluster, "communication_time\t" + cluster});
        EXPECT_EQ(script.Calls(), calls);
        EXPECT_EQ(Text(root, "SELECT COUNT(*) FROM communication_time_info"), (std::vector<std::string>{"6"}));
        EXPECT_EQ(Text(root, "SELECT COUNT(*) FROM communication_matrix"), (std::vector<std::string>{"4"}));
        EXPECT_TRUE(fs::exists(root / "cluster" / "cluster_analysis.log"));
    }
}

TEST_F(ClusterImportEndToEnd, TheFilesOfStepOneSurviveTheSecondRunWhateverItsOutcome)
{
    const ClusterOutputBuilder outputs;
    // The run for the second step is made to overwrite the three files of the first step as well,
    // so they can only be right afterwards if the backend put its own copies back.
    script.TextOutputs("communication_time", outputs, {ClusterOutputBuilder::COMMUNICATION_FILE});
    for (const std::string& name : MATRIX_OUTPUTS) {
        script.Output("communication_time", name, "rewritten by the script");
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    // The succeeding run comes first, since an exit code once set stays set for later runs.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing run" : "succeeding run");
        if (fails) {
            script.ExitCode("communication_time", 1);
        }
        const std::string project = fails ? "failing" : "succeeding";
        const fs::path root = TextProject(project, MATRIX_OUTPUTS);
        const Outcome outcome = Import(project, root, true);
        // The first event is "ok" in both rounds, as the files of the first step were there before
        // the script ran.
        EXPECT_EQ(ParseResult(outcome.completed), "ok") << ClusterLog();
        EXPECT_EQ(ParseResult(outcome.step2), fails ? "fail" : "ok") << ClusterLog();
        const fs::path folder = root / "cluster" / "cluster_analysis_output";
        EXPECT_EQ(Vorn::Test::ReadFile(folder / ClusterOutputBuilder::MATRIX_FILE), outputs.MatrixJson());
        EXPECT_EQ(Vorn::Test::ReadFile(folder / ClusterOutputBuilder::GROUP_FILE), outputs.GroupJson());
        EXPECT_EQ(Vorn::Test::ReadFile(folder / ClusterOutputBuilder::STEP_FILE), outputs.StepTraceCsv());
        // The copies lie in the cluster folder itself, beside the output folder, and must be gone
        // after a failed run too.
        for (const char* temporary : {"tmp_matrix.json", "tmp_step.csv", "tmp_group.json"}) {
            EXPECT_FALSE(fs::exists(root / "cluster" / temporary)) << temporary;
        }
        // The first step stores the key without a value, and only a second step that succeeds sets
        // it to FINISH. A failed one therefore leaves NULL, and the file does not count as
        // finished.
        EXPECT_EQ(Text(root, "SELECT COALESCE(value, 'NULL') FROM cluster_base_info WHERE key = 'parse_status'"),
                  (std::vector<std::string>{fails ? "NULL" : "FINISH"}));
    }
    // One call for each project: the files of the first step existed, so the matrix mode was not
    // needed.
    EXPECT_EQ(script.Calls().size(), 2U);
}

TEST_F(ClusterImportEndToEnd, AMissingScriptFailsTheClusterStepButNotTheRanks)
{
    // The folder exists but holds no script; a folder that does not exist has a test of its own
    // below.
    const Vorn::Test::TempDir empty{"pendrask-no-scripts"};
    ASSERT_NO_FATAL_FAILURE(Start({"--scriptDir=" + empty.Path().string()}));
    const fs::path root = TextProject("noscript", {});
    // The second event is not awaited, because a failed first step of a text cluster sends none
    // and the wait would run into its timeout.
    const Outcome outcome = Import("noscript", root, false);
    EXPECT_EQ(ParseResult(outcome.completed), "fail") << ClusterLog();
    EXPECT_EQ(std::count(outcome.seen.begin(), outcome.seen.end(), "parse/clusterStep2Completed"), 0);
    EXPECT_TRUE(server->WaitForLog("Python script not found: " + (empty.Path() / "dravik_cluster_entry.py").string()))
        << ClusterLog();
    EXPECT_TRUE(server->WaitForLog("Execute cluster analysis failed, skip parse cluster file, selected path:"));
    // Both ranks still import.
    std::vector<std::string> seen = outcome.seen;
    // The ranks are imported alongside the cluster, so their successes may have come before or
    // after the cluster event. Those already read are counted first and just the rest is waited
    // for: with one in `seen`, 2 - 1 = 1 more.
    const auto successes = static_cast<size_t>(std::count(seen.begin(), seen.end(), "parse/success"));
    if (successes < 2) {
        const auto rest = Vorn::Test::ReceiveMessagesUntil(*client, "parse/success", 2 - successes,
                                                           std::chrono::seconds(30));
        ASSERT_FALSE(rest.empty()) << ClusterLog();
        for (const auto& message : rest) {
            seen.push_back(message.name);
        }
    }
    // Counted again over the messages read since, in case the second event came late.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "parse/clusterStep2Completed"), 0);
}

TEST_F(ClusterImportEndToEnd, BadOutputsAreReadAsFarAsTheyGoAndTheBackendServesOn)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        const char* step2;
    };
    const ClusterOutputBuilder outputs;
    std::string csv = outputs.StepTraceCsv();
    // The 8 steps over ",rank,0," to the computing time of rank 0, whose first two characters
    // become "abc". It then reads 0.0, while rank 1 keeps its 20.0.
    csv.replace(csv.find(",rank,0,") + 8, 2, "abc");
    // Two files are cut in the middle of their JSON, one nests 100000 levels deep where the log
    // names a limit of 256, and one has text in place of a number. Both steps are still expected
    // to report "ok": what could be read is kept.
    const std::vector<Case> cases = {
        {"cutmatrix", ClusterOutputBuilder::MATRIX_FILE, outputs.MatrixJson().substr(0, 120), "ok"},
        {"cutcommunication", ClusterOutputBuilder::COMMUNICATION_FILE, outputs.CommunicationJson().substr(0, 400),
         "ok"},
        {"deepcommunication", ClusterOutputBuilder::COMMUNICATION_FILE,
         "{\"(0, 1)\": " + Vorn::Test::Nested(100000, "{\"a\":", "}") + "}", "ok"},
        {"textnumbers", ClusterOutputBuilder::STEP_FILE, csv, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = TextProject(c.name, ALL_TEXT_OUTPUTS);
        // Replaces one file of a complete set before the import, so the script has nothing to make
        // and the damaged text is what gets read.
        Vorn::Test::WriteFile(root / "cluster" / "cluster_analysis_output" / c.file, c.text);
        const Outcome outcome = Import(c.name, root, true);
        EXPECT_EQ(ParseResult(outcome.completed), "ok") << ClusterLog();
        EXPECT_EQ(ParseResult(outcome.step2), c.step2) << ClusterLog();
        // Asked after each case, so a backend that went down is blamed on the file that caused it.
        ExpectServing();
    }
    EXPECT_TRUE(server->WaitForLog("Reading stopped early, file: "));
    EXPECT_TRUE(server->WaitForLog("nests deeper than 256 levels"));
    const fs::path numbers = data.Path() / "textnumbers";
    EXPECT_EQ(Text(numbers, "SELECT compute_time FROM step_statistic_info ORDER BY id"),
              (std::vector<std::string>{"0.0", "20.0"}));
}

// A cluster folder may also hold an older run's outputs (a copy kept aside, a second analysis
// output folder deeper down): the copy in the cluster's own analysis output folder is read.
TEST_F(ClusterImportEndToEnd, TheAnalysisOutputFolderIsReadBeforeOlderCopiesBesideIt)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Vorn::Test::ClusterOutputModel stale = Vorn::Test::ClusterOutputModel::Fixture();
    // An operator name that the current outputs do not have, so a row from the old copy can be
    // told by its name.
    stale.operators = {{"stale_9", 0}};
    // "aaa_old_run" sorts before "cluster_analysis_output", so taking the first match by name
    // would read the old copy. The second path ends in the right folder name but lies one level
    // too deep.
    for (const char* aside : {"aaa_old_run", "aaa_old_run/cluster_analysis_output"}) {
        SCOPED_TRACE(aside);
        // requestId grows with each request, which gives the second round a project name of its
        // own.
        const std::string project = std::string("copies") + std::to_string(requestId);
        const fs::path root = TextProject(project, ALL_TEXT_OUTPUTS);
        ClusterOutputBuilder(stale).WriteAll(root / "cluster" / aside);
        const Outcome outcome = Import(project, root, true);
        EXPECT_EQ(ParseResult(outcome.completed), "ok") << ClusterLog();
        EXPECT_EQ(ParseResult(outcome.step2), "ok") << ClusterLog();
        // The view must list the operators of the current copy, and the count below shows that no
        // old row was stored beside them.
        EXPECT_EQ(OperatorsOfRankZero(root), (std::vector<std::string>{"allreduce_1", "broadcast_2"}));
        EXPECT_EQ(Text(root, "SELECT COUNT(*) FROM communication_time_info WHERE op_name LIKE 'stale%'"),
                  (std::vector<std::string>{"0"}));
        const fs::path current = root / "cluster" / "cluster_analysis_output" / ClusterOutputBuilder::COMMUNICATION_FILE;
        const fs::path older = root / "cluster" / aside / ClusterOutputBuilder::COMMUNICATION_FILE;
        // Both paths are part of the line, so it is checked which copy was read as well as which
        // one was passed over.
        EXPECT_TRUE(server->WaitForLog("Several files match cluster_communication.json, reading " + current.string() +
                                       ", not " + older.string()))
            << ClusterLog();
    }
}

// cluster.db remembers the outputs it was read from: an analysis run again (newer files, or
// files of another size) rebuilds it, unchanged outputs reuse it.
TEST_F(ClusterImportEndToEnd, OutputsChangedSinceTheImportRebuildTheClusterDatabase)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const fs::path root = TextProject("rerun", ALL_TEXT_OUTPUTS);
    ASSERT_EQ(ParseResult(Import("rerun", root, true).step2), "ok") << ClusterLog();
    const fs::path folder = root / "cluster" / "cluster_analysis_output";
    const fs::path communication = folder / ClusterOutputBuilder::COMMUNICATION_FILE;
    Vorn::Test::ClusterOutputModel renamed = Vorn::Test::ClusterOutputModel::Fixture();
    // Keeps allreduce_1 and has allgather_3 in place of broadcast_2, so old and new rows differ in
    // one name.
    renamed.operators = {{"allreduce_1", 0}, {"allgather_3", 0}};
    struct Case {
        const char* name;
        std::function<void()> change;
        bool rebuilt;
        std::vector<std::string> operators;
    };
    // The cases run in this order on one project, and each starts from the files the one before
    // left. That is why the last one, which touches only the step file, still expects allgather_3.
    // A later write time is enough for a rebuild even when the bytes are the same.
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, false, {"allreduce_1", "broadcast_2"}},
        {"the same bytes written later",
         [&] { fs::last_write_time(communication, fs::last_write_time(communication) + std::chrono::seconds(5)); },
         true, {"allreduce_1", "broadcast_2"}},
        {"another run's rows",
         [&] { ClusterOutputBuilder::WriteText(communication, ClusterOutputBuilder(renamed).CommunicationJson()); },
         true, {"allgather_3", "allreduce_1"}},
        {"a step file written later",
         [&] {
             const fs::path step = folder / ClusterOutputBuilder::STEP_FILE;
             fs::last_write_time(step, fs::last_write_time(step) + std::chrono::seconds(5));
         },
         true, {"allgather_3", "allreduce_1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put into the finished file before the outputs change; the import that follows either
        // keeps the row or drops it with the old tables.
        Vorn::Test::WriteSqlDatabase((root / "cluster" / "cluster.db").string(),
                                     "INSERT INTO group_id(rank_set, type) VALUES ('(9)', 'marker');");
        c.change();
        const Outcome again = Import("rerun", root, true);
        EXPECT_EQ(ParseResult(again.step2), "ok") << ClusterLog();
        EXPECT_EQ(Text(root, "SELECT COUNT(*) FROM group_id WHERE type = 'marker'"),
                  (std::vector<std::string>{c.rebuilt ? "0" : "1"}));
        // Holds for the reused file and for the rebuilt one: an import ends with a finished
        // database either way.
        EXPECT_EQ(Text(root, "SELECT value FROM cluster_base_info WHERE key = 'parse_status'"),
                  (std::vector<std::string>{"FINISH"}));
        // Asked through the backend, so a connection that still showed the rows from before the
        // rebuild would be noticed.
        EXPECT_EQ(OperatorsOfRankZero(root), c.operators);
    }
    EXPECT_TRUE(server->WaitForLog("The analysis outputs changed since cluster database was built")) << ClusterLog();
}

TEST_F(ClusterImportEndToEnd, AMissingScriptFolderStillStartsTheBackend)
{
    // Here the folder itself is missing, yet the backend must start: the script is looked for when
    // an import needs it, not at the start.
    ASSERT_NO_FATAL_FAILURE(Start({"--scriptDir=" + (data.Path() / "nowhere").string()}));
    const fs::path root = TextProject("nowhere", {});
    EXPECT_EQ(ParseResult(Import("nowhere", root, false).completed), "fail");
    // Checks the beginning of the path alone; the name of the script follows it in the log.
    EXPECT_TRUE(server->WaitForLog("Python script not found: " + (data.Path() / "nowhere").string()));
    ExpectServing();
}

// ---- Profiler-database road ----

class ProfilerClusterEndToEnd : public ClusterImportEndToEnd {
protected:
    // Writes the rank databases but no analysis database. A test that wants one builds it at
    // AnalysisDb; otherwise the script has to make it.
    fs::path ProfilerProject(const std::string& name) const
    {
        const fs::path root = data.Path() / name;
        Vorn::Test::WriteProfilerClusterRanks(root);
        return root;
    }
    // On this road the backend adds its own tables to the analysis database, so the checks read
    // this file and not a cluster.db.
    static fs::path AnalysisDb(const fs::path& root)
    {
        return root / "cluster" / "cluster_analysis_output" / "cluster_analysis.db";
    }
};

TEST_F(ProfilerClusterEndToEnd, TheAnalysisDatabaseGetsTheSystemsBaseInformationOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const fs::path root = ProfilerProject("profiler");
    // Built with the operator MFU table, so neither of the script's two modes has anything left to
    // do.
    AnalysisOfTheModel(true).Build(AnalysisDb(root));
    const Outcome outcome = Import("profiler", root, true);
    EXPECT_EQ(ParseResult(outcome.completed), "ok") << ClusterLog();
    EXPECT_EQ(ParseResult(outcome.step2), "ok") << ClusterLog();
    EXPECT_TRUE(script.Calls().empty());
    const std::vector<std::string> baseInfo =
        ReadSqlRows(AnalysisDb(root), "SELECT key, COALESCE(value, 'NULL') FROM ClusterBaseInfo WHERE key IN "
                                      "('algorithm', 'dp_size', 'tp_size', 'level', 'distributed_args') ORDER BY key");
    ASSERT_EQ(baseInfo.size(), 5U) << ClusterLog();
    EXPECT_EQ(baseInfo[0], "algorithm|megatron-lm(tp-cp-ep-dp-pp)");
    // Only the start of the JSON object is compared. The key sorts between algorithm and dp_size,
    // which fixes its place in the list.
    EXPECT_NE(baseInfo[1].find("distributed_args|{"), std::string::npos) << baseInfo[1];
    EXPECT_EQ(baseInfo[2], "dp_size|2");
    EXPECT_EQ(baseInfo[3], "level|collected");
    EXPECT_EQ(baseInfo[4], "tp_size|1");
    // This row does for the analysis database what parse_status does for cluster.db.
    EXPECT_EQ(ReadSqlColumn(AnalysisDb(root), "SELECT value FROM status_info WHERE key = 'Cluster files parsing "
                                              "status'"),
              (std::vector<std::string>{"FINISH"}));
    EXPECT_EQ(ReadSqlColumn(AnalysisDb(root), "PRAGMA user_version"), (std::vector<std::string>{"2026102317"}));

    // The second import must find its base information in place. Writing it again would add rows
    // or change values and show up in this comparison.
    const std::vector<std::string> before = ReadSqlRows(AnalysisDb(root), "SELECT * FROM ClusterBaseInfo ORDER BY key");
    const Outcome again = Import("profiler", root, true);
    EXPECT_EQ(ParseResult(again.step2), "ok");
    EXPECT_EQ(ReadSqlRows(AnalysisDb(root), "SELECT * FROM ClusterBaseInfo ORDER BY key"), before);
    EXPECT_TRUE(script.Calls().empty());
}

TEST_F(ProfilerClusterEndToEnd, TheScriptMakesAMissingAnalysisDatabase)
{
    // The "all" mode makes a database without the MFU table, which leaves that table for the
    // "operator_mfu" mode.
    script.Sql("all", AnalysisOfTheModel(false).Text());
    script.Sql("operator_mfu", Vorn::Test::ClusterMfuFixture::OperatorMfuSql());
    ASSERT_NO_FATAL_FAILURE(Start());
    const fs::path root = ProfilerProject("made");
    const Outcome outcome = Import("made", root, true);
    EXPECT_EQ(ParseResult(outcome.completed), "ok") << ClusterLog();
    const std::string folder = (root / "cluster").string();
    // The order matters: "operator_mfu" puts its rows into the database that "all" makes.
    EXPECT_EQ(script.Calls(), (std::vector<std::string>{"all\t" + folder, "operator_mfu\t" + folder}));
    EXPECT_EQ(ReadSqlColumn(AnalysisDb(root), "SELECT COUNT(*) FROM OperatorMFU"), (std::vector<std::string>{"7"}));

    // A failing MFU run only warns.
    script.ExitCode("operator_mfu", 2);
    const fs::path noMfu = ProfilerProject("nomfu");
    // The analysis database is there but has no MFU table, so "operator_mfu" is the one mode that
    // runs, and its exit code 2 does not fail the import.
    AnalysisOfTheModel(false).Build(AnalysisDb(noMfu));
    EXPECT_EQ(ParseResult(Import("nomfu", noMfu, true).step2), "ok") << ClusterLog();
    EXPECT_TRUE(server->WaitForLog("Failed to execute operator mfu analysis."));

    // A folder named with quotes, ';', '$', '&' and '|' is run like any other: the script gets
    // its path as one argument, as it stands.
    const fs::path quoted = ProfilerProject("it's;$(x) & y|z");
    const Outcome accepted = Import("quotedprofiler", quoted, true);
    EXPECT_EQ(ParseResult(accepted.completed), "ok") << ClusterLog();
    EXPECT_EQ(ParseResult(accepted.step2), "ok") << ClusterLog();
    const std::string quotedFolder = (quoted / "cluster").string();
    const std::vector<std::string> calls = script.Calls();
    // Two calls from "made", one from "nomfu" and two from the quoted folder. The comparison below
    // skips the first three.
    ASSERT_EQ(calls.size(), 5U);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()),
              (std::vector<std::string>{"all\t" + quotedFolder, "operator_mfu\t" + quotedFolder}));
    // FINISH is reached although "operator_mfu" still exits with 2 here.
    EXPECT_EQ(ReadSqlColumn(AnalysisDb(quoted), "SELECT value FROM status_info WHERE key = 'Cluster files parsing "
                                                "status'"),
              (std::vector<std::string>{"FINISH"}));

    // A failing "all" run fails both events.
    script.ExitCode("all", 1);
    const fs::path failing = ProfilerProject("failing");
    // The second event can be awaited: on this road a failed first step sends both events, unlike
    // the text road with its missing script.
    const Outcome failed = Import("failing", failing, true);
    EXPECT_EQ(ParseResult(failed.completed), "fail") << ClusterLog();
    EXPECT_EQ(ParseResult(failed.step2), "fail") << ClusterLog();
}

}  // namespace

namespace {

// "global/setBaseline" of a cluster of an imported project: its cluster database is built or
// reused beside the current one.
std::optional<rapidjson::Document> SetClusterBaseline(WsTestClient& client, int id, const std::string& baseProject,
                                                      const fs::path& baseCluster, const std::string& currentProject,
                                                      const fs::path& currentCluster)
{
    // filePath and baselineClusterPath both name the base cluster. The paths are not escaped, so
    // they must hold no quotes or backslashes.
    const std::string params = R"({"projectName":")" + baseProject + R"(","filePath":")" + baseCluster.string() +
                               R"(","baselineClusterPath":")" + baseCluster.string() + R"(","currentClusterPath":")" +
                               currentCluster.string() + R"("})";
    // The request itself is sent for the current project; the base project is named in the
    // parameters alone.
    if (!client.SendText(RequestJson(id, "global", "global/setBaseline", params, currentProject))) {
        return std::nullopt;
    }
    return Vorn::Test::ReceiveResponse(client, "global/setBaseline");
}

TEST_F(ClusterImportEndToEnd, ATextClusterBaselineReusesItsDatabase)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const fs::path base = TextProject("base", ALL_TEXT_OUTPUTS);
    const fs::path current = TextProject("current", ALL_TEXT_OUTPUTS);
    // Both projects are imported to the end first, so the baseline request meets a finished
    // database.
    ASSERT_EQ(ParseResult(Import("base", base, true).step2), "ok") << ClusterLog();
    ASSERT_EQ(ParseResult(Import("current", current, true).step2), "ok") << ClusterLog();
    const auto reply = SetClusterBaseline(*client, ++requestId, "base", base / "cluster", "current", current / "cluster");
    ASSERT_TRUE(reply.has_value()) << ClusterLog();
    EXPECT_TRUE((*reply)["result"].GetBool());
    EXPECT_TRUE((*reply)["body"]["isCluster"].GetBool());
    // Each project was imported once by a new backend, so this line can only come from the
    // baseline request.
    EXPECT_TRUE(server->WaitForLog("cluster db file is already exist, skip parse ")) << ClusterLog();
    // Still the 6 rows of one import; reading the outputs a second time into the same file would
    // give 12.
    EXPECT_EQ(Text(base, "SELECT COUNT(*) FROM communication_time_info"), (std::vector<std::string>{"6"}));
}

TEST_F(ProfilerClusterEndToEnd, AProfilerClusterBaselineNamesItsAnalysisDatabase)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const fs::path base = ProfilerProject("pbase");
    const fs::path current = ProfilerProject("pcurrent");
    // The base and the current cluster get equal contents, so the path in the reply is what tells
    // them apart.
    AnalysisOfTheModel(true).Build(AnalysisDb(base));
    AnalysisOfTheModel(true).Build(AnalysisDb(current));
    ASSERT_EQ(ParseResult(Import("pbase", base, true).step2), "ok") << ClusterLog();
    ASSERT_EQ(ParseResult(Import("pcurrent", current, true).step2), "ok") << ClusterLog();
    const auto reply =
        SetClusterBaseline(*client, ++requestId, "pbase", base / "cluster", "pcurrent", current / "cluster");
    ASSERT_TRUE(reply.has_value()) << ClusterLog();
    EXPECT_TRUE((*reply)["body"]["isCluster"].GetBool()) << ClusterLog();
    // The reply must name the base cluster's database, not the current one's.
    EXPECT_STREQ((*reply)["body"]["dbPath"].GetString(), AnalysisDb(base).string().c_str());
    // One row shows that opening the database as a baseline did not write the base information a
    // second time.
    EXPECT_EQ(ReadSqlColumn(AnalysisDb(base), "SELECT COUNT(*) FROM ClusterBaseInfo WHERE key = 'level'"),
              (std::vector<std::string>{"1"}));
}

}  // namespace
