// Views asked the very moment the event that announces their data comes, as a front end asks
// them: for every event of an import that says data is ready, the views of that data answer
// with their rows on the first request, on a fresh import and on one that reuses its
// databases. The cluster cases keep the pool of the import's final tasks busy meanwhile, as an
// earlier import's final task does that is still waiting.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/EventViews.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/LeakDumpFixture.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceDbBuilder.h"
#include "tests/support/WireMessages.h"
#include "tests/modules/summary/expert/MoeTrace.h"
#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/modules/summary/textcluster/TextClusterProject.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::AskedView;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;
using Vorn::Test::ViewRequest;

using Texts = std::vector<std::string>;

// What a view is asked from: the event that just came, the first card of the import's reply
// and the path that was imported.
struct Moment {
    // The members are references, and the test builds a Moment as a temporary for one `params`
    // call. A params function therefore has to put what it needs into the string it returns and
    // keep nothing of the Moment.
    const rapidjson::Value& body;
    const std::string& firstCard;
    const fs::path& imported;
};

// One view of the data an event announces: how to ask it at that event, and the rows it must
// answer (paths below the imported folder are written relative to it).
struct EventView {
    // Compared as a whole with the message's name. The view is asked again each time such an event
    // comes with a true result, and each answer is checked.
    std::string event;
    std::string moduleName;
    std::string command;
    // Builds the request's params as JSON text. An empty string means "not at this event", and the
    // test then sends nothing and records nothing.
    std::function<std::string(const Moment&)> params;
    // Reduces the answer to one text per row, in the answer's order, so that comparing with
    // `expected` checks both the rows and their sequence.
    std::function<Texts(const rapidjson::Value& answerBody, const fs::path& imported)> rows;
    Texts expected;
    bool forTheCardsDatabase = false;  // sent with the first card's database as "fileId"
};

// CASES fills this struct by position, so the order of the fields matters: a case that sets
// `reopened` or `holdFinalTasks` has to spell out the defaults of the fields before it.
struct EventCase {
    const char* label;
    std::function<fs::path(const fs::path& root)> write;  // the inputs; the path to import
    std::vector<EventView> views;
    Texts last = {"allPagesSuccess"};  // the messages that end the import
    bool reopened = false;        // imported once before in another backend: its databases are reused
    bool holdFinalTasks = false;  // the final-task pool stays busy until every view has answered
};

// GoogleTest finds this overload by the argument's type and names the case in its messages with
// it; without it a failing case would be shown as raw bytes.
void PrintTo(const EventCase& c, std::ostream* out)
{
    *out << c.label;
}

// Adds the quotes but escapes nothing, so the text must hold no quote or backslash, or the JSON
// around it breaks.
std::string Quote(const std::string& text)
{
    return "\"" + text + "\"";
}

// Cuts the imported folder off a path so that expected rows don't depend on the temporary folder.
// With `/t/job` imported, `/t/job/cluster/a.db` becomes `cluster/a.db`, while `/t/job2/a.db` comes
// back unchanged, because the compared prefix ends in a slash.
std::string Relative(const std::string& path, const fs::path& imported)
{
    const std::string root = imported.string() + "/";
    return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
}

// Takes one string member of each row. Each row must have `key` as a string, since rapidjson's
// accessors assert on a missing member or another type instead of returning an empty text.
Texts Strings(const rapidjson::Value& rows, const char* key)
{
    Texts texts;
    for (const auto& row : rows.GetArray()) {
        texts.emplace_back(row[key].GetString());
    }
    return texts;
}

// "<rankId>=<dbPath>" of each row.
Texts RankPaths(const rapidjson::Value& rows, const fs::path& imported)
{
    Texts texts;
    for (const auto& row : rows.GetArray()) {
        texts.push_back(std::string(row["rankId"].GetString()) + "=" + Relative(row["dbPath"].GetString(), imported));
    }
    return texts;
}

// Like Strings, but for answers that nest the values of a row under `compare`.
Texts CompareTexts(const rapidjson::Value& rows, const char* key)
{
    Texts texts;
    for (const auto& row : rows.GetArray()) {
        texts.emplace_back(row["compare"][key].GetString());
    }
    return texts;
}

// "<x>:<y>" of each line of a curve.
Texts Lines(const rapidjson::Value& lines)
{
    // Both coordinates are read as strings, so a point `["10","4"]` becomes `10:4` exactly as the
    // backend wrote it, with no number formatting in between.
    Texts texts;
    for (const auto& line : lines.GetArray()) {
        texts.push_back(std::string(line[0].GetString()) + ":" + line[1].GetString());
    }
    return texts;
}

// `more` holds bare JSON members without braces. With a first card of `0` and `"type":"Overall"`
// the result is `{"rankId":"0","type":"Overall"}`. The text is captured by value because the
// returned function outlives this call, and the card is read only when the view is asked, since no
// card is known when the cases are built.
std::function<std::string(const Moment&)> CardParams(const std::string& more)
{
    return [more](const Moment& moment) { return R"({"rankId":)" + Quote(moment.firstCard) + "," + more + "}"; };
}

// ---- A JSON rank with memory CSV files ----

std::string MemoryOperator(const std::string& name, int allocation, int release)
{
    // Only the name and the two times differ between operators: `Add`, 40 and 50 give
    // `Add,4,40,50,,1,1,1,2,0.5,1,2,0.5,s1,NPU:0`.
    return name + ",4," + std::to_string(allocation) + "," + std::to_string(release) + ",,1,1,1,2,0.5,1,2,0.5,s1,NPU:0";
}

// Writes rows that the views have to work on rather than copy: MatMul stands before Add although
// the operator view is asked in ascending name order, and the TOTAL row of the static operators is
// not among the rows expected of their view.
fs::path WriteMemoryRank(const fs::path& root)
{
    Vorn::Test::MemoryRankFiles files;
    // The records lie at 10 and 11, and the usage curve is expected at 0 and 0.001: the distance
    // from the first record, divided by 1000.
    files.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0", "ZEVK+QORM,11,1,3,0.5,s1,NPU:0"};
    files.operators = Texts{MemoryOperator("MatMul", 20, 30), MemoryOperator("Add", 40, 50)};
    files.modules = Texts{"APP,20,300,NPU:0"};
    files.staticOperators = Texts{"0,TOTAL,m,g1,0,0,4096", "0,opA,m,g1,0,2,1024"};
    return Vorn::Test::WriteMemoryRank(root / "job", files);
}

// The event is a parameter so that the same views can be asked at more than one event.
// JsonMemoryViews takes the first entry alone, so the operator view has to stay in front.
std::vector<EventView> MemoryViews(const std::string& event)
{
    const auto operatorNames = [](const rapidjson::Value& body, const fs::path&) {
        return CompareTexts(body["operatorDetail"], "name");
    };
    return {
        {event, "memory", "Memory/view/operator", CardParams(R"("type":"Overall","orderBy":"name","order":"ascend")"),
         operatorNames, {"Add", "MatMul"}},
        {event, "memory", "Memory/view/component", CardParams(R"("currentPage":1,"pageSize":10)"),
         [](const rapidjson::Value& body, const fs::path&) { return CompareTexts(body["componentDetail"], "component"); },
         {"APP"}},
        {event, "memory", "Memory/view/staticOpMemoryList", CardParams(R"("currentPage":1,"pageSize":10)"),
         [](const rapidjson::Value& body, const fs::path&) { return CompareTexts(body["operatorDetail"], "opName"); },
         {"opA"}},
        {event, "memory", "Memory/view/memoryUsage", CardParams(R"("type":"Overall")"),
         [](const rapidjson::Value& body, const fs::path&) { return Lines(body["lines"]); }, {"0:1", "0.001:1"}},
    };
}

// Asks the four memory views when the memory is announced and the operator view once more when the
// whole import has ended, five entries in all. The second asking needs an entry of its own because
// an EventView holds a single event.
std::vector<EventView> JsonMemoryViews()
{
    auto views = MemoryViews("parse/memoryCompleted");
    views.push_back(MemoryViews("allPagesSuccess").front());
    return views;
}

// ---- A JSON rank's timeline ----

fs::path WriteTraceRank(const fs::path& root)
{
    // The python3 slice belongs to another process and must not show up in the hardware layer.
    // MatMul has two slices there but is expected once, so the view has to sum up by name.
    Vorn::Test::JsonTraceText trace;
    trace.Process(128, "python3", "CPU").Thread(128, 1, "MainThread").Slice(128, 1, "aten::add", 10, 5, "cpu_op");
    trace.Process(160, "Zorbel Hardware", "NPU").Thread(160, 5, "Stream 5");
    trace.Slice(160, 5, "MatMul", 15, 4).Slice(160, 5, "MatMul", 25, 6).Slice(160, 5, "Add", 35, 1);
    Vorn::Test::MakeTrainingRun(root / "job" / "run0", 0, trace.Text());
    return root / "job";
}

// Rows are asked in ascending name order, so `expected` has to be sorted the same way, capitals
// before small letters: `Notify_Wait` comes before `aten::mul`.
EventView HardwareLayer(const std::string& event, Texts expected)
{
    return {event, "timeline", "unit/systemView",
            CardParams(R"("layer":"Zorbel Hardware","current":1,"pageSize":10,"orderBy":"name","order":"ascend")"),
            [](const rapidjson::Value& body, const fs::path&) { return Strings(body["systemViewDetails"], "name"); },
            std::move(expected)};
}

// The same rows are expected at both events: what the first one announced must still be there when
// the import ends.
std::vector<EventView> JsonTimelineViews()
{
    return {HardwareLayer("parse/success", {"Add", "MatMul"}), HardwareLayer("allPagesSuccess", {"Add", "MatMul"})};
}

// Scheduling slices of an ftrace trace, which the import's ftrace units sum up per task.
fs::path WriteFtraceRank(const fs::path& root)
{
    // Here a thread id is text, a name and a number joined by a colon, so the slices are written
    // as raw JSON. The view is expected to name only the part before the colon: `bash:100` becomes
    // `bash`.
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "CPU Scheduling").Process(2, "Process Scheduling");
    trace.Raw(R"({"ph":"X","name":"Running","pid":2,"tid":"bash:100","ts":10,"dur":5,"args":{"cpu":"0"}})");
    trace.Raw(R"({"ph":"X","name":"Running","pid":2,"tid":"zsh:7","ts":10,"dur":2,"args":{"cpu":"1"}})");
    Vorn::Test::MakeTrainingRun(root / "job" / "run0", 0, trace.Text());
    return root / "job";
}

// A view of the first card's database, asked when the unit `unitName` has run.
EventView UnitView(const std::string& unitName, const std::string& command, const std::string& more,
                   const char* rowKey, Texts expected)
{
    // All units report through the same event and differ only in the body's `unitName`, so params
    // answers with an empty string for the other units. The return type is spelled out because one
    // branch returns a literal and the other a std::string, from which a lambda can't deduce a
    // common type.
    EventView view{"parse/unitCompleted", "timeline", command,
                   [unitName, more](const Moment& moment) -> std::string {
                       if (moment.body["unitName"].GetString() != unitName) {
                           return "";
                       }
                       return R"({"rankId":)" + Quote(moment.firstCard) + "," + more + "}";
                   },
                   [rowKey](const rapidjson::Value& body, const fs::path&) { return Strings(body["data"], rowKey); },
                   std::move(expected)};
    // The request then carries the `dbPath` of the import's first card, which the test knows only
    // after the import's reply has come.
    view.forTheCardsDatabase = true;
    return view;
}

// Sorted by running time in descending order: bash ran for 5 and zsh for 2, so bash comes first.
std::vector<EventView> FtraceUnitViews()
{
    return {UnitView("FTRACE_TIME_STATISTICS", "systemView/systemViewFtraceStat",
                     R"("current":1,"pageSize":10,"orderBy":"running","order":"descend")", "comm", {"bash", "zsh"})};
}

// ---- A profiler database ----

fs::path WriteProfilerRank(const fs::path& root)
{
    const fs::path folder = root / "job" / "node";
    fs::create_directories(folder);
    Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(folder / "dravik_1.db");
    return root / "job";
}

// The overall view is asked when the overlap unit has run, not at the end of the import. Its four
// rows are compared in the order in which the answer lists them.
std::vector<EventView> ProfilerViews()
{
    return {HardwareLayer("parse/success", {"Add_VectorKernel", "Notify_Wait", "aten::mul"}),
            UnitView("OVERLAP_ANALYSIS", "systemView/overall", R"("current":1,"pageSize":10)", "name",
                     {"Computing Time", "Communication(Not Overlapped) Time", "Free Time", "E2E Time"})};
}

// A framework profiler's database, whose memory tables the memory views read in place.
fs::path WriteProfilerMemoryRank(const fs::path& root)
{
    fs::create_directories(root / "job");
    Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(root / "job" / "zorbel_pytorch_profiler_0.db");
    return root / "job";
}

// The rank comes from the event's own `memoryResult` and not from the import's reply, as a front
// end would take it that reacts to this event alone.
std::vector<EventView> ProfilerMemoryViews()
{
    const auto operatorNames = [](const rapidjson::Value& body, const fs::path&) {
        return CompareTexts(body["operatorDetail"], "name");
    };
    const auto memoryRank = [](const Moment& moment) {
        return R"({"rankId":)" + Quote(moment.body["memoryResult"][0]["rankId"].GetString()) + R"(,"type":"Overall"})";
    };
    return {{"parse/memoryCompleted", "memory", "Memory/view/operator", memoryRank, operatorNames, {"aten::add"}}};
}

// ---- Clusters ----

std::string ClusterOf(const Moment& moment)
{
    // Prefers the path the event itself names. Events without one fall back to the `cluster`
    // folder, where the cluster cases of this test put their ranks.
    return moment.body.HasMember("clusterPath") ? moment.body["clusterPath"].GetString()
                                                : (moment.imported / "cluster").string();
}

fs::path WriteTextCluster(const fs::path& root)
{
    // One row for each rank, different only in the rank and the second column: rank 2 gets `2` and
    // `102`, and the rest is the same for all four.
    std::vector<Vorn::Test::StepRow> rows;
    for (int r = 0; r < 4; ++r) {
        rows.push_back({std::to_string(r), std::to_string(100 + r), "20", "5", "25", "8", "0", "0", "15", "1"});
    }
    Vorn::Test::WriteFourRankTextCluster(root / "job", Vorn::Test::StepFile(rows));
    return root / "job";
}

// Written relative to the imported folder, because RankPaths passes the answer's paths through
// Relative before they are compared.
std::string TextRankDb(int rank)
{
    return "cluster/run" + std::to_string(rank) + "/ZORBEL_PROFILER_OUTPUT/morvenic_data.db";
}

// Asks for one operator of one communication group and expects the ranks of that group, each with
// its database. Group and name are captured by value, since the function runs long after this call
// has returned.
EventView DurationList(const std::string& event, const std::string& group, const std::string& pgName, Texts expected)
{
    return {event, "communication", "communication/duration/list",
            [group, pgName](const Moment& moment) {
                return R"({"iterationId":"1","operatorName":"allreduce_1","stage":"s","pgName":")" + pgName +
                       R"(","groupIdHash":")" + group + R"(","currentPage":1,"pageSize":10,"clusterPath":)" +
                       Quote(ClusterOf(moment)) + "}";
            },
            [](const rapidjson::Value& body, const fs::path& imported) { return RankPaths(body["items"], imported); },
            std::move(expected)};
}

// Differs from DurationList in what it asks for, the total of all operators with page and size 0,
// and in where the rows stand: under `data` instead of `items`.
EventView OperatorLists(const std::string& event, const std::string& group, const std::string& pgName,
                        Texts expected)
{
    return {event, "communication", "communication/operatorLists",
            [group, pgName](const Moment& moment) {
                return R"({"iterationId":"1","operatorName":"Total Op Info","stage":"s","pgName":")" + pgName +
                       R"(","groupIdHash":")" + group + R"(","currentPage":0,"pageSize":0,"clusterPath":)" +
                       Quote(ClusterOf(moment)) + "}";
            },
            [](const rapidjson::Value& body, const fs::path& imported) { return RankPaths(body["data"], imported); },
            std::move(expected)};
}

// The arrangement is due at the first cluster event and lists all four ranks; the two
// communication views are due at the second and list only ranks 0 and 1, the members of group
// `g01`. The final tasks therefore have to stay held across both events.
std::vector<EventView> TextClusterViews()
{
    const Texts pair = {"0=" + TextRankDb(0), "1=" + TextRankDb(1)};
    EventView arrangement{
        "parse/clusterCompleted", "summary", "parallelism/arrangement/all",
        [](const Moment& moment) {
            // Two by two makes the four ranks that WriteTextCluster writes. ConfigJson's text is
            // set between the opening brace and a comma, so it has to be bare members.
            return "{" + Vorn::Test::ConfigJson(Vorn::Test::MEGATRON, {.tp = 2, .pp = 2}) +
                   R"(,"dimension":"ep-dp-pp-cp-tp","clusterPath":)" + Quote(ClusterOf(moment)) + "}";
        },
        [](const rapidjson::Value& body, const fs::path& imported) {
            return RankPaths(body["rankDbPathList"], imported);
        },
        {"0=" + TextRankDb(0), "1=" + TextRankDb(1), "2=" + TextRankDb(2), "3=" + TextRankDb(3)}};
    return {arrangement, DurationList("parse/clusterStep2Completed", "g01", "tp", pair),
            OperatorLists("parse/clusterStep2Completed", "g01", "tp", pair)};
}

fs::path WriteProfilerCluster(const fs::path& root)
{
    Vorn::Test::WriteProfilerClusterProject(root / "job", {Vorn::Test::ClusterOutputBuilder().AnalysisSql()});
    return root / "job";
}

std::vector<EventView> ProfilerClusterViews()
{
    // Both databases hold the sample rows of ranks 0 and 1: the first of them names both.
    const Texts pair = {"0=cluster/a/dravik_1.db", "1=cluster/a/dravik_1.db"};
    return {DurationList("parse/clusterStep2Completed", "g01", "dp", pair),
            OperatorLists("parse/clusterStep2Completed", "g01", "dp", pair)};
}

// The two ranks get different arguments so that their cells can be told apart: 0.5 on rank 0 is
// expected as 1000 visits and 0.25 on rank 1 as 500.
fs::path WriteMoeCluster(const fs::path& root)
{
    Vorn::Test::MakeTrainingRun(root / "job" / "cluster" / "run0", 0, Vorn::Test::MoeTrace(0.5));
    Vorn::Test::MakeTrainingRun(root / "job" / "cluster" / "run1", 1, Vorn::Test::MoeTrace(0.25));
    Vorn::Test::ClusterOutputBuilder().WriteAll(root / "job" / "cluster" / "cluster_analysis_output");
    return root / "job";
}

// The event that announces the heat map is also the message that ends this import, so the view is
// asked only after the last awaited message has arrived and its answer still has to be collected.
std::vector<EventView> HeatmapViews()
{
    return {{"parse/heatmapCompleted", "summary", "summary/queryExpertHotspot",
             [](const Moment& moment) {
                 return R"({"modelStage":"prefill","version":"profiling","layerNum":2,"expertNum":2,)"
                        R"("denseLayerList":[0],"clusterPath":)" +
                        Quote(ClusterOf(moment)) + "}";
             },
             [](const rapidjson::Value& body, const fs::path&) {
                 // A cell becomes `<rankId>:<visits>`. Both are JSON numbers here, unlike the rank
                 // ids of the other views, which are strings.
                 Texts cells;
                 for (const auto& cell : body["hotspotInfos"].GetArray()) {
                     cells.push_back(std::to_string(cell["rankId"].GetInt()) + ":" +
                                     std::to_string(cell["visits"].GetUint64()));
                 }
                 return cells;
             },
             {"0:0", "1:0", "0:1000", "1:500"}}};
}

// ---- A leak dump and an inference service ----

fs::path WriteLeakDump(const fs::path& root)
{
    fs::create_directories(root / "job");
    return Vorn::Test::WriteLeakFixture(root / "job" / "leaks_dump_3.db");
}

// These requests name a device and an event type instead of a rank, so they use nothing of the
// Moment and don't depend on the import's reply.
std::vector<EventView> LeakViews()
{
    const std::string event = "parse/leaksMemoryCompleted";
    return {
        {event, "leaks", "Memory/leaks/blocks",
         [](const Moment&) { return std::string(R"({"deviceId":"0","eventType":"ZEVK"})"); },
         [](const rapidjson::Value& body, const fs::path&) { return Strings(body["blocks"], "addr"); },
         {"0xa", "0xc"}},
        {event, "leaks", "Memory/leaks/allocations",
         [](const Moment&) { return std::string(R"({"deviceId":"0","eventType":"ZEVK"})"); },
         [](const rapidjson::Value& body, const fs::path&) {
             // A point becomes `<timestamp>:<totalSize>`, so `1000:100` stands for a total of 100
             // at time 1000. Both are read as unsigned 64-bit numbers.
             Texts totals;
             for (const auto& point : body["allocations"].GetArray()) {
                 totals.push_back(std::to_string(point["timestamp"].GetUint64()) + ":" +
                                  std::to_string(point["totalSize"].GetUint64()));
             }
             return totals;
         },
         {"900:0", "1000:100", "1500:0", "1700:30", "2000:30"}},
    };
}

// The loop writes the points (10, 1), (20, 4) and (30, 9), which ServiceViews expects back as
// `10:1`, `20:4` and `30:9`. The curve is asked for by the name of the SQL view, so `a_curve` has
// to be the same in both functions.
fs::path WriteService(const fs::path& root)
{
    const fs::path folder = root / "job" / "alpha";
    fs::create_directories(folder);
    std::string sql = "CREATE TABLE a_rows (ts INTEGER, v INTEGER);";
    for (int i = 1; i <= 3; ++i) {
        sql += "INSERT INTO a_rows VALUES (" + std::to_string(i * 10) + ", " + std::to_string(i * i) + ");";
    }
    sql += "CREATE VIEW a_curve AS SELECT ts, v FROM a_rows;";
    Vorn::Test::TraceDbBuilder().Schema().Sql(sql).Build(folder / "grevlo_service_parsed.db");
    return root / "job";
}

// The rank is the first one the event lists, not the first card of the import's reply.
std::vector<EventView> ServiceViews()
{
    return {{"parse/statisticCompleted", "QLV", "QLV/usage/view",
             [](const Moment& moment) {
                 return R"({"rankId":)" + Quote(moment.body["rankIds"][0].GetString()) + R"(,"type":"a_curve"})";
             },
             [](const rapidjson::Value& body, const fs::path&) { return Lines(body["lines"]); },
             {"10:1", "20:4", "30:9"}}};
}

// The labels become test names, so each must be unique and made of letters, digits and
// underscores. Where no `last` is given, `allPagesSuccess` alone ends the import. The text and
// profiler clusters also wait for the second cluster step, and their `false` before the last
// `true` only fills the place of `reopened`.
const EventCase CASES[] = {
    {"MemoryOfAJsonRank", WriteMemoryRank, JsonMemoryViews()},
    {"MemoryOfAReopenedJsonRank", WriteMemoryRank, JsonMemoryViews(), {"allPagesSuccess"}, true},
    {"TimelineOfAJsonRank", WriteTraceRank, JsonTimelineViews()},
    {"TimelineOfAReopenedJsonRank", WriteTraceRank, JsonTimelineViews(), {"allPagesSuccess"}, true},
    {"UnitsOfAJsonFtraceRank", WriteFtraceRank, FtraceUnitViews()},
    {"ProfilerDatabase", WriteProfilerRank, ProfilerViews()},
    {"ReopenedProfilerDatabase", WriteProfilerRank, ProfilerViews(), {"allPagesSuccess"}, true},
    {"MemoryOfAProfilerDatabase", WriteProfilerMemoryRank, ProfilerMemoryViews()},
    {"TextCluster", WriteTextCluster, TextClusterViews(), {"allPagesSuccess", "parse/clusterStep2Completed"}, false,
     true},
    {"ProfilerCluster", WriteProfilerCluster, ProfilerClusterViews(),
     {"allPagesSuccess", "parse/clusterStep2Completed"}, false, true},
    {"HeatMapOfACluster", WriteMoeCluster, HeatmapViews(), {"parse/heatmapCompleted"}},
    {"LeakDump", WriteLeakDump, LeakViews(), {"parse/leaksMemoryCompleted"}},
    {"InferenceService", WriteService, ServiceViews()},
};

class ViewsAtTheirEvent : public ::testing::TestWithParam<EventCase> {
protected:
    // Each case gets a new folder. As a fixture member it outlives the test body, so the backends,
    // which are locals there, are gone before the folder is removed.
    Vorn::Test::TempDir data{"pendrask-views-at-event"};
};

// Prepares the inputs, then imports them while a callback answers each message with the views to
// ask at once. The callback only collects; the answers are checked after all traffic has ended, so
// a failed check can't delay a request that is meant to go out at its event.
TEST_P(ViewsAtTheirEvent, AnswerWithTheirRowsOnTheFirstRequest)
{
    const EventCase& c = GetParam();
    const fs::path path = c.write(data.Path());
    // Expected paths are relative to the job folder even where the path handed to the import is
    // another one, such as a single file below it.
    const fs::path imported = data.Path() / "job";
    // The first backend lives only in this block and is destroyed before the second one starts, so
    // the second finds the databases on disk and shares no memory or open session with the first.
    if (c.reopened) {
        BackendSession first;
        ASSERT_TRUE(first.IsReady());
        ASSERT_FALSE(first.Import("job", path).empty()) << first.Server().ReadLog();
    }
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    // Nothing is written here yet: only the name is fixed, and the hold is told about it. The
    // callback creates the file later.
    const fs::path release = data.Path() / "release";
    // Has to be asked before the import is sent. Otherwise a final task could run before the pool
    // is busy, and the case would no longer show that the views do without it.
    if (c.holdFinalTasks) {
        const auto held = backend.AskModule("finaltest", "finaltest/hold",
                                            R"({"releaseFile":)" + Quote(release.string()) + "}");
        ASSERT_TRUE(held.IsObject() && held["result"].GetBool());
    }
    // Filled by the callback from the import's reply and empty until then. They are copies, so
    // they stay valid after the message they came from is gone.
    std::string firstCard;
    std::string firstCardDb;
    // Points into `c.views`, which stays unchanged during the test, so the pointers remain valid
    // until the checks below.
    std::vector<const EventView*> askedViews;
    size_t answered = 0;
    int requestId = 100;
    // The import takes id 101. It is built in a statement of its own so that the counter has
    // already moved on when it is passed to AskViewsAtEvents.
    const std::string importText =
        Vorn::Test::RequestJson(++requestId, "timeline", "import/action",
                                Vorn::Test::ImportParams("job", path.string(), "1"));
    // The callback runs for each message and returns the requests to send in return. Responses
    // lead to no new requests; they only supply the first card and count the answers.
    const auto asked = Vorn::Test::AskViewsAtEvents(
        backend.Client(), requestId, importText, c.last, [&](const NamedMessage& message) {
            std::vector<ViewRequest> requests;
            if (!message.isEvent) {
                // An import may reply with no cards, and rapidjson asserts when an empty array is
                // indexed, so the first card is read only after these checks.
                if (message.name == "import/action" && message.json["body"].HasMember("result") &&
                    !message.json["body"]["result"].Empty()) {
                    firstCard = message.json["body"]["result"][0]["rankId"].GetString();
                    firstCardDb = message.json["body"]["result"][0]["dbPath"].GetString();
                }
                // Each view of the case has been asked and answered: the final tasks may run.
                answered += message.name != "import/action" && message.name != "finaltest/hold";
                // Answers to all views asked so far are not enough. In the text cluster the
                // arrangement is asked and answered at the first event, one of three views;
                // letting the final tasks go then would allow them to run before the communication
                // views are asked.
                if (c.holdFinalTasks && !askedViews.empty() && answered == askedViews.size() &&
                    askedViews.size() == c.views.size()) {
                    // An empty file will do: its path was given to the hold as `releaseFile`.
                    Vorn::Test::WriteFile(release, "");
                }
                return requests;
            }
            for (const auto& view : c.views) {
                // An event with a false result announces no data, so nothing is asked. If the view
                // gets no other event, the check at the end of the test reports it.
                if (message.name != view.event || !message.json["result"].GetBool()) {
                    continue;
                }
                const std::string params = view.params({message.json["body"], firstCard, imported});
                if (!params.empty()) {
                    // Views that don't need the card's database send an empty text in its place.
                    requests.push_back({view.moduleName, view.command, params,
                                        view.forTheCardsDatabase ? firstCardDb : std::string()});
                    // Recorded only together with a request and in the same order, so that answer
                    // number i belongs to entry i of this list.
                    askedViews.push_back(&view);
                }
            }
            return requests;
        });
    ASSERT_FALSE(asked.empty()) << "the import did not end, or a view was not answered\n"
                                << backend.Server().ReadLog();
    // The loop reads both lists with one index, so a difference in length has to end the test
    // here.
    ASSERT_EQ(asked.size(), askedViews.size());
    // One flag for each view of the case, by position. A view asked at several events is checked
    // each time but needs only one of them to count as seen.
    std::vector<bool> seen(c.views.size(), false);
    for (size_t index = 0; index < asked.size(); ++index) {
        const AskedView& view = asked[index];
        const EventView& expected = *askedViews[index];
        // The difference of the two pointers is the view's position in the case: 2 for its third
        // view. This works because the list points at the vector's own elements and not at copies.
        seen[static_cast<size_t>(&expected - c.views.data())] = true;
        // Event bodies can be long, so the trace keeps the first 300 characters; substr accepts a
        // shorter text as it is.
        SCOPED_TRACE(view.request.command + " " + view.request.params + " at " + view.eventText.substr(0, 300));
        ASSERT_TRUE(view.answer.IsObject());
        EXPECT_TRUE(view.answer["result"].GetBool()) << BackendSession::Text(view.answer);
        // A refused request may answer without a body, and rapidjson asserts on a missing member.
        // The expectation above has then already reported the refusal.
        if (view.answer.HasMember("body")) {
            EXPECT_EQ(expected.rows(view.answer["body"], imported), expected.expected)
                << BackendSession::Text(view.answer);
        }
    }
    // Without this a view whose event never came, or whose params stayed empty, would go
    // unnoticed, because the loop above sees only views that were asked.
    for (size_t index = 0; index < c.views.size(); ++index) {
        EXPECT_TRUE(seen[index]) << c.views[index].command << " was never asked: no " << c.views[index].event;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEvent, ViewsAtTheirEvent, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<EventCase>& info) { return info.param.label; });

}  // namespace
