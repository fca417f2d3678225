// The AI CPU, operator-library, dispatch and optimizer advice over a trace-database double:
// the tables, the notes, the query record built from the request, paging and the failures.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/advisor/KeptOperatorAdvice.h"
#include "modules/advisor/OperatorAdvice.h"
#include "tests/modules/advisor/AdvisorTraceDouble.h"
#include "tests/support/LogCapture.h"

namespace AdvisorTest {
namespace {

namespace Advisor = Vorn::Module::Advisor;
using Vorn::Protocol::AdvisorOpItem;
using Vorn::Protocol::AdvisorQueryParams;
using Vorn::Test::LogCapture;

// Lists the ten types of the "cast" entry, joined as the note prints them, and stands for both the
// input and the output side in the cast case below. int8 is absent, which is why a cast to int8
// draws the data type note.
const char* CAST_LIST = "float,float32,float16,bool,int32,uint32,int64,uint64,uint8,dt_bf16";
// Only the head of the note. The full text goes on with the input list, then "; output data type,
// " and the output list, so tests either append both lists or check this part as a prefix.
const char* DATA_TYPE_NOTE =
    "The input/output data type is not supported, and maybe you can convert its type to meet the requirements: "
    "input data type, ";
// Expected only above 20 us. Durations are in nanoseconds, so 20000 gives no note while 20001
// does.
const char* DURATION_NOTE = "Duration exceeds 20 us, and modify code to avoid AI CPU operator";

// The id is made of type and duration alone, so two rows that agree in both share an id:
// Op("indexput", ..., 100) yields "indexput100" each time. A test that tells rows apart by id has
// to set its own. The name is the type plus "_op", and the remaining fields are fixed values that
// tests look for in the answers.
AdvisorOpItem Op(const std::string& type, const std::string& input, const std::string& output, uint64_t durationNs)
{
    AdvisorOpItem op;
    op.id = type + std::to_string(durationNs);
    op.name = type + "_op";
    op.type = type;
    op.input = input;
    op.output = output;
    op.duration = durationNs;
    op.startTime = 7;
    op.pid = "Zorbel Hardware";
    op.tid = "3";
    op.depth = 2;
    return op;
}

// The defaults ask for an ascending sort by name in the request's own spelling, "ascend", which
// the query record turns into "ASC". The time range 10 to 90 is fixed, so tests can recognise it
// in the record that reaches the trace query.
AdvisorQueryParams Params(const std::string& rankId, uint32_t current, uint32_t pageSize,
                          const std::string& orderBy = "name", const std::string& order = "ascend")
{
    AdvisorQueryParams params;
    params.rankId = rankId;
    params.current = current;
    params.pageSize = pageSize;
    params.orderBy = orderBy;
    params.order = order;
    params.startTime = 10;
    params.endTime = 90;
    return params;
}

// Pins the order in which the rules are tried: replaceable type first, then data types, then
// duration. The nonzero row shows the first step: at 90000 ns it is also over the duration limit,
// yet it gets the replacement note.
TEST(AiCpuNoteTest, FirstRuleThatApplies)
{
    // The thirteen types of the "other" entry, used for a type that has no entry of its own.
    // complex64 is not among them, so the "unknown" row fails on its input and the note prints
    // this list for both sides.
    const std::string otherList =
        "float,float32,float16,bool,int32,uint32,int64,uint64,int8,uint8,int16,uint16,dt_bf16";
    // The "equal" rows with supported types sit on both sides of the limit: 25000 ns gets the
    // duration note, exactly 20000 ns gets none. Type names are matched by case: "Index" is not
    // taken for the replaceable "index", so at 100 ns it ends with an empty note.
    const struct {
        AdvisorOpItem row;
        std::string note;
    } cases[] = {
        {Op("indexput", "int8", "int8", 1), "Try to replace indexput operator with equivalent operator."},
        {Op("nonzero", "float16", "int64", 90000), "Try to replace nonzero operator with equivalent operator."},
        {Op("cast", "float16", "int8", 1),
         std::string(DATA_TYPE_NOTE) + CAST_LIST + "; output data type, " + CAST_LIST},
        // Only one side unsupported still lists the whole entry.
        {Op("equal", "int16", "bool", 1),
         std::string(DATA_TYPE_NOTE) + "float,float32,float16,bool,int32,int64,int8,uint8; output data type, bool"},
        {Op("equal", "float16", "bool", 25000), DURATION_NOTE},
        {Op("equal", "float16", "bool", 20000), ""},
        // "Cast" has no entry of its own: judged by "other", which holds int16.
        {Op("Cast", "int16", "int16", 20001), DURATION_NOTE},
        {Op("Cast", "int16", "int16", 100), ""},
        {Op("Index", "float", "float", 100), ""},
        {Op("unknown", "complex64", "float", 1),
         std::string(DATA_TYPE_NOTE) + otherList + "; output data type, " + otherList},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Advisor::BuildAiCpuOpNote(c.row), c.note) << c.row.type << " " << c.row.duration;
    }
}

// Holds the advice tables to fixed contents and sizes. A change to a table must be made here as
// well, because the notes and the name list given to the trace query are built from these entries.
TEST(OperatorAdviceTablesTest, AsWritten)
{
    // Compared as a vector, so the order of the types counts as well as their presence.
    EXPECT_EQ(Advisor::AiCpuReplaceableOpTypes(),
              (std::vector<std::string>{"index", "indexput", "indexputv2", "nonzero"}));
    const auto& types = Advisor::AiCpuOpDataTypes();
    ASSERT_EQ(types.size(), 6u);
    EXPECT_EQ(types.at("cast").inputDataTypes.size(), 10u);
    EXPECT_EQ(types.at("mul").outputDataTypes.size(), 11u);
    EXPECT_EQ(types.at("other").inputDataTypes.size(), 13u);
    EXPECT_EQ(types.at("tensorequal").outputDataTypes, (std::vector<std::string>{"bool"}));
    EXPECT_EQ(types.at("nonzero").inputDataTypes, (std::vector<std::string>{"float16", "bool", "dt_bf16"}));
    ASSERT_EQ(Advisor::AffinityOptimizers().size(), 9u);
    const std::string list = Advisor::AffinityOptimizerNameList();
    // rfind with position 0 can match only at the very start, so this is a prefix test. It also
    // fixes the form of the list: each name in single quotes, separated by commas without spaces.
    EXPECT_EQ(list.rfind("'Optimizer.step#Adadelta.step','Optimizer.step#Adam.step',", 0), 0u) << list;
    // 26 is the length of the expected tail, counting its comma and both quotes. The tail has to
    // be the end of the list, so a trailing comma would fail here.
    EXPECT_EQ(list.substr(list.size() - 26), ",'Optimizer.step#SGD.step'") << list;
    EXPECT_EQ(Advisor::AffinityOptimizers().at("Optimizer.step#RMSpropTF.step"), "plusket.optim.NpuFusedRMSpropTF");
}

// Column and order are judged apart from each other. A column outside the list's own sort columns
// becomes "duration", and any order in the table other than "ascend" becomes "DESC", including
// "ASC", "asc" and the empty text. So "name" with "ascend" on the optimizer columns gives
// "duration" with "ASC": the column falls back while the order stays.
TEST(OperatorAdviceTablesTest, SortColumnAndOrderMapping)
{
    const struct {
        const std::vector<std::string>& columns;
        std::string orderBy, order, wantBy, wantOrder;
    } cases[] = {
        {Advisor::AiCpuOpSortColumns(), "name", "ascend", "name", "ASC"},
        {Advisor::AiCpuOpSortColumns(), "Duration", "descend", "duration", "DESC"},
        {Advisor::AiCpuOpSortColumns(), "type", "ASC", "duration", "DESC"},
        {Advisor::AiCpuOpSortColumns(), "depth", "asc", "duration", "DESC"},
        {Advisor::BrqnnOpSortColumns(), "tid", "ascend", "tid", "ASC"},
        {Advisor::OperatorDispatchSortColumns(), "note", "", "duration", "DESC"},
        {Advisor::OperatorDispatchSortColumns(), "startTime", "ascend", "startTime", "ASC"},
        {Advisor::AffinityOptimizerSortColumns(), "originOptimizer", "ascend", "originOptimizer", "ASC"},
        {Advisor::AffinityOptimizerSortColumns(), "name", "ascend", "duration", "ASC"},
        {Advisor::AffinityOptimizerSortColumns(), "replaceOptimizer", "descend", "duration", "DESC"},
    };
    for (const auto& c : cases) {
        // Page 2 of size 5 and the times from Params must arrive unchanged whatever the sort
        // fields turn into, which the last four checks repeat for each case.
        const auto query = Advisor::MakeAdvisorQuery(Params("r", 2, 5, c.orderBy, c.order), c.columns);
        EXPECT_EQ(query.orderBy, c.wantBy) << c.orderBy;
        EXPECT_EQ(query.order, c.wantOrder) << c.order;
        EXPECT_EQ(query.currentPage, 2u);
        EXPECT_EQ(query.pageSize, 5u);
        EXPECT_EQ(query.startTime, 10u);
        EXPECT_EQ(query.endTime, 90u);
    }
}

// Gives each test a trace registered for rank "ops" whose answers the test fills in, and a device
// id for that rank. The advice functions find both through process-wide managers, so a test steers
// them by changing `answers` and reads back from it what they asked.
class OperatorAdviceTest : public ::testing::Test {
protected:
    // The device id is stored under the database path together with the rank. The path must be the
    // one the registered trace reports, "/double/ops.db", or the advice that needs a device fails
    // with code 2001.
    void SetUp() override
    {
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath("/double/ops.db"),
                                                               Vorn::Module::RankId("ops"), "5");
    }
    // The resolver is shared by the whole process, so the entry is taken out again to keep it from
    // reaching later tests. This also runs after a test that has already removed the entry itself.
    void TearDown() override
    {
        Vorn::Module::RankResolver::Instance().RemoveRankDeviceId(Vorn::Module::DbPath("/double/ops.db"),
                                                                  Vorn::Module::RankId("ops"));
    }
    static Vorn::Module::Timeline::DataBaseManager& Manager()
    {
        return Vorn::Module::Timeline::DataBaseManager::Instance();
    }

    // Ten rows "op0".."op9" from the query.
    void TenOps()
    {
        // The ten rows differ in name alone; type and duration are the same, so they share the id
        // "indexput100". At type "indexput" each of them gets the replacement note.
        for (int i = 0; i < 10; ++i) {
            auto op = Op("indexput", "float", "float", 100);
            op.name = "op" + std::to_string(i);
            answers->ops.push_back(op);
        }
    }

    // Must be declared before `trace`: members are initialised in declaration order, and `trace`
    // is built from this pointer. It is shared, so what a test changes later is what the
    // registered double answers with.
    std::shared_ptr<TraceAnswers> answers = std::make_shared<TraceAnswers>();
    RegisteredTrace trace{"ops", answers};
};

// Keeps the order of the page, so one comparison checks which rows came back, how many and in what
// sequence. It works for each response type whose rows have a name.
template <typename Response>
std::vector<std::string> Names(const Response& response)
{
    std::vector<std::string> names;
    for (const auto& row : response.data) {
        names.push_back(row.name);
    }
    return names;
}

// Follows one request from the rank through device and sort mapping to the page. The count is the
// total over all pages, not the size of the page returned.
TEST_F(OperatorAdviceTest, AiCpuPagesAndNotesTheRows)
{
    TenOps();
    // Replaces the last row, so the final page carries two different notes: the replacement note
    // for "op8" and the data type note for the cast, whose int8 output is not in the cast list.
    answers->ops[9] = Op("cast", "float16", "int8", 5);
    Vorn::Protocol::AICpuOperatorResponse page;
    int32_t code = 0;
    // Page 3 of size 4 skips eight of the ten rows and holds the last two.
    ASSERT_TRUE(Advisor::QueryAiCpuOpAdvice(Params("ops", 3, 4), page, code));
    EXPECT_EQ(page.count, 10u);
    EXPECT_EQ(page.dbPath, "/double/ops.db");
    EXPECT_EQ(Names(page), (std::vector<std::string>{"op8", "cast_op"}));
    EXPECT_EQ(page.data[0].note, "Try to replace indexput operator with equivalent operator.");
    EXPECT_EQ(page.data[1].note.rfind(DATA_TYPE_NOTE, 0), 0u);
    EXPECT_EQ(page.data[1].rankId, "ops");
    EXPECT_EQ(page.data[1].pid, "Zorbel Hardware");
    EXPECT_EQ(page.data[1].depth, 2u);
    // The request carries no device id; this one was looked up through the entry made in SetUp.
    EXPECT_EQ(answers->asked.deviceId, "5");
    EXPECT_EQ(answers->asked.order, "ASC");

    // Page 4 of size 4 would start after twelve rows. That is an empty page and not a failure, and
    // the count still tells that there are ten.
    Vorn::Protocol::AICpuOperatorResponse past;
    ASSERT_TRUE(Advisor::QueryAiCpuOpAdvice(Params("ops", 4, 4), past, code));
    EXPECT_TRUE(past.data.empty());
    EXPECT_EQ(past.count, 10u);
}

// Both lists are drawn from the same ten rows with the threshold 20, but only the dispatch rows
// carry a note.
TEST_F(OperatorAdviceTest, BrqnnAndDispatchRows)
{
    TenOps();
    Vorn::Protocol::BrqnnOperatorResponse library;
    int32_t code = 0;
    ASSERT_TRUE(Advisor::QueryBrqnnOpAdvice(Params("ops", 1, 4), library, code));
    EXPECT_EQ(answers->askedThreshold, 20u);
    EXPECT_EQ(answers->asked.rankId, "ops");
    EXPECT_EQ(answers->asked.deviceId, "5");
    EXPECT_EQ(library.count, 10u);
    EXPECT_EQ(library.dbPath, "/double/ops.db");
    ASSERT_EQ(library.data.size(), 4u);
    // These rows have the type "indexput", which the AI CPU advice would remark on; here the note
    // must stay empty.
    for (const auto& row : library.data) {
        EXPECT_EQ(row.note, "");
    }

    Vorn::Protocol::OperatorDispatchResponse dispatch;
    // Page 2 of size 8 leaves rows 8 and 9.
    ASSERT_TRUE(Advisor::QueryOperatorDispatch(Params("ops", 2, 8), dispatch, code));
    EXPECT_EQ(answers->askedThreshold, 20u);
    EXPECT_EQ(Names(dispatch), (std::vector<std::string>{"op8", "op9"}));
    EXPECT_EQ(dispatch.data[0].note, Advisor::OperatorDispatchNote);
    EXPECT_NE(dispatch.data[0].note.find("`plusket.npu.set_compile_mode(jit_compile=False)`"), std::string::npos);
    EXPECT_EQ(dispatch.count, 10u);
}

// Three steps and a page size of 2 keep the total and the page length apart. The replacement is
// looked up by the step's name, and the slice's process and thread ids become the row's pid and
// tid.
TEST_F(OperatorAdviceTest, OptimizerRowsTakeTheirReplacement)
{
    for (const char* name : {"Optimizer.step#Adam.step", "Optimizer.step#AdamW.step", "Optimizer.step#Adam.step"}) {
        Vorn::Protocol::TraceSliceItem step;
        step.name = name;
        step.id = "9";
        step.processId = "12";
        step.threadId = "pytorch";
        // A negative depth must come out as 0, since the response holds it unsigned.
        step.depth = -1;
        step.duration = 40;
        answers->steps.push_back(step);
    }
    Vorn::Protocol::AffinityOptimizerResponse page;
    int32_t code = 0;
    // Sorting is left to the trace query. A descending sort by text would put AdamW first, but the
    // page is expected in the order the double stores the steps, Adam before AdamW, so the advice
    // itself must not reorder them.
    ASSERT_TRUE(Advisor::QueryAffinityOptimizer(Params("ops", 1, 2, "originOptimizer", "descend"), page, code));
    EXPECT_EQ(answers->askedNameList, Advisor::AffinityOptimizerNameList());
    EXPECT_EQ(answers->asked.orderBy, "originOptimizer");
    EXPECT_EQ(page.count, 3u);
    ASSERT_EQ(page.data.size(), 2u);
    EXPECT_EQ(page.data[0].replaceOptimizer, "plusket.optim.NpuFusedAdam");
    EXPECT_EQ(page.data[1].replaceOptimizer, "plusket.optim.NpuFusedAdamW");
    EXPECT_EQ(page.data[0].pid, "12");
    EXPECT_EQ(page.data[0].tid, "pytorch");
    EXPECT_EQ(page.data[0].depth, 0u);
    EXPECT_EQ(page.data[0].duration, 40u);
    EXPECT_EQ(page.data[0].rankId, "ops");
}

// The three stages fail in turn: no connection for the rank, no device id, then a failing query.
// Each stage is reached only once the earlier ones have been put in order, so the steps of this
// test cannot be swapped freely.
TEST_F(OperatorAdviceTest, Failures)
{
    LogCapture log;
    int32_t code = 0;
    Vorn::Protocol::AICpuOperatorResponse aiCpu;
    Vorn::Protocol::BrqnnOperatorResponse library;
    Vorn::Protocol::OperatorDispatchResponse dispatch;
    Vorn::Protocol::AffinityOptimizerResponse optimizer;
    const auto none = Params("no-such-rank", 1, 10);
    EXPECT_FALSE(Advisor::QueryAiCpuOpAdvice(none, aiCpu, code));
    EXPECT_EQ(code, 3001);
    EXPECT_TRUE(log.Contains("Failed to get connection in AI CPU advice. fileId:no-such-rank"));
    EXPECT_FALSE(Advisor::QueryBrqnnOpAdvice(none, library, code));
    EXPECT_TRUE(log.Contains("Failed to get connection in Brqnn op advice. fileId:no-such-rank"));
    EXPECT_FALSE(Advisor::QueryOperatorDispatch(none, dispatch, code));
    EXPECT_TRUE(log.Contains("Failed to get connection for Operator Dispatch advice. fileId:no-such-rank"));
    // Cleared so that the 3001 checked next must come from the optimizer call and cannot be left
    // over from an earlier one.
    code = 0;
    EXPECT_FALSE(Advisor::QueryAffinityOptimizer(none, optimizer, code));
    EXPECT_EQ(code, 3001);
    EXPECT_TRUE(log.Contains("Failed to get connection. fileId:no-such-rank"));

    // No device: the AI CPU and library advice fail before the query; the others do not ask.
    Vorn::Module::RankResolver::Instance().RemoveRankDeviceId(Vorn::Module::DbPath("/double/ops.db"),
                                                              Vorn::Module::RankId("ops"));
    EXPECT_FALSE(Advisor::QueryAiCpuOpAdvice(Params("ops", 1, 10), aiCpu, code));
    EXPECT_EQ(code, 2001);
    EXPECT_TRUE(log.Contains("Query AI CPU advice failed to get deviceId. deviceId:"));
    EXPECT_FALSE(Advisor::QueryBrqnnOpAdvice(Params("ops", 1, 10), library, code));
    EXPECT_EQ(code, 2001);
    EXPECT_TRUE(log.Contains("Query Brqnn op advice failed to get deviceId."));
    EXPECT_TRUE(Advisor::QueryOperatorDispatch(Params("ops", 1, 10), dispatch, code));

    // The device is put back first. Without it the AI CPU and library advice would stop at 2001
    // and not get as far as the failing query.
    Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath("/double/ops.db"),
                                                           Vorn::Module::RankId("ops"), "5");
    answers->fail = true;
    // The dispatch advice has just succeeded for this same request, so its rows may be kept. A new
    // import generation makes it ask the double again; otherwise it could answer from the kept
    // rows and the expected 9106 would not appear.
    RegisteredTrace::Reimported();
    const auto ops = Params("ops", 1, 10);
    // Each advice reports a failed query with its own code and log line. The calls are wrapped to
    // take the code by reference, so one loop can run response types that have nothing in common.
    const struct {
        std::function<bool(int32_t&)> run;
        int32_t code;
        const char* log;
    } failing[] = {
        {[&](int32_t& c) { return Advisor::QueryAiCpuOpAdvice(ops, aiCpu, c); }, 9105,
         "Failed to Query Can Be Optimized AI CPU Op from database. fileId:ops"},
        {[&](int32_t& c) { return Advisor::QueryBrqnnOpAdvice(ops, library, c); }, 9101,
         "Failed to Query Brqnn Op from database which count exceeds .20"},
        {[&](int32_t& c) { return Advisor::QueryOperatorDispatch(ops, dispatch, c); }, 9106,
         "Failed to Query Operator Dispatch data."},
        {[&](int32_t& c) { return Advisor::QueryAffinityOptimizer(ops, optimizer, c); }, 9104,
         "Failed to Query Affinity Optimizer from database."},
    };
    for (const auto& f : failing) {
        code = 0;
        EXPECT_FALSE(f.run(code));
        EXPECT_EQ(code, f.code);
        EXPECT_TRUE(log.Contains(f.log)) << f.log;
    }
}

}  // namespace
// Pages cut from the kept rows equal the recomputed ones for each list, page and size, and a
// new import generation asks the trace database again.
TEST_F(OperatorAdviceTest, KeptPagesEqualRecomputedPages)
{
    TenOps();
    answers->ops[3] = Op("cast", "float16", "int8", 5);
    // Nine of the rows would otherwise share one id, and two different pages could read the same
    // in the comparison below.
    for (size_t i = 0; i < answers->ops.size(); ++i) {
        answers->ops[i].id = "op" + std::to_string(i);
    }
    for (int i = 0; i < 5; ++i) {
        Vorn::Protocol::TraceSliceItem step;
        step.name = i % 2 == 0 ? "Optimizer.step#Adam.step" : "Optimizer.step#AdamW.step";
        step.id = std::to_string(i);
        answers->steps.push_back(step);
    }
    // Turns a page into one text made of the total and then id and start time per row. A page with
    // the first two operators reads "10,op0|7,op1|7", so a wrong total, row or order shows up as a
    // plain difference.
    const auto text = [](const auto& response) {
        std::string rows = std::to_string(response.count);
        for (const auto& row : response.data) {
            rows += "," + row.id + "|" + std::to_string(row.startTime);
        }
        return rows;
    };
    using Ask = std::function<std::string(const Vorn::Protocol::AdvisorQueryParams&)>;
    const std::vector<std::pair<const char*, Ask>> lists = {
        {"AI CPU", [&](const auto& params) { Vorn::Protocol::AICpuOperatorResponse r; int32_t c = 0;
                       return Advisor::QueryAiCpuOpAdvice(params, r, c) ? text(r) : "failed"; }},
        {"library", [&](const auto& params) { Vorn::Protocol::BrqnnOperatorResponse r; int32_t c = 0;
                        return Advisor::QueryBrqnnOpAdvice(params, r, c) ? text(r) : "failed"; }},
        {"dispatch", [&](const auto& params) { Vorn::Protocol::OperatorDispatchResponse r; int32_t c = 0;
                         return Advisor::QueryOperatorDispatch(params, r, c) ? text(r) : "failed"; }},
        {"optimizer", [&](const auto& params) { Vorn::Protocol::AffinityOptimizerResponse r; int32_t c = 0;
                          return Advisor::QueryAffinityOptimizer(params, r, c) ? text(r) : "failed"; }},
    };
    for (const auto& [name, ask] : lists) {
        // The sizes cover single rows, a size that leaves a short last page (10 rows by 3), one
        // that fits exactly, and one larger than the whole list.
        for (const uint64_t pageSize : {1u, 3u, 10u, 11u}) {
            // Runs from page 0 to beyond the end. For size 3 that is 0 to 5: pages 1 to 4 hold the
            // ten rows and page 5 lies past them. The five optimizer steps run out sooner, so more
            // of their pages are empty.
            for (uint64_t current = 0; current <= 10 / pageSize + 2; ++current) {
                const auto params = Params("ops", static_cast<uint32_t>(current), static_cast<uint32_t>(pageSize));
                const std::string fromKept = ask(params);
                ASSERT_EQ(ask(params), fromKept);
                // Emptying both stores forces the next call to build the rows again, whichever of
                // the two the list at hand uses. Its page must then equal the one that was served
                // from the kept rows.
                Advisor::KeptOperatorAdvice::Operators().Clear();
                Advisor::KeptOperatorAdvice::Slices().Clear();
                EXPECT_EQ(ask(params), fromKept) << name << " page " << current << " of " << pageSize;
            }
        }
    }
    const auto params = Params("ops", 1, 20);
    const std::string before = lists[0].second(params);
    // Changes the double without a new import. One page of 20 holds all ten operators, so a fresh
    // read would show nine and differ from `before`.
    answers->ops.pop_back();
    EXPECT_EQ(lists[0].second(params), before) << "the kept rows serve a repeat";
    RegisteredTrace::Reimported();
    EXPECT_NE(lists[0].second(params), before) << "an import reads the rows anew";
}

}  // namespace AdvisorTest
